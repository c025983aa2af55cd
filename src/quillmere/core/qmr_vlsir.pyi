"""Types of quillmere.core.qmr_vlsir: its names, each the very object of
vlsir.circuit_pb2, vlsir.utils_pb2 or vlsirtools.

Re-exported from those modules, so that each name is one type whichever
module it is imported from: with quillmere[types] installed, the types of
their stub distributions; without, whatever the checker makes of vlsir.
"""

import vlsirtools as _vlsirtools
from vlsir import circuit_pb2 as _circuit_pb2
from vlsir import utils_pb2 as _utils_pb2

# Bound as attributes, not imported by name: without vlsir's stubs pyright
# sees no class in vlsir's generated modules, and an import of one by name
# would be an error in the user's file rather than an unknown type.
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
netlist = _vlsirtools.netlist

# Empty at run time, so a star import binds nothing.
__all__: list[str] = []
__test__: dict[str, object]
