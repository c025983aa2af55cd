"""vlsirtools.netlist, the module. vlsirtools binds the name netlist to the
function of the same name, so only `from vlsirtools.netlist import ...`
reaches this module; the netlister classes are not typed."""

from .fmt import NetlistFormat as NetlistFormat
from .fmt import NetlistFormatSpec as NetlistFormatSpec
from .main import NetlistOptions as NetlistOptions
from .main import netlist as netlist
from .main import netlist_from_proto as netlist_from_proto

__all__ = ["NetlistFormat", "NetlistFormatSpec", "NetlistOptions", "netlist", "netlist_from_proto"]
