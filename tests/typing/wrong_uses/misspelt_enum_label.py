"""Misspelt enum label."""

from quillmere.core.qmr_vlsir import Port

Port(signal="a", direction="INPTU")  # type: ignore[arg-type]  # pyright: ignore[reportArgumentType]
