"""Misspelt field read."""

from quillmere.core.qmr_vlsir import Signal

print(Signal().nme)  # type: ignore[attr-defined]  # pyright: ignore[reportAttributeAccessIssue, reportUnknownArgumentType, reportUnknownMemberType]
