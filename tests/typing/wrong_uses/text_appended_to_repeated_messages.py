"""Text appended to repeated messages."""

from quillmere.core.qmr_vlsir import Module

Module(name="m").ports.append("a")
