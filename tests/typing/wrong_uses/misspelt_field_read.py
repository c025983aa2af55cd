"""Misspelt field read."""

from quillmere.core.qmr_vlsir import Signal

print(Signal().nme)
