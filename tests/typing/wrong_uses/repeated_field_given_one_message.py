"""Repeated field given one message."""

from quillmere.core.qmr_vlsir import Module, Port

Module(name="m", ports=Port(signal="a"))  # type: ignore[arg-type]  # pyright: ignore[reportArgumentType]
