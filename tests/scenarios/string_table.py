"""The module's texts as the execution decodes them from the stored stream."""

from __future__ import annotations

import sys
import zlib

from qmr_probe import BOUND_NAMES

from scenarios.harness import fakes, load
from scenarios.record import Outcome


def decoded_from_the_stored_stream() -> Outcome:
    """Loads the module through a decompress that records its argument: what
    it is handed is the stored stream, and what it returns the texts."""
    seen: dict[str, object] = {}
    real = zlib.decompress

    def decompress(data, /, *args):
        seen.update(readonly=data.readonly, head=bytes(data[:2]).hex(), type=type(data).__name__)
        result = real(data, *args)
        seen["texts"] = result.decode()
        return result

    zlib.decompress = decompress
    try:
        fakes()
        module = load()
    finally:
        zlib.decompress = real
    # The namespace's keys are the table's entries; a copy of each text
    # interns to the very same object.
    keys = {key: key for key in vars(module)}
    seen["interned"] = all(keys[name] is sys.intern("".join(name)) for name in BOUND_NAMES)
    return Outcome(seen=seen)
