"""String field given int."""

from quillmere.core.qmr_vlsir import Reference

Reference(local=1)  # type: ignore[arg-type]  # pyright: ignore[reportArgumentType]
