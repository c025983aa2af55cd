"""Netlist format that is no format."""

import io

from quillmere.core.qmr_vlsir import Package, netlist

netlist(Package(), io.StringIO(), fmt=3)  # type: ignore[arg-type]  # pyright: ignore[reportArgumentType]
