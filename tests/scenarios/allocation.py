"""One allocation failing (or every one from there on) while the module is
created and executed. Imports nothing that loads zlib: some walks start
without it."""

from __future__ import annotations

import gc
import sys
import types
from dataclasses import dataclass, replace

from qmr_probe import CIRCUIT, MODULE

from scenarios.environment import Environment
from scenarios.loading import execute_into
from scenarios.observing import after, observe
from scenarios.record import Outcome
from scenarios.states import TAKEN_SIGNAL
from scenarios.surroundings import keep_decompress, real_decompress, still_to_come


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
    outcome: Outcome
    # The failure was still to come when the window closed: it missed.
    pending: bool
    # The marks the execution passed (marked_point alone).
    reached: list[str] | None = None


def fail_allocation(point: Point) -> PointOutcome:
    """The attempt's outcome, and whether the failure was still to come
    (pending) when the window closed."""
    import _testcapi  # type: ignore[import-not-found]

    if point.preload_zlib:
        import zlib  # noqa: F401
    else:
        assert "zlib" not in sys.modules
    with point.environment.applied() as surroundings:
        dependencies = surroundings.dependencies
        # Emptied free lists: the new list and dictionary of __all__ and
        # __test__ come from the allocator, where the walk can make them fail.
        gc.collect()
        into: list = [None, None]
        _testcapi.set_nomemory(point.start, point.start + 1 if point.mode == "one" else 0)
        execute_into(into, surroundings.spec)
        pending = still_to_come()
        _testcapi.remove_mem_hooks()
        module, caught = into
        outcome = observe(module, caught, dependencies)
        failed = caught is not None
        if failed:
            sys.modules.pop(MODULE, None)
        else:
            # After a success the same module comes back, from what it bound.
            outcome = replace(outcome, after=after(module, dependencies))
        del caught, into
    if failed:
        # After a failure a new one binds whatever is registered then.
        outcome = replace(outcome, after=after(module, dependencies))
    return PointOutcome(outcome, pending)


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
    import _testcapi  # type: ignore[import-not-found]

    assert point.mode == "one" and point.preload_zlib
    keep_decompress()
    with point.environment.applied() as surroundings:
        surroundings.put("zlib", MarkingZlib("zlib"))
        # The namespace's first stores come from the allocator, where the walk
        # can make them fail.
        gc.collect()
        into: list = [None, None]
        _testcapi.set_nomemory(point.start, point.start + 1)
        execute_into(into, surroundings.spec, mark_created)
        pending = still_to_come()
        _testcapi.remove_mem_hooks()
        module, caught = into
        outcome = replace(observe(module, caught, surroundings.dependencies), registered=None)
        reached = [mark for mark, reached in zip(MARKS, REACHED, strict=True) if reached]
        if caught is not None:
            sys.modules.pop(MODULE, None)
            module = None
        else:
            del sys.modules[MODULE]
        del caught, into
    outcome = replace(outcome, after=after(module, surroundings.dependencies))
    return PointOutcome(outcome, pending, reached)
