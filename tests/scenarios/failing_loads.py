"""Loads that fail, or meet a hostile host, while another import, a hostile
sys.modules key or Python code run inside the failing load: what the
importer gets, what sys.modules holds and what a later plain import gets."""

from __future__ import annotations

import gc
import importlib
import sys
import threading
import types
import zlib
from dataclasses import dataclass

from qmr_probe import CIRCUIT, FUNCTION, MODULE, TOOLS, cannot_import, module_entries

from scenarios.allocation import still_to_come
from scenarios.failures import Colliding, raised
from scenarios.harness import (
    ProvidingFinder,
    after,
    described,
    execute,
    execute_into,
    fakes,
    spec_for,
    wrong_names,
)
from scenarios.leaks import refcounts_over_rounds
from scenarios.record import Outcome

ALIAS = "alias.qmr_vlsir"


def with_context(error: BaseException | None, outcome: Outcome) -> Outcome:
    """Adds what the error carries as its context, as [type, message, entries]."""
    context = None if error is None else error.__context__
    outcome.seen["context"] = (
        None if context is None else [type(context).__name__, str(context), module_entries(context)]
    )
    return outcome


def entry_of(module: object) -> str:
    """What sys.modules holds under the full name, seen from module."""
    entry = sys.modules.get(MODULE)
    if entry is None:
        return "nothing"
    return "the failed module" if entry is module else repr(entry)


# ---- an import of the full name while a load by hand runs ------------------


class ImportingZlibFinder(ProvidingFinder):
    """Provides zlib; executing it runs an import of the full name first."""

    def __init__(self, window):
        super().__init__("zlib", {"decompress": zlib.decompress})
        self.window = window

    def fill(self, module):
        self.window()
        super().fill(module)


@dataclass(frozen=True)
class Window:
    """A load by hand under load_name, and where the plain import runs."""

    load_name: str
    where: str


def import_in_window(case: Window) -> Outcome:
    """A load by hand (under load_name) whose vlsirtools is broken; inside
    the step that gets the module's texts, before it registers, the full
    name is imported: nested in the same thread or from another thread,
    which the first waits for (the decompression lets it run)."""
    dependencies = fakes()
    sys.modules[TOOLS.module] = None  # type: ignore[assignment]
    seen: list = []

    def plain_import():
        try:
            seen.append(importlib.import_module(MODULE))
        except BaseException as error:  # reported
            seen.append(error)

    def window():
        if seen:
            return
        if case.where == "other-thread":
            thread = threading.Thread(target=plain_import)
            thread.start()
            thread.join()
        else:
            plain_import()

    real_decompress = zlib.decompress

    def decompress(data):
        window()
        return real_decompress(data)

    if case.where == "nested-in-zlib-import":
        del sys.modules["zlib"]
        sys.meta_path.insert(0, ImportingZlibFinder(window))
    else:
        zlib.decompress = decompress  # type: ignore[assignment]
    module, error = execute(spec_for(name=case.load_name))
    zlib.decompress = real_decompress
    (got,) = seen
    outcome = with_context(error, described(error))
    outcome.seen["window"] = "the module being executed" if got is module else repr(got)
    outcome.seen["left"] = entry_of(module)
    sys.meta_path[:] = [f for f in sys.meta_path if not isinstance(f, ImportingZlibFinder)]
    sys.modules["zlib"] = zlib
    sys.modules[TOOLS.module] = dependencies[TOOLS.module]
    del error, got
    outcome.after = after(module, dependencies)
    return outcome


# ---- a hostile key of sys.modules ------------------------------------------


@dataclass(frozen=True)
class CollidingKey:
    """A key of sys.modules with the hash of the full name, armed from the
    start (its first comparison is the registration's lookup) or when Signal
    is found missing (its comparisons are then the clean-up's); answers, in
    turn: None compares unequal, quietly; the name of a builtin exception
    raises it."""

    armed_at: str
    answers: tuple[str | None, ...]

    @classmethod
    def from_json(cls, data: dict) -> CollidingKey:
        return cls(data["armed_at"], tuple(data["answers"]))


def fail_with_a_colliding_key(case: CollidingKey) -> Outcome:
    """A load by hand that fails at line 5 (Signal missing) with a colliding
    key in sys.modules."""
    dependencies = fakes()
    circuit = dependencies[CIRCUIT.module]
    signal = vars(circuit).pop("Signal")
    answers = [None if a is None else raised(a, "compared") for a in case.answers]
    key = Colliding(MODULE, answers, armed=False)
    sys.modules[key] = None  # type: ignore[index, assignment]

    def serve(name):
        if name == "Signal" and case.armed_at == "statement":
            key.armed = True
        raise AttributeError(name)

    circuit.__getattr__ = serve  # type: ignore[method-assign]
    spec = spec_for()
    key.armed = case.armed_at == "start"
    module, error = execute(spec)
    key.armed = False
    outcome = with_context(error, described(error))
    outcome.same_error = error is key.raised
    outcome.seen["left"] = entry_of(module)
    del sys.modules[key]  # type: ignore[arg-type]
    if outcome.seen["left"] == "the failed module":
        # The entry stayed: a plain import is handed it, as importlib's own
        # clean-up would leave it.
        outcome.seen["stayed"] = importlib.import_module(MODULE) is module
        del sys.modules[MODULE]
    del circuit.__getattr__
    vars(circuit)["Signal"] = signal
    del error
    outcome.after = after(module, dependencies)
    return outcome


# ---- references over repeated failures -------------------------------------


def references_over_failures(clean_up: str) -> Outcome:
    """Failures at line 5 (Signal missing), round after round, with the
    clean-up quiet or meeting a key whose comparison raises KeyboardInterrupt
    (the statement's ImportError then rides on it as its context). Counts
    what each round might keep: the namespace's objects through a kept
    traceback, builtins, the dependency."""
    import builtins

    dependencies = fakes()
    circuit = dependencies[CIRCUIT.module]
    del vars(circuit)["Signal"]
    spec = spec_for()
    key = Colliding(MODULE, [], armed=False)
    sys.modules[key] = None  # type: ignore[index, assignment]

    def serve(name):
        if name == "Signal" and clean_up == "interrupted":
            key.answers[:] = [KeyboardInterrupt("compared")]
            key.armed = True
        raise AttributeError(name)

    circuit.__getattr__ = serve  # type: ignore[method-assign]

    def fail() -> None:
        _, error = execute(spec)
        key.armed = False
        kind = type(error).__name__
        assert kind == ("KeyboardInterrupt" if clean_up == "interrupted" else "ImportError"), error
        sys.modules.pop(MODULE, None)

    fail()  # the state's own references and the line's code object are made once
    watched = {"bound": vars(circuit)["Connection"], "builtins": builtins, "imported": circuit}
    return Outcome(seen={"counts": refcounts_over_rounds(watched, fail)})


def key_after_a_load_by_hand(load_name: str) -> Outcome:
    """After a successful load by hand: what holds the key of the module's
    sys.modules entry, besides sys.modules."""
    dependencies = fakes()
    module, error = execute(spec_for(name=load_name))
    assert error is None, error
    (key,) = [k for k in sys.modules if k == MODULE]
    outcome = Outcome(
        wrong=wrong_names(module, dependencies),
        seen={
            "registered": {name: sys.modules.get(name) is module for name in (MODULE, load_name)}
        },
    )
    del sys.modules[MODULE]
    # This function's local and the call's argument.
    outcome.seen["key_held_elsewhere"] = sys.getrefcount(key) - 2
    return outcome


# ---- Python code run while the statement's exception is set aside ----------


@dataclass(frozen=True)
class SetAside:
    """Line 5 fails (statement "missing": the module's ImportError; or
    "interrupt": a KeyboardInterrupt raised by the lookup). A function
    watcher runs once, as the frame of the module's traceback entry is made,
    while the exception is set aside: it sets a foreign traceback on it
    ("foreign-traceback"), or fails allocation number allocation+1 after it
    returns ("fail-allocation": the frame's, the entry's, then the
    interpreter's own as the error leaves the module)."""

    statement: str
    watcher: str
    allocation: int | None = None


def exception_set_aside(case: SetAside) -> Outcome:
    import _testcapi  # type: ignore[import-not-found]

    dependencies = fakes()
    circuit = dependencies[CIRCUIT.module]
    signal = vars(circuit).pop("Signal")
    interrupt = KeyboardInterrupt("statement")
    held: list = []
    try:
        raise RuntimeError("foreign")
    except RuntimeError as foreign_error:
        foreign = foreign_error.__traceback__

    def serve(name):
        if name == "Signal" and case.statement == "interrupt":
            held.append(interrupt)
            raise interrupt
        raise AttributeError(name)

    def on_function(event, function, new_value):
        if event != _testcapi.PYFUNC_EVENT_CREATE or function.__code__.co_name != FUNCTION:
            return
        # Once: _testcapi calls a watcher even with an exception pending (as
        # the frame is released) and that call loses the exception.
        _testcapi.clear_func_watcher(watcher_id)
        if not held:
            held.extend(
                o
                for o in gc.get_objects()
                if isinstance(o, ImportError) and str(o) == cannot_import("Signal")
            )
        if case.watcher == "foreign-traceback":
            held[0].__traceback__ = foreign
        else:
            _testcapi.set_nomemory(case.allocation, case.allocation + 1)

    circuit.__getattr__ = serve  # type: ignore[method-assign]
    spec = spec_for()
    watcher_id = _testcapi.add_func_watcher(on_function)
    into: list = [None, None]
    execute_into(into, spec)
    _testcapi.remove_mem_hooks()
    module, error = into
    (exception,) = held
    frames = []
    tb = exception.__traceback__
    while tb is not None:
        frames.append(tb.tb_frame.f_code.co_name)
        tb = tb.tb_next
    outcome = with_context(error, described(error, exception))
    outcome.seen["statement_entries"] = module_entries(exception)
    outcome.seen["frames_after_entry"] = (
        frames[frames.index(FUNCTION) + 1 :] if FUNCTION in frames else None
    )
    outcome.seen["left"] = entry_of(module)
    del circuit.__getattr__
    vars(circuit)["Signal"] = signal
    del error, into, exception
    outcome.after = after(module, dependencies)
    return outcome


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


def fail_allocation_after_decompress_lookup(allocation: int) -> Outcome:
    """Fails one allocation after the module has looked zlib.decompress up:
    the memory view over its stream, then the decompression itself."""
    import _testcapi  # type: ignore[import-not-found]

    dependencies = fakes()
    sys.modules["zlib"] = ArmingZlib(allocation)
    into: list = [None, None]
    execute_into(into, spec_for())
    pending = still_to_come()
    _testcapi.remove_mem_hooks()
    sys.modules["zlib"] = zlib
    module, error = into
    outcome = with_context(error, described(error))
    outcome.seen.update(pending=pending, left=entry_of(module))
    del error, into
    outcome.after = after(module, dependencies)
    return outcome
