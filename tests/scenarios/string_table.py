"""The module's texts as the execution decodes them from the stored stream."""

from __future__ import annotations

import sys
import zlib
from dataclasses import dataclass

from qmr_probe import BOUND_NAMES

from scenarios.environment import Environment
from scenarios.loading import load


@dataclass(frozen=True)
class Decoded:
    # What decompress is handed: read-only, its first bytes, its type.
    readonly: bool
    head: str
    type: str
    # What it returns, as text.
    texts: str
    # The namespace's keys are the very interned names.
    interned: bool


def decoded_from_the_stored_stream() -> Decoded:
    """Loads the module through a decompress that records its argument: what
    it is handed is the stored stream, and what it returns the texts."""
    seen: dict[str, object] = {}
    real = zlib.decompress

    def decompress(data, /, *args):
        seen.update(readonly=data.readonly, head=bytes(data[:2]).hex(), type=type(data).__name__)
        result = real(data, *args)
        seen["texts"] = result.decode()
        return result

    with Environment().applied() as surroundings:
        surroundings.set(zlib, "decompress", decompress)
        module = load()
    # The namespace's keys are the table's entries; a copy of each text
    # interns to the very same object.
    keys = {key: key for key in vars(module)}
    interned = all(keys[name] is sys.intern("".join(name)) for name in BOUND_NAMES)
    return Decoded(interned=interned, **seen)  # type: ignore[arg-type]
