"""Positional argument."""

from quillmere.core.qmr_vlsir import Signal

Signal("a")
