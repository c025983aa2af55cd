"""Types of quillmere.core.qmr_vlsir: its names, each the very object of
vlsir.circuit_pb2, vlsir.utils_pb2 or vlsirtools.

Re-exported from those modules, so that each name is one type whichever
module it is imported from: with quillmere[types] installed, the types of
their stub distributions; without, whatever the checker makes of vlsir.
"""

from vlsir.circuit_pb2 import Connection as Connection
from vlsir.circuit_pb2 import ConnectionTarget as ConnectionTarget
from vlsir.circuit_pb2 import Instance as Instance
from vlsir.circuit_pb2 import Module as Module
from vlsir.circuit_pb2 import Package as Package
from vlsir.circuit_pb2 import Port as Port
from vlsir.circuit_pb2 import Signal as Signal
from vlsir.utils_pb2 import Param as Param
from vlsir.utils_pb2 import ParamValue as ParamValue
from vlsir.utils_pb2 import Reference as Reference
from vlsirtools import netlist as netlist

# Empty at run time, so a star import binds nothing.
__all__: list[str] = []
__test__: dict[str, object]
