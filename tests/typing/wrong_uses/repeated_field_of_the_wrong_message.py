"""Repeated field of the wrong message."""

from quillmere.core.qmr_vlsir import Instance, Port

Instance(name="i", connections=[Port()])  # type: ignore[list-item]  # pyright: ignore[reportArgumentType]
