"""One allocation failing (or every one from there on) while the module is
created and executed. Imports nothing that loads zlib: some walks start
without it."""

from __future__ import annotations

import gc
import importlib.util
import sys
from dataclasses import dataclass

from qmr_probe import CIRCUIT, MODULE

from scenarios.harness import after, execute_into, fakes, observe
from scenarios.record import Outcome

# Enough allocations to outlast any window: a failure still pending after the
# module's creation and execution lands in here.
PROBE_ROUNDS = 20_000


@dataclass(frozen=True)
class Point:
    """Fails allocation number start+1 ("one") or every allocation from it on
    ("all"), with zlib imported before or not, and the last name of the first
    statement missing or not."""

    mode: str
    start: int
    preload_zlib: bool
    name_missing: bool


def fail_allocation(point: Point) -> Outcome:
    """The attempt's outcome, and whether the failure was still to come
    (pending) when the window closed."""
    import _testcapi  # type: ignore[import-not-found]

    dependencies = fakes()
    if point.name_missing:
        del vars(dependencies[CIRCUIT.module])[CIRCUIT.names[-1]]
    if point.preload_zlib:
        import zlib  # noqa: F401
    else:
        assert "zlib" not in sys.modules
    spec = importlib.util.find_spec(MODULE)
    # Emptied free lists: the new list and dictionary of __all__ and
    # __test__ come from the allocator, where the walk can make them fail.
    gc.collect()
    into: list = [None, None]
    _testcapi.set_nomemory(point.start, point.start + 1 if point.mode == "one" else 0)
    execute_into(into, spec)
    try:
        for _ in range(PROBE_ROUNDS):
            bytearray(8)
    except MemoryError:
        pending = True
    else:
        pending = False
    _testcapi.remove_mem_hooks()
    module, caught = into
    outcome = observe(module, caught, dependencies)
    outcome.seen = {"pending": pending}
    # After a success the same module comes back; after a failure a new one
    # binds whatever is registered then.
    if caught is not None:
        sys.modules.pop(MODULE, None)
        dependencies = fakes()
    del caught, into
    outcome.after = after(module, dependencies)
    return outcome
