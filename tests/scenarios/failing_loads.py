"""Loads that fail, or meet a hostile host, while a hostile sys.modules key
or Python code runs inside the failing load: what the importer gets, what
sys.modules holds and what a later plain import gets. (Imports of the module
inside its own load are rows of the invariant's tables.)"""

from __future__ import annotations

import builtins
import sys
import traceback
import types
import zlib
from collections.abc import Callable
from dataclasses import dataclass
from typing import Any

from qmr_probe import CIRCUIT, FUNCTION, MODULE, module_entries

from scenarios.environment import Environment, Key, Table, Watcher
from scenarios.invariant import Seen, attempt, attempt_reading
from scenarios.leaks import Counts, refcounts_over_rounds
from scenarios.states import TAKEN_SIGNAL
from scenarios.surroundings import Surroundings

# ---- a hostile key of sys.modules ------------------------------------------


def fail_with_a_colliding_key(key: Key) -> Seen:
    """A load by hand that fails at line 5 (Signal missing) with a colliding
    key in sys.modules."""
    return attempt(Environment(breakages=(TAKEN_SIGNAL,), keys=(key,)))


# ---- references over repeated failures -------------------------------------


@dataclass(frozen=True)
class Rounds:
    # What each round might keep, over the rounds.
    counts: Counts
    # One more failure in the same surroundings, seen whole.
    seen: Seen


def references_over_failures(interrupted: bool) -> Rounds:
    """Failures at line 5 (Signal missing), round after round, with the
    clean-up quiet or meeting a key whose comparison raises KeyboardInterrupt
    (the statement's ImportError then rides on it as its context). Counts
    what each round might keep: the namespace's objects through a kept
    traceback, builtins, the dependency; then one more failure in the same
    surroundings is seen whole."""
    answers = (KeyboardInterrupt("compared"),) if interrupted else ()
    environment = Environment(breakages=(TAKEN_SIGNAL,), keys=(Key(Table.MODULES, answers),))
    counted: list[Counts] = []

    def rounds(surroundings: Surroundings) -> None:
        circuit = surroundings.dependencies[CIRCUIT.module]

        def fail() -> None:
            _, error = surroundings.execute()
            kind = type(error).__name__
            assert kind == ("KeyboardInterrupt" if interrupted else "ImportError"), error
            sys.modules.pop(MODULE, None)
            # Only the attempt's own load is the surroundings' to keep.
            surroundings.raised.clear()
            surroundings.executing = None

        fail()  # the state's own references and the line's code object are made once
        watched = {"bound": vars(circuit)["Connection"], "builtins": builtins, "imported": circuit}
        counted.append(Counts(refcounts_over_rounds(watched, fail)))

    seen = attempt(environment, rounds)
    return Rounds(counted[0], seen)


@dataclass(frozen=True)
class KeyHeld:
    seen: Seen
    # Whether sys.modules holds the module under each name.
    registered: dict[str, bool]
    # What holds the key of its entry besides sys.modules.
    key_held_elsewhere: int


def _key_held(
    load_name: str,
) -> Callable[[Any, BaseException | None, Surroundings], tuple[dict[str, bool], int]]:
    def read(
        module: Any, error: BaseException | None, surroundings: Surroundings
    ) -> tuple[dict[str, bool], int]:
        (key,) = [k for k in sys.modules if k == MODULE]
        registered = {name: sys.modules.get(name) is module for name in (MODULE, load_name)}
        # sys.modules, this function's local and the call's argument.
        return registered, sys.getrefcount(key) - 3

    return read


def key_after_a_load_by_hand(load_name: str) -> KeyHeld:
    """After a successful load by hand: what holds the key of the module's
    sys.modules entry, besides sys.modules."""
    seen, (registered, held) = attempt_reading(
        Environment(load_name=load_name), _key_held(load_name)
    )
    return KeyHeld(seen, registered, held)


# ---- Python code run while the statement's exception is set aside ----------


@dataclass(frozen=True)
class SetAside:
    """Line 5 fails (statement_raises None: the module's ImportError; else
    that exception raised by the lookup), and the function watcher runs as
    the frame of the module's traceback entry is made."""

    watcher: Watcher
    statement_raises: BaseException | None = None


@dataclass(frozen=True)
class SetAsideSeen:
    seen: Seen
    # The entries and the frames after the module's entry that the
    # statement's exception holds.
    statement_entries: list
    frames_after_entry: list[str] | None
    # The importer's exception is the statement's, the very object.
    same_error: bool


def _statement_exception(
    module: object, error: BaseException | None, surroundings: Surroundings
) -> tuple[list, list[str] | None, bool]:
    (exception,) = surroundings.held
    frames = [frame.f_code.co_name for frame, _ in traceback.walk_tb(exception.__traceback__)]
    after_entry = frames[frames.index(FUNCTION) + 1 :] if FUNCTION in frames else None
    return module_entries(exception), after_entry, error is exception


def exception_set_aside(case: SetAside) -> SetAsideSeen:
    environment = Environment(
        breakages=(TAKEN_SIGNAL,), statement_raises=case.statement_raises, watcher=case.watcher
    )
    seen, (entries, after_entry, same) = attempt_reading(environment, _statement_exception)
    return SetAsideSeen(seen, entries, after_entry, same)


# ---- an allocation that fails while the texts are decoded ------------------


class ArmingZlib(types.ModuleType):
    """zlib, whose decompress, once looked up by the module, arms a failure
    of allocation number allocation+1 from there on."""

    def __init__(self, allocation: int):
        super().__init__("zlib")
        vars(self)["_allocation"] = allocation

    def __getattribute__(self, name):
        if name != "decompress":
            return types.ModuleType.__getattribute__(self, name)
        import _testcapi  # type: ignore[import-not-found]

        allocation = vars(self)["_allocation"]
        _testcapi.set_nomemory(allocation, allocation + 1)
        return zlib.decompress


def fail_allocation_after_decompress_lookup(allocation: int) -> Seen:
    """Fails one allocation after the module has looked zlib.decompress up:
    the memory view over its stream, then the decompression itself."""
    import _testcapi  # type: ignore[import-not-found]

    def arming(surroundings: Surroundings) -> None:
        surroundings.put("zlib", ArmingZlib(allocation))
        # The load takes the failure back as it ends, noting whether it came
        # (allocation_failed).
        surroundings.testcapi = _testcapi
        surroundings.allocation_armed = True

    return attempt(Environment(), arming)
