"""Types of vlsirtools 7.0.0's netlist(), which ships none.

The module's own stub re-exports netlist from here; the format enum and the
options class are reachable from vlsirtools only, so they live in this
private stub and not among the module's names.
"""

import enum
from typing import IO, Any

from ._vlsir_circuit_pb2 import Package

class NetlistFormat(enum.Enum):
    """vlsirtools.netlist.NetlistFormat"""

    VERILOG = "verilog"
    SPECTRE = "spectre"
    SPICE = "spice"
    NGSPICE = "ngspice"
    XYCE = "xyce"
    HSPICE = "hspice"
    CDL = "cdl"

class NetlistOptions:
    """vlsirtools.netlist.NetlistOptions"""

    indent: str
    width: int
    def __init__(self, indent: str = "  ", width: int = 80) -> None: ...

# vlsirtools declares dest as a bare IO; 7.0.0 raises NotImplementedError for
# any opts but None, and the parameter keeps its declared type all the same.
def netlist(
    pkg: Package,
    dest: IO[Any],
    fmt: NetlistFormat | str = "spectre",
    opts: NetlistOptions | None = None,
) -> None:
    """Netlist proto-Package pkg to destination dest in format fmt."""
