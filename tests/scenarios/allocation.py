"""One allocation failing (or every one from there on) while the module is
created and executed. Imports nothing that loads zlib: some walks start
without it."""

from __future__ import annotations

import gc
import sys
import types
from collections.abc import Callable
from dataclasses import dataclass, replace
from typing import Any

from qmr_probe import CIRCUIT

from scenarios.environment import Environment
from scenarios.invariant import Seen, attempt_reading
from scenarios.loading import execute_into
from scenarios.observing import observe
from scenarios.record import Outcome
from scenarios.states import TAKEN_SIGNAL
from scenarios.surroundings import (
    Surroundings,
    keep_decompress,
    real_decompress,
    still_to_come,
)


# Enough allocations to outlast any window: a failure still pending after the
# module's creation and execution lands in here.
@dataclass(frozen=True)
class Point:
    """Fails allocation number start+1 ("one") or every allocation from it on
    ("all"), with zlib imported before or not, and the last name of the first
    statement missing or not."""

    mode: str
    start: int
    preload_zlib: bool
    name_missing: bool

    @property
    def environment(self) -> Environment:
        assert CIRCUIT.names[-1] == TAKEN_SIGNAL.name
        return Environment(breakages=(TAKEN_SIGNAL,) if self.name_missing else ())


@dataclass(frozen=True)
class PointOutcome:
    # Read in the window's surroundings as the load is over; its after is
    # the record's again.
    outcome: Outcome
    # The failure was still to come when the window closed: it missed.
    pending: bool
    # The attempt seen whole, after the window.
    seen: Seen
    # The marks the execution passed (marked_point alone).
    reached: list[str] | None = None


def in_window(
    point: Point, prepare: Callable[[Any], None] | None = None
) -> tuple[Callable[[Surroundings], tuple[Any, BaseException | None]], list[bool]]:
    """The load of the point, its allocations alone in the window, and where
    it notes whether the failure was still to come when the window closed."""
    import _testcapi  # type: ignore[import-not-found]

    # Made before the window: nothing is allocated in it but the load's own.
    pending = [False]

    def window(surroundings: Surroundings) -> tuple[Any, BaseException | None]:
        into: list = [None, None]
        # Emptied free lists: the new list and dictionary of __all__ and
        # __test__, and the namespace's first stores, come from the
        # allocator, where the walk can make them fail.
        gc.collect()
        _testcapi.set_nomemory(point.start, point.start + 1 if point.mode == "one" else 0)
        execute_into(into, surroundings.spec, prepare)
        pending[0] = still_to_come()
        _testcapi.remove_mem_hooks()
        return into[0], into[1]

    return window, pending


def _observed(module: Any, error: BaseException | None, surroundings: Surroundings) -> Outcome:
    return observe(module, error, surroundings.dependencies)


def fail_allocation(point: Point) -> PointOutcome:
    """The attempt's outcome, and whether the failure was still to come
    (pending) when the window closed."""
    if point.preload_zlib:
        import zlib  # noqa: F401
    else:
        assert "zlib" not in sys.modules
    window, pending = in_window(point)
    seen, outcome = attempt_reading(point.environment, _observed, window=window)
    return PointOutcome(replace(outcome, after=seen.again), pending[0], seen)


# ---- one allocation failing, with marks of how far the execution got -------

# The marks, in the order the execution passes them: the module made (the
# create step done), its __builtins__ set, zlib.decompress looked up, the
# texts decompressed. Set without allocating: a mark never moves a point.
MARKS = ("created", "builtins set", "decompress looked up", "decompressed")
REACHED = [False] * len(MARKS)


class MarkingModule(types.ModuleType):
    """The module under test, marking the moment its __builtins__ is set."""

    def __setattr__(self, name, value):
        types.ModuleType.__setattr__(self, name, value)
        if name == "__builtins__":
            REACHED[1] = True


class MarkingZlib(types.ModuleType):
    """zlib, marking the lookup of decompress and the decompression's end."""

    def __getattribute__(self, name):
        if name != "decompress":
            return types.ModuleType.__getattribute__(self, name)
        REACHED[2] = True
        return marking_decompress


def marking_decompress(data):
    texts = real_decompress(data)
    REACHED[3] = True
    return texts


def mark_created(module) -> None:
    module.__class__ = MarkingModule
    REACHED[0] = True


def marked_point(point: Point) -> PointOutcome:
    """Fails allocation number start+1 alone while the module is created and
    executed, with zlib imported; reports the marks passed besides the
    outcome."""
    assert point.mode == "one" and point.preload_zlib
    keep_decompress()

    def marking(surroundings: Surroundings) -> None:
        surroundings.put("zlib", MarkingZlib("zlib"))

    def read(
        module: Any, error: BaseException | None, surroundings: Surroundings
    ) -> tuple[Outcome, list[str]]:
        outcome = replace(_observed(module, error, surroundings), registered=None)
        return outcome, [mark for mark, reached in zip(MARKS, REACHED, strict=True) if reached]

    window, pending = in_window(point, mark_created)
    seen, (outcome, reached) = attempt_reading(point.environment, read, marking, window)
    return PointOutcome(replace(outcome, after=seen.again), pending[0], seen, reached)
