"""Types of quillmere.core.qmr_vlsir: its names, each the very object of
vlsir.circuit_pb2, vlsir.utils_pb2 or vlsirtools.

The classes' declarations are generated from vlsir's descriptors by
tools/gen_type_stubs.py into the private stubs that this one re-exports from.
"""

from ._vlsir_circuit_pb2 import Connection as Connection
from ._vlsir_circuit_pb2 import ConnectionTarget as ConnectionTarget
from ._vlsir_circuit_pb2 import Instance as Instance
from ._vlsir_circuit_pb2 import Module as Module
from ._vlsir_circuit_pb2 import Package as Package
from ._vlsir_circuit_pb2 import Port as Port
from ._vlsir_circuit_pb2 import Signal as Signal
from ._vlsir_utils_pb2 import Param as Param
from ._vlsir_utils_pb2 import ParamValue as ParamValue
from ._vlsir_utils_pb2 import Reference as Reference
from ._vlsirtools_netlist import netlist as netlist

# Empty at run time, so a star import binds nothing.
__all__: list[str] = []
__test__: dict[str, object]
