"""Vlsirtools format enum member that does not exist."""

import io

from vlsirtools.netlist import NetlistFormat

from quillmere.core.qmr_vlsir import Package, netlist

netlist(Package(), io.StringIO(), fmt=NetlistFormat.SPICY)  # type: ignore[attr-defined]  # pyright: ignore[reportAttributeAccessIssue, reportUnknownArgumentType, reportUnknownMemberType]
