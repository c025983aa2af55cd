from dataclasses import dataclass
from typing import IO, Any, TypeAlias

import vlsir

from .fmt import NetlistFormat as NetlistFormat
from .fmt import NetlistFormatSpec as NetlistFormatSpec

__all__ = ["NetlistFormat", "NetlistFormatSpec", "NetlistOptions", "netlist", "netlist_from_proto"]

@dataclass
class NetlistOptions:
    """Options for netlisting."""

    indent: str = ...
    width: int = ...

Netlistable: TypeAlias = vlsir.circuit.Package

def netlist(
    pkg: Netlistable,
    dest: IO[Any],
    fmt: NetlistFormatSpec = "spectre",
    opts: NetlistOptions | None = None,
) -> None:
    """Netlist proto-Package `pkg` to destination `dest`.

    Example usages:
    ```python
    h.netlist(pkg, dest=open('mynetlist.v', 'w'), fmt='verilog')
    ```
    ```python
    s = StringIO()
    h.netlist(pkg, dest=s, fmt='spectre')
    ```
    ```python
    import sys
    h.netlist(pkg, dest=sys.stdout, fmt='spice')
    ```

    Primary argument `pkg` must be a `vlsir.circuit.Package`.
    Destination `dest` may be anything that supports the `typing.IO` bundle,
    commonly including open file-handles. `StringIO` is particularly helpful
    for producing a netlist in an in-memory string.
    Format-specifier `fmt` may be any of the `NetlistFormatSpec` enumerated values
    or their string equivalents.
    """

def netlist_from_proto(inp: vlsir.netlist.NetlistInput) -> vlsir.netlist.NetlistResult:
    """# Netlist a ProtoBuf-Dicatated `NetlistInput`"""
