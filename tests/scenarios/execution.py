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

from qmr_probe import CIRCUIT, CIRCUIT_NAMES, DEPENDENCIES, MODULE, UTILS

from scenarios.environment import Breakage, break_dependency
from scenarios.harness import (
    ProvidingFinder,
    after,
    attempt,
    execute,
    fakes,
    installed_path,
    load,
    observe,
    read_start,
    spec_for,
)
from scenarios.record import Outcome


def binds_the_real_names() -> Outcome:
    """The plain import with the real dependencies, then a reload."""
    import quillmere.core.qmr_vlsir as module

    sources = {d: sys.modules[d] for d in DEPENDENCIES}
    outcome = observe(module, None, sources)
    before = dict(vars(module))
    again = importlib.reload(module)
    # importlib itself re-sets the attributes it derives from the spec
    derived = ("__spec__", "__loader__", "__file__", "__package__")
    outcome.seen = {
        "reload_same_object": again is module,
        "reload_changed": sorted(
            k for k in before if vars(module)[k] is not before[k] and k not in derived
        ),
    }
    return outcome


def runs_the_example() -> Outcome:
    out = io.StringIO()
    sys.stdout, saved = out, sys.stdout
    try:
        runpy.run_path("../examples/divider.py", run_name="__main__")
    finally:
        sys.stdout = saved
    return Outcome(seen={"output": out.getvalue()})


def retries() -> Outcome:
    """Three failed attempts (a name missing), then one with it back."""
    circuit = fakes()[CIRCUIT.module]
    signal = circuit.Signal
    del circuit.Signal
    first = None
    same, lines, modules, left = [], [], [], []
    for _ in range(3):
        module, error = execute(spec_for())
        modules.append(module)
        assert isinstance(error, ImportError), error
        tb = error.__traceback__
        assert tb is not None
        while tb.tb_next:
            tb = tb.tb_next
        code = tb.tb_frame.f_code
        if first is None:
            first = weakref.ref(code)
        same.append(code is first())
        lines.append(code.co_firstlineno)
        left.append(MODULE in sys.modules)
        # Only the module's cache may keep the code object alive for the
        # next attempt: one it does not own would be freed here.
        del error, tb, code
        gc.collect()
    vars(circuit)["Signal"] = signal
    final = load()
    return Outcome(
        seen={
            "modules_distinct": len({id(m) for m in [*modules, final]}) == 4,
            "same_code": same,
            "lines": lines,
            "final_bound": vars(final)["Signal"] is signal,
            "recreated_is_recorded": load() is final,
            "left_registered": left,
        }
    )


def creation_after_execution() -> Outcome:
    import _imp

    from scenarios.harness import LoggingSpec

    fakes()
    start = read_start()
    first = load()
    # the spec is not read by the module: it would find nothing
    spec = LoggingSpec({}, start)
    other = _imp.create_dynamic(spec)
    return Outcome(seen={"recorded": other is first, "module_reads": spec.module_reads})


class LoggingModule(types.ModuleType):
    """A module that logs every attribute lookup made on it."""

    def __getattribute__(self, attribute):
        types.ModuleType.__getattribute__(self, "_lookups").append(attribute)
        return types.ModuleType.__getattribute__(self, attribute)


def fast_path(missing: str) -> Outcome:
    """The lookups on the first statement's module, with missing (if any)
    taken away."""
    dependencies = fakes()
    circuit = dependencies[CIRCUIT.module]
    if missing:
        break_dependency(Breakage(CIRCUIT.module, "missing-name", missing), dependencies)
    lookups: list[str] = []
    circuit.__dict__["_lookups"] = lookups
    circuit.__class__ = LoggingModule
    outcome = attempt(spec_for(), dependencies)
    keep = {*CIRCUIT_NAMES, "__spec__", "__path__"}
    outcome.seen = {"lookups": [n for n in lookups if n in keep]}
    return outcome


def bypasses_dunder_import() -> Outcome:
    """A dependency found by the full import, with __import__ replaced by one
    that records its calls."""
    dependencies = fakes()
    spec = spec_for()
    del sys.modules[UTILS.module]
    provided = {n: n + " from the finder" for n in UTILS.names}
    sys.meta_path.insert(0, ProvidingFinder(UTILS.module, provided))
    seen, original = [], builtins.__import__

    def recording(name, *args, **kwargs):
        seen.append(name)
        return original(name, *args, **kwargs)

    builtins.__import__ = recording
    try:
        module, error = execute(spec)
    finally:
        builtins.__import__ = original
    outcome = observe(module, error, dependencies)
    outcome.seen = {"ParamValue": module.ParamValue, "imported": seen}
    return outcome


@dataclass(frozen=True)
class Held:
    """What is registered under the module's name before the attempt, and a
    dependency broken meanwhile."""

    placeholder: str
    breakage: Breakage | None = None

    @classmethod
    def from_json(cls, data: dict) -> Held:
        breakage = data["breakage"]
        return cls(data["placeholder"], None if breakage is None else Breakage(**breakage))


def keeps_what_is_registered(case: Held) -> Outcome:
    dependencies = fakes()
    if case.breakage is not None:
        break_dependency(case.breakage, dependencies)
    path = installed_path()
    held = object() if case.placeholder == "object" else types.ModuleType("held")
    sys.modules[MODULE] = held  # type: ignore[assignment]
    module, error = execute(spec_for(path))
    outcome = observe(module, error, dependencies)
    outcome.seen = {"kept": sys.modules[MODULE] is held}
    return outcome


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
    outcome = attempt(spec_for(), dependencies, prepare=refuse_builtins)
    outcome.after = after(None, dependencies)
    return outcome
