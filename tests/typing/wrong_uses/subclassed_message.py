"""Subclassed message."""

from quillmere.core.qmr_vlsir import Port


class Pin(Port): ...  # type: ignore[misc]  # pyright: ignore[reportGeneralTypeIssues]
