"""WhichOneof of no oneof."""

from quillmere.core.qmr_vlsir import ConnectionTarget

ConnectionTarget(sig="a").WhichOneof("kind")  # type: ignore[arg-type]  # pyright: ignore[reportArgumentType]
