"""Types of quillmere.core.qmr_vlsir: its names, each the very object of
vlsir.circuit_pb2, vlsir.utils_pb2 or vlsirtools.

Re-exported from those modules, so that each name is one type whichever
module it is imported from: with quillmere[types] installed, the types of
their stub distributions; without, an unknown type that every checker takes
wherever the class goes at run time.
"""

# The aliases stay TypeAlias, not the type statement (UP040): an alias made by
# `type` is no class, neither callable nor usable with isinstance(). The one
# condition is mypy's own (PYI002), below.
# ruff: noqa: UP040, PYI002

from typing import TYPE_CHECKING as MYPY
from typing import TypeAlias

import vlsirtools as _vlsirtools
from vlsir import circuit_pb2 as _circuit_pb2
from vlsir import utils_pb2 as _utils_pb2

# Without vlsir's stubs the checkers see no class in vlsir's generated
# modules, and each wants its own form of the unknown: mypy refuses an alias
# of Any in isinstance(), issubclass() and a class pattern, and a name looked
# up on it (Port.Direction) in a type, but takes a plain variable bound to an
# attribute of an untyped module everywhere; pyright and basedpyright refuse
# such a variable in an annotation but take an explicit alias everywhere. mypy
# reads `if MYPY:` as always true and skips the other branch; pyright and
# basedpyright read both and keep the declared alias. With the stubs both
# forms are the class itself, for every checker.
if MYPY:
    Connection = _circuit_pb2.Connection
    ConnectionTarget = _circuit_pb2.ConnectionTarget
    Instance = _circuit_pb2.Instance
    Module = _circuit_pb2.Module
    Package = _circuit_pb2.Package
    Port = _circuit_pb2.Port
    Signal = _circuit_pb2.Signal
    Param = _utils_pb2.Param
    ParamValue = _utils_pb2.ParamValue
    Reference = _utils_pb2.Reference
else:
    Connection: TypeAlias = _circuit_pb2.Connection
    ConnectionTarget: TypeAlias = _circuit_pb2.ConnectionTarget
    Instance: TypeAlias = _circuit_pb2.Instance
    Module: TypeAlias = _circuit_pb2.Module
    Package: TypeAlias = _circuit_pb2.Package
    Port: TypeAlias = _circuit_pb2.Port
    Signal: TypeAlias = _circuit_pb2.Signal
    Param: TypeAlias = _utils_pb2.Param
    ParamValue: TypeAlias = _utils_pb2.ParamValue
    Reference: TypeAlias = _utils_pb2.Reference
netlist = _vlsirtools.netlist

# Empty at run time, so a star import binds nothing.
__all__: list[str] = []
__test__: dict[str, object]
