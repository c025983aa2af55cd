"""Text appended to repeated messages."""

from quillmere.core.qmr_vlsir import Module

Module(name="m").ports.append("a")  # type: ignore[arg-type]  # pyright: ignore[reportArgumentType]
