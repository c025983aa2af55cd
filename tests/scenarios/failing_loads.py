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
from dataclasses import dataclass, replace

from qmr_probe import CIRCUIT, FUNCTION, MODULE, module_entries

from scenarios.allocation import still_to_come
from scenarios.environment import Environment, Key, Table, Watcher
from scenarios.invariant import Seen, attempt, attempt_reading
from scenarios.leaks import Counts, refcounts_over_rounds
from scenarios.loading import execute_into
from scenarios.observing import after, context_of, described, entry_of, wrong_names
from scenarios.record import Outcome, Raised
from scenarios.states import TAKEN_SIGNAL
from scenarios.surroundings import Surroundings

# ---- a hostile key of sys.modules ------------------------------------------


def fail_with_a_colliding_key(key: Key) -> Seen:
    """A load by hand that fails at line 5 (Signal missing) with a colliding
    key in sys.modules."""
    return attempt(Environment(breakages=(TAKEN_SIGNAL,), keys=(key,)))


# ---- references over repeated failures -------------------------------------


def references_over_failures(interrupted: bool) -> Counts:
    """Failures at line 5 (Signal missing), round after round, with the
    clean-up quiet or meeting a key whose comparison raises KeyboardInterrupt
    (the statement's ImportError then rides on it as its context). Counts
    what each round might keep: the namespace's objects through a kept
    traceback, builtins, the dependency."""
    answers = (KeyboardInterrupt("compared"),) if interrupted else ()
    environment = Environment(breakages=(TAKEN_SIGNAL,), keys=(Key(Table.MODULES, answers),))
    with environment.applied() as surroundings:
        circuit = surroundings.dependencies[CIRCUIT.module]

        def fail() -> None:
            _, error = surroundings.execute()
            kind = type(error).__name__
            assert kind == ("KeyboardInterrupt" if interrupted else "ImportError"), error
            sys.modules.pop(MODULE, None)

        fail()  # the state's own references and the line's code object are made once
        watched = {"bound": vars(circuit)["Connection"], "builtins": builtins, "imported": circuit}
        return Counts(refcounts_over_rounds(watched, fail))


@dataclass(frozen=True)
class KeyHeld:
    wrong: list[str]
    # Whether sys.modules holds the module under each name.
    registered: dict[str, bool]
    # What holds the key of its entry besides sys.modules.
    key_held_elsewhere: int


def key_after_a_load_by_hand(load_name: str) -> KeyHeld:
    """After a successful load by hand: what holds the key of the module's
    sys.modules entry, besides sys.modules."""
    with Environment(load_name=load_name).applied() as surroundings:
        module, error = surroundings.execute()
        assert error is None, error
        (key,) = [k for k in sys.modules if k == MODULE]
        wrong = wrong_names(module, surroundings.dependencies)
        registered = {name: sys.modules.get(name) is module for name in (MODULE, load_name)}
        del sys.modules[MODULE]
        # This function's local and the call's argument.
        return KeyHeld(wrong, registered, sys.getrefcount(key) - 2)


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


@dataclass(frozen=True)
class DecompressFailed:
    outcome: Outcome
    context: Raised | None
    # The armed failure was still to come when the execution ended.
    pending: bool
    left: str


def fail_allocation_after_decompress_lookup(allocation: int) -> DecompressFailed:
    """Fails one allocation after the module has looked zlib.decompress up:
    the memory view over its stream, then the decompression itself."""
    import _testcapi  # type: ignore[import-not-found]

    with Environment().applied() as surroundings:
        surroundings.put("zlib", ArmingZlib(allocation))
        into: list = [None, None]
        execute_into(into, surroundings.spec)
        pending = still_to_come()
        _testcapi.remove_mem_hooks()
        module, error = into
        result = DecompressFailed(described(error), context_of(error), pending, entry_of(module))
        del error, into
    return replace(
        result, outcome=replace(result.outcome, after=after(module, surroundings.dependencies))
    )
