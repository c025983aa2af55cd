"""Positional argument."""

from quillmere.core.qmr_vlsir import Signal

Signal("a")  # type: ignore[call-arg]  # pyright: ignore[reportCallIssue]
