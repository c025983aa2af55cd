"""Enum label in the wrong case."""

from quillmere.core.qmr_vlsir import Port

Port(signal="a", direction="input")  # type: ignore[arg-type]  # pyright: ignore[reportArgumentType]
