"""Types of quillmere.core.qmr_vlsir: its names, each the very object of
vlsir.circuit_pb2, vlsir.utils_pb2 or vlsirtools.

Re-exported from those modules, so that each name is one type whichever
module it is imported from: with quillmere[types] installed, the types of
their stub distributions; without, an unknown type that every checker takes
in an annotation.
"""

# The aliases stay TypeAlias, not the type statement (UP040): an alias made by
# `type` is no class, neither callable nor usable with isinstance().
# ruff: noqa: UP040

from typing import TypeAlias

import vlsirtools as _vlsirtools
from vlsir import circuit_pb2 as _circuit_pb2
from vlsir import utils_pb2 as _utils_pb2

# Explicit aliases of the attributes, neither imported by name nor bound as
# plain variables. Without vlsir's stubs pyright sees no class in vlsir's
# generated modules: an import by name would be an error in the user's file,
# and a variable of unknown type may not stand in an annotation, where an
# alias of one may. With the stubs, each alias is the class itself. The cost,
# without them: mypy refuses an alias of Any in isinstance(), issubclass() and
# a class pattern, and a name looked up on it (Port.Direction) in a type.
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
