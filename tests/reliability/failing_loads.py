"""Scenarios of loads that fail or meet a hostile host. Each runs in a fresh
interpreter, started by name (run), and returns a plain record of what the
importer got, what sys.modules holds and what a later plain import gets."""

from __future__ import annotations

import builtins
import gc
import importlib
import sys
import threading
import types
import zlib

import qmr_probe as p

ALIAS = "alias.qmr_vlsir"
# The one text of the snippet that runs a scenario: the scenario's name and
# arguments come as params.
RUN = "from reliability import failing_loads as s\nreport(s.run(*params))\n"


def run(name: str, *arguments):
    return globals()[name](*arguments)


def describe(error: BaseException | None) -> dict | None:
    """describe, with what the error carries as its context."""
    if error is None:
        return None
    context = error.__context__
    return {**p.describe(error), "context": None if context is None else p.describe(context)}


def entry_of(module) -> str:
    """What sys.modules holds under the full name, seen from module."""
    entry = sys.modules.get(p.MODULE)
    if entry is None:
        return "nothing"
    return "the failed module" if entry is module else repr(entry)


def later_import(dependencies: dict, failed) -> dict:
    """A plain import once the surroundings are sound again."""
    try:
        module = importlib.import_module(p.MODULE)
    except BaseException as error:  # reported: the test fails on it
        return {"error": p.describe(error)}
    return {"new": module is not failed, "wrong": p.check_bound(module, dependencies)}


def spec_named(name: str):
    return p.spec_for(name=name)


# ---- an import of the full name while a load by hand runs ------------------


class ImportingZlibFinder(p.ProvidingFinder):
    """Provides zlib; executing it runs an import of the full name first."""

    def __init__(self, window):
        super().__init__("zlib", {"decompress": zlib.decompress})
        self.window = window

    def fill(self, module):
        self.window()
        super().fill(module)


def import_in_window(load_name: str, where: str) -> dict:
    """A load by hand (under load_name) whose vlsirtools is broken; inside
    the step that gets the module's texts, before it registers, the full
    name is imported: nested in the same thread or from another thread,
    which the first waits for (the decompression lets it run)."""
    dependencies = p.fakes()
    sys.modules[p.TOOLS.module] = None
    seen: list = []

    def plain_import():
        try:
            seen.append(importlib.import_module(p.MODULE))
        except BaseException as error:  # reported
            seen.append(error)

    def window():
        if seen:
            return
        if where == "other-thread":
            thread = threading.Thread(target=plain_import)
            thread.start()
            thread.join()
        else:
            plain_import()

    real_decompress = zlib.decompress

    def decompress(data):
        window()
        return real_decompress(data)

    if where == "nested-in-zlib-import":
        del sys.modules["zlib"]
        sys.meta_path.insert(0, ImportingZlibFinder(window))
    else:
        zlib.decompress = decompress
    module, error = p.execute(spec_named(load_name))
    zlib.decompress = real_decompress
    (got,) = seen
    record = {
        "error": describe(error),
        "window": "the module being executed" if got is module else repr(got),
        "left": entry_of(module),
    }
    sys.meta_path[:] = [f for f in sys.meta_path if not isinstance(f, ImportingZlibFinder)]
    sys.modules["zlib"] = zlib
    sys.modules[p.TOOLS.module] = dependencies[p.TOOLS.module]
    record["after"] = later_import(dependencies, module)
    return record


# ---- a hostile key of sys.modules ------------------------------------------


class CollidingKey:
    """A key of sys.modules with the hash of the full name. Once armed, its
    comparisons answer in turn from answers: None compares unequal, quietly;
    the name of a builtin exception raises it (the last one raised is kept
    in raised). Unarmed, or past its answers, it compares unequal."""

    def __init__(self, answers: list[str | None]):
        self.answers, self.armed, self.raised = answers, False, None

    def __hash__(self):
        return hash(p.MODULE)

    def __eq__(self, other):
        if self.armed and self.answers:
            answer = self.answers.pop(0)
            if answer is not None:
                self.raised = getattr(builtins, answer)("compared")
                raise self.raised
        return NotImplemented


def fail_with_a_colliding_key(armed_at: str, answers: list[str | None]) -> dict:
    """A load by hand that fails at line 5 (Signal missing) with a colliding
    key in sys.modules, armed from the start (its first comparison is the
    registration's lookup) or when Signal is found missing (its comparisons
    are then the clean-up's)."""
    dependencies = p.fakes()
    circuit = dependencies[p.CIRCUIT.module]
    signal = circuit.Signal
    del circuit.Signal
    key = CollidingKey(answers)
    sys.modules[key] = None

    def serve(name):
        if name == "Signal" and armed_at == "statement":
            key.armed = True
        raise AttributeError(name)

    circuit.__getattr__ = serve
    spec = p.spec_for()
    key.armed = armed_at == "start"
    module, error = p.execute(spec)
    key.armed = False
    record = {
        "error": describe(error),
        "same": error is key.raised,
        "left": entry_of(module),
    }
    del sys.modules[key]
    if record["left"] == "the failed module":
        # The entry stayed: a plain import is handed it, as importlib's own
        # clean-up would leave it.
        record["stayed"] = importlib.import_module(p.MODULE) is module
        del sys.modules[p.MODULE]
    del circuit.__getattr__
    circuit.Signal = signal
    record["after"] = later_import(dependencies, module)
    return record


# ---- references over repeated failures -------------------------------------


def references_over_failures(clean_up: str) -> dict:
    """Failures at line 5 (Signal missing), round after round, with the
    clean-up quiet or meeting a key whose comparison raises KeyboardInterrupt
    (the statement's ImportError then rides on it as its context). Counts
    what each round might keep: the namespace's objects through a kept
    traceback, builtins, the dependency."""
    dependencies = p.fakes()
    circuit = dependencies[p.CIRCUIT.module]
    del circuit.Signal
    spec = p.spec_for()
    key = CollidingKey([])
    sys.modules[key] = None

    def serve(name):
        if name == "Signal" and clean_up == "interrupted":
            key.answers[:] = ["KeyboardInterrupt"]
            key.armed = True
        raise AttributeError(name)

    circuit.__getattr__ = serve

    def fail():
        _, error = p.execute(spec)
        key.armed = False
        kind = type(error).__name__
        assert kind == ("KeyboardInterrupt" if clean_up == "interrupted" else "ImportError"), error
        sys.modules.pop(p.MODULE, None)

    fail()  # the state's own references and the line's code object are made once
    return p.refcounts_over_rounds(
        {"bound": circuit.Connection, "builtins": builtins, "imported": circuit}, fail
    )


def key_after_a_load_by_hand(load_name: str) -> dict:
    """After a successful load by hand: what holds the key of the module's
    sys.modules entry, besides sys.modules."""
    dependencies = p.fakes()
    module, error = p.execute(spec_named(load_name))
    assert error is None, error
    (key,) = [k for k in sys.modules if k == p.MODULE]
    record = {
        "registered": {name: sys.modules.get(name) is module for name in (p.MODULE, load_name)},
        "wrong": p.check_bound(module, dependencies),
    }
    del sys.modules[p.MODULE]
    # This function's local and the call's argument.
    record["key_held_elsewhere"] = sys.getrefcount(key) - 2
    return record


# ---- Python code run while the statement's exception is set aside ----------


def exception_set_aside(statement: str, watcher: str, allocation: int | None) -> dict:
    """A load by hand whose line 5 fails (Signal missing: the module's
    ImportError, or a KeyboardInterrupt raised by the lookup). A function
    watcher runs once, as the frame of the module's traceback entry is made,
    while the exception is set aside: it sets a foreign traceback on it
    ("foreign-traceback"), or fails allocation number allocation+1 after it
    returns ("fail-allocation": the frame's, the entry's, then the
    interpreter's own as the error leaves the module)."""
    import _testcapi

    dependencies = p.fakes()
    circuit = dependencies[p.CIRCUIT.module]
    signal = circuit.Signal
    del circuit.Signal
    raised = KeyboardInterrupt("statement")
    held: list = []
    try:
        raise RuntimeError("foreign")
    except RuntimeError as error:
        foreign = error.__traceback__

    def serve(name):
        if name == "Signal" and statement == "interrupt":
            held.append(raised)
            raise raised
        raise AttributeError(name)

    def on_function(event, function, new_value):
        if event != _testcapi.PYFUNC_EVENT_CREATE or function.__code__.co_name != p.FUNCTION:
            return
        # Once: _testcapi calls a watcher even with an exception pending (as
        # the frame is released) and that call loses the exception.
        _testcapi.clear_func_watcher(watcher_id)
        if not held:
            held.extend(
                o
                for o in gc.get_objects()
                if isinstance(o, ImportError) and str(o) == p.cannot_import("Signal")
            )
        if watcher == "foreign-traceback":
            held[0].__traceback__ = foreign
        else:
            _testcapi.set_nomemory(allocation, allocation + 1)

    circuit.__getattr__ = serve
    spec = p.spec_for()
    watcher_id = _testcapi.add_func_watcher(on_function)
    into = [None, None]
    p.execute_into(into, spec)
    _testcapi.remove_mem_hooks()
    module, error = into
    (exception,) = held
    frames = []
    tb = exception.__traceback__
    while tb is not None:
        frames.append(tb.tb_frame.f_code.co_name)
        tb = tb.tb_next
    record = {
        "got_the_statements_exception": error is exception,
        "error": describe(error),
        "statement_entries": p.module_entries(exception),
        "frames_after_entry": frames[frames.index(p.FUNCTION) + 1 :]
        if p.FUNCTION in frames
        else None,
        "left": entry_of(module),
    }
    del circuit.__getattr__
    circuit.Signal = signal
    record["after"] = later_import(dependencies, module)
    return record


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
        import _testcapi

        allocation = vars(self)["_allocation"]
        _testcapi.set_nomemory(allocation, allocation + 1)
        return zlib.decompress


def fail_allocation_after_decompress_lookup(allocation: int) -> dict:
    """Fails one allocation after the module has looked zlib.decompress up:
    the memory view over its stream, then the decompression itself."""
    import _testcapi

    dependencies = p.fakes()
    sys.modules["zlib"] = ArmingZlib(allocation)
    into = [None, None]
    p.execute_into(into, p.spec_for())
    try:
        for _ in range(p.PROBE_ROUNDS):
            bytearray(8)
    except MemoryError:
        pending = True
    else:
        pending = False
    _testcapi.remove_mem_hooks()
    sys.modules["zlib"] = zlib
    module, error = into
    record = {"error": describe(error), "pending": pending, "left": entry_of(module)}
    record["after"] = later_import(dependencies, module)
    return record


# ---- one allocation failing, with marks of how far the execution got -------

# The marks, in the order the execution passes them: the module made (the
# create step done), its __builtins__ set, zlib.decompress looked up, the
# texts decompressed. Set without allocating: a mark never moves a point.
MARKS = ("created", "builtins set", "decompress looked up", "decompressed")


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
    texts = zlib.decompress(data)
    REACHED[3] = True
    return texts


REACHED = [False] * len(MARKS)


def mark_created(module) -> None:
    module.__class__ = MarkingModule
    REACHED[0] = True


def marked_allocation_point(start: int, breakage: str) -> dict:
    """Fails allocation number start+1 alone while the module is created and
    executed (Signal missing, for breakage "missing-name"); reports the
    marks passed, what was bound, the outcome, whether the failure was still
    to come when the window closed (pending), and a later plain import."""
    import _testcapi

    dependencies = p.fakes()
    circuit = dependencies[p.CIRCUIT.module]
    signal = circuit.Signal
    if breakage == "missing-name":
        del circuit.Signal
    sys.modules["zlib"] = MarkingZlib("zlib")
    spec = p.spec_for()
    # The namespace's first stores come from the allocator, where the walk
    # can make them fail.
    gc.collect()
    into = [None, None]
    _testcapi.set_nomemory(start, start + 1)
    p.execute_into(into, spec, mark_created)
    try:
        for _ in range(p.PROBE_ROUNDS):
            bytearray(8)
    except MemoryError:
        pending = True
    else:
        pending = False
    _testcapi.remove_mem_hooks()
    module, error = into
    record = {
        "start": start,
        "pending": pending,
        "reached": [mark for mark, reached in zip(MARKS, REACHED, strict=True) if reached],
        "bound": p.bound_names(module),
        "error": None if error is None else p.describe(error),
        "wrong": p.check_bound(module, dependencies) if error is None else None,
    }
    sys.modules["zlib"] = zlib
    circuit.Signal = signal
    if error is not None:
        sys.modules.pop(p.MODULE, None)
        module = None
    else:
        del sys.modules[p.MODULE]
    del error
    record["after"] = later_import(dependencies, module)
    return record
