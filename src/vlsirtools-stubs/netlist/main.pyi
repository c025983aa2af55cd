from typing import IO, Any

from vlsir.circuit_pb2 import Package
from vlsir.netlist_pb2 import NetlistInput, NetlistResult

from .fmt import NetlistFormatSpec

class NetlistOptions:
    """Options for netlisting."""

    indent: str
    width: int
    def __init__(self, indent: str = "  ", width: int = 80) -> None: ...

# vlsirtools declares dest as a bare IO; 7.0.0 raises NotImplementedError for
# any opts but None, and the parameter keeps its declared type all the same.
def netlist(
    pkg: Package,
    dest: IO[Any],
    fmt: NetlistFormatSpec = "spectre",
    opts: NetlistOptions | None = None,
) -> None:
    """Netlist proto-Package pkg to destination dest in format fmt."""

def netlist_from_proto(inp: NetlistInput) -> NetlistResult:
    """Netlist a NetlistInput message; failures come back in the result."""
