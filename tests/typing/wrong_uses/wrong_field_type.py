"""Wrong field type."""

from quillmere.core.qmr_vlsir import Signal

Signal(name="a", width="1")  # type: ignore[arg-type]  # pyright: ignore[reportArgumentType]
