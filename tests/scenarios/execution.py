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
from dataclasses import dataclass, replace

from qmr_probe import CIRCUIT, CIRCUIT_NAMES, DEPENDENCIES, MODULE, UTILS, module_frames

from scenarios.environment import Entry, Environment, SpecReads
from scenarios.loading import execute, load, spec_for
from scenarios.observing import after, execute_observed, observe
from scenarios.record import Outcome
from scenarios.standins import ProvidingFinder, fakes
from scenarios.states import TAKEN_SIGNAL, Breakage, DependencyState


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
    modules_distinct: bool
    # Per failed attempt: its entry's code object is the first attempt's, its
    # first line, and sys.modules holds the name afterwards.
    same_code: list[bool]
    lines: list[int]
    left_registered: list[bool]
    # The load with the name back binds it, and a creation after it hands
    # back that module.
    final_bound: bool
    recreated_is_recorded: bool


def retries() -> Retries:
    """Three failed attempts (a name missing), then one with it back."""
    with Environment(breakages=(TAKEN_SIGNAL,)).applied() as surroundings:
        first = None
        same, lines, modules, left = [], [], [], []
        for _ in range(3):
            module, error = execute(spec_for())
            modules.append(module)
            assert isinstance(error, ImportError), error
            ((frame, _),) = module_frames(error)
            code = frame.f_code
            if first is None:
                first = weakref.ref(code)
            same.append(code is first())
            lines.append(code.co_firstlineno)
            left.append(MODULE in sys.modules)
            # Only the module's cache may keep the code object alive for the
            # next attempt: one it does not own would be freed here.
            del error, frame, code
            gc.collect()
    signal = vars(surroundings.dependencies[CIRCUIT.module])["Signal"]
    final = load()
    return Retries(
        modules_distinct=len({id(m) for m in [*modules, final]}) == 4,
        same_code=same,
        lines=lines,
        left_registered=left,
        final_bound=vars(final)["Signal"] is signal,
        recreated_is_recorded=load() is final,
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
    outcome: Outcome
    # The lookups of the first statement's names (and of what the
    # interpreter's import reads) on its module, in order.
    lookups: list[str]


def fast_path(missing: str) -> Lookups:
    """The lookups on the first statement's module, with missing (if any)
    taken away."""
    breakages = (Breakage(CIRCUIT.module, DependencyState.MISSING_NAME, missing),)
    with Environment(breakages=breakages if missing else ()).applied() as surroundings:
        circuit = surroundings.dependencies[CIRCUIT.module]
        lookups: list[str] = []
        surroundings.set(circuit, "_lookups", lookups)
        circuit.__class__ = LoggingModule
        outcome = execute_observed(surroundings.spec, surroundings.dependencies)
        circuit.__class__ = types.ModuleType
    keep = {*CIRCUIT_NAMES, "__spec__", "__path__"}
    return Lookups(outcome, [n for n in lookups if n in keep])


@dataclass(frozen=True)
class Bypassed:
    outcome: Outcome
    # What the module bound from the dependency that a finder provided.
    ParamValue: object
    # The names that the replaced __import__ was called with.
    imported: list[str]


def bypasses_dunder_import() -> Bypassed:
    """A dependency found by the full import, with __import__ replaced by one
    that records its calls."""
    with Environment().applied() as surroundings:
        surroundings.remove(UTILS.module)
        provided = {n: n + " from the finder" for n in UTILS.names}
        surroundings.find_first(ProvidingFinder(UTILS.module, provided))
        seen: list[str] = []
        original = builtins.__import__

        def recording(name, *args, **kwargs):
            seen.append(name)
            return original(name, *args, **kwargs)

        surroundings.set(builtins, "__import__", recording)
        module, error = execute(surroundings.spec)
        surroundings.set(builtins, "__import__", original)
        outcome = observe(module, error, surroundings.dependencies)
    return Bypassed(outcome, module.ParamValue, seen)


@dataclass(frozen=True)
class Kept:
    outcome: Outcome
    # sys.modules still holds what was registered before.
    kept: bool


def keeps_what_is_registered(environment: Environment) -> Kept:
    """An attempt with an object registered under the module's name before
    (environment.entry), and a dependency broken meanwhile."""
    assert environment.entry in (Entry.OBJECT_BEFORE, Entry.MODULE_BEFORE)
    with environment.applied() as surroundings:
        module, error = execute(surroundings.spec)
        outcome = observe(module, error, surroundings.dependencies)
        return Kept(outcome, sys.modules[MODULE] is surroundings.entry)


class RefusingModule(types.ModuleType):
    """A module whose __builtins__ cannot be set."""

    def __setattr__(self, attribute, value):
        if attribute == "__builtins__":
            raise RuntimeError("no __builtins__ here")
        types.ModuleType.__setattr__(self, attribute, value)


def refuse_builtins(module: types.ModuleType) -> None:
    # The class is changed after creation, as a caller of the loader may.
    module.__class__ = RefusingModule


def refusing_builtins() -> Outcome:
    dependencies = fakes()
    outcome = execute_observed(spec_for(), dependencies, prepare=refuse_builtins)
    return replace(outcome, after=after(None, dependencies))
