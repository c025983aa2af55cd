"""Repeated scalar of the wrong type."""

from quillmere.core.qmr_vlsir import Module

Module(name="m").literals.append(1)  # type: ignore[arg-type]  # pyright: ignore[reportArgumentType]
