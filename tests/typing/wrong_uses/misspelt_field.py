"""Misspelt field."""

from quillmere.core.qmr_vlsir import Signal

Signal(nam="a")  # type: ignore[call-arg]  # pyright: ignore[reportCallIssue]
