"""Executing the module: what it binds, its fast path, retrying, and what it
does with what is registered under its name."""

from __future__ import annotations

import builtins
import gc
import importlib
import io
import runpy
import sys
import types
import weakref
from dataclasses import dataclass
from typing import Any

from qmr_probe import CIRCUIT, CIRCUIT_NAMES, DEPENDENCIES, MODULE, UTILS, module_frames

from scenarios.environment import Entry, Environment, SpecReads
from scenarios.invariant import Seen, attempt, attempt_reading
from scenarios.loading import load
from scenarios.observing import observe
from scenarios.record import Outcome
from scenarios.standins import ProvidingFinder
from scenarios.states import TAKEN_SIGNAL, Breakage, DependencyState
from scenarios.surroundings import Surroundings


@dataclass(frozen=True)
class Reloaded:
    outcome: Outcome
    reload_same_object: bool
    # The names a reload bound to other objects.
    reload_changed: list[str]


def binds_the_real_names() -> Reloaded:
    """The plain import with the real dependencies, then a reload."""
    import quillmere.core.qmr_vlsir as module

    sources = {d: sys.modules[d] for d in DEPENDENCIES}
    outcome = observe(module, None, sources)
    before = dict(vars(module))
    again = importlib.reload(module)
    # importlib itself re-sets the attributes it derives from the spec
    derived = ("__spec__", "__loader__", "__file__", "__package__")
    changed = sorted(k for k in before if vars(module)[k] is not before[k] and k not in derived)
    return Reloaded(outcome, again is module, changed)


def runs_the_example() -> str:
    """What the example prints."""
    out = io.StringIO()
    sys.stdout, saved = out, sys.stdout
    try:
        runpy.run_path("../examples/divider.py", run_name="__main__")
    finally:
        sys.stdout = saved
    return out.getvalue()


@dataclass(frozen=True)
class Retries:
    # The failed modules and the one loaded with the name back are distinct.
    modules_distinct: bool
    # Per failed attempt: its entry's code object is the first attempt's, its
    # first line, and sys.modules holds the name afterwards.
    same_code: list[bool]
    lines: list[int]
    left_registered: list[bool]
    # The last failed attempt seen whole: its imports after are the loads
    # with the name back, bound from the dependencies it failed with.
    last: Seen
    # A creation after them hands back the module recorded then.
    recreated_is_recorded: bool


def _entry_code(error: BaseException | None) -> tuple[weakref.ref[types.CodeType], int]:
    assert isinstance(error, ImportError), error
    ((frame, _),) = module_frames(error)
    return weakref.ref(frame.f_code), frame.f_code.co_firstlineno


def retries() -> Retries:
    """Three failed attempts (a name missing), then loads with it back."""
    same, lines, left = [], [], []
    codes: list[weakref.ref[types.CodeType]] = []
    modules: list[types.ModuleType] = []

    def note(code: weakref.ref[types.CodeType], line: int) -> None:
        # Only the module's cache may keep the code object alive for the next
        # attempt: one it does not own is freed here.
        gc.collect()
        codes.append(code)
        same.append(code() is not None and code() is codes[0]())
        lines.append(line)

    def fail(surroundings: Surroundings) -> tuple[weakref.ref[types.CodeType], int]:
        module, error = surroundings.execute()
        modules.append(module)
        left.append(MODULE in sys.modules)
        return _entry_code(error)

    # The first two fail with no import after them: a whole import records
    # the module, and no load after it can fail.
    with Environment(breakages=(TAKEN_SIGNAL,)).applied() as surroundings:
        for _ in range(2):
            note(*fail(surroundings))
    last, (code, line) = attempt_reading(
        Environment(breakages=(TAKEN_SIGNAL,)), lambda module, error, s: _entry_code(error)
    )
    left.append(last.registered)
    note(code, line)
    recorded = sys.modules[MODULE]
    return Retries(
        # The third failed module is freed (last.freed) before the name comes back.
        modules_distinct=len({id(m) for m in [*modules, recorded]}) == 3,
        same_code=same,
        lines=lines,
        left_registered=left,
        last=last,
        recreated_is_recorded=load() is recorded,
    )


@dataclass(frozen=True)
class Recreated:
    recorded: bool
    module_reads: list[str]


def creation_after_execution() -> Recreated:
    import _imp

    # The spec is not read by the module: it would find nothing.
    with Environment(spec=SpecReads({})).applied() as surroundings:
        first = load()
        other = _imp.create_dynamic(surroundings.spec)
        return Recreated(other is first, surroundings.spec.module_reads)


class LoggingModule(types.ModuleType):
    """A module that logs every attribute lookup made on it."""

    def __getattribute__(self, attribute):
        types.ModuleType.__getattribute__(self, "_lookups").append(attribute)
        return types.ModuleType.__getattribute__(self, attribute)


@dataclass(frozen=True)
class Lookups:
    seen: Seen
    # The lookups of the first statement's names (and of what the
    # interpreter's import reads) on its module, in order.
    lookups: list[str]


def fast_path(missing: str) -> Lookups:
    """The lookups on the first statement's module, with missing (if any)
    taken away."""
    breakages = (Breakage(CIRCUIT.module, DependencyState.MISSING_NAME, missing),)
    lookups: list[str] = []

    def logging(surroundings: Surroundings) -> None:
        circuit = surroundings.dependencies[CIRCUIT.module]
        surroundings.set(circuit, "_lookups", lookups)
        circuit.__class__ = LoggingModule
        surroundings.on_restore(lambda: setattr(circuit, "__class__", types.ModuleType))

    def read(module: Any, error: BaseException | None, surroundings: Surroundings) -> list[str]:
        return list(lookups)

    environment = Environment(breakages=breakages if missing else ())
    seen, looked_up = attempt_reading(environment, read, logging)
    keep = {*CIRCUIT_NAMES, "__spec__", "__path__"}
    return Lookups(seen, [n for n in looked_up if n in keep])


@dataclass(frozen=True)
class Bypassed:
    seen: Seen
    # What the module bound from the dependency that a finder provided.
    ParamValue: object
    # The names that the replaced __import__ was called with.
    imported: list[str]


def bypasses_dunder_import() -> Bypassed:
    """A dependency found by the full import, with __import__ replaced by one
    that records its calls."""
    imported: list[str] = []
    original = builtins.__import__

    def recording(name, *args, **kwargs):
        imported.append(name)
        return original(name, *args, **kwargs)

    def provide(surroundings: Surroundings) -> None:
        surroundings.remove(UTILS.module)
        provided = {n: n + " from the finder" for n in UTILS.names}
        surroundings.find_first(ProvidingFinder(UTILS.module, provided))
        surroundings.set(builtins, "__import__", recording)

    def read(
        module: Any, error: BaseException | None, surroundings: Surroundings
    ) -> tuple[object, list[str]]:
        return vars(module).get("ParamValue"), list(imported)

    seen, (param_value, seen_imported) = attempt_reading(Environment(), read, provide)
    return Bypassed(seen, param_value, seen_imported)


@dataclass(frozen=True)
class Kept:
    seen: Seen
    # sys.modules still holds what was registered before.
    kept: bool


def keeps_what_is_registered(environment: Environment) -> Kept:
    """An attempt with an object registered under the module's name before
    (environment.entry), and a dependency broken meanwhile."""
    assert environment.entry in (Entry.OBJECT_BEFORE, Entry.MODULE_BEFORE)

    def read(module: Any, error: BaseException | None, surroundings: Surroundings) -> bool:
        return sys.modules.get(MODULE) is surroundings.entry

    seen, kept = attempt_reading(environment, read)
    return Kept(seen, kept)


class RefusingModule(types.ModuleType):
    """A module whose __builtins__ cannot be set."""

    def __setattr__(self, attribute, value):
        if attribute == "__builtins__":
            raise RuntimeError("no __builtins__ here")
        types.ModuleType.__setattr__(self, attribute, value)


def refusing_builtins() -> Seen:
    def refuse(surroundings: Surroundings) -> None:
        prepare = surroundings.prepare

        def refusing(module: types.ModuleType) -> None:
            prepare(module)
            # The class is changed after creation, as a caller of the loader may.
            module.__class__ = RefusingModule

        surroundings.set(surroundings, "prepare", refusing)

    return attempt(Environment(), refuse)
