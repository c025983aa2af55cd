"""Helpers for the snippets that the tests run in fresh interpreters; pytest
itself takes only the constants from here."""

from __future__ import annotations

import builtins
import importlib
import importlib.machinery
import importlib.util
import sys
import types
from typing import ClassVar

MODULE = "quillmere.core.qmr_vlsir"
SOURCE_FILE = "src/quillmere/core/qmr_vlsir"
FUNCTION = "init quillmere.core.qmr_vlsir"
CIRCUIT_NAMES = [
    "Connection",
    "ConnectionTarget",
    "Instance",
    "Module",
    "Package",
    "Port",
    "Signal",
]
UTILS_NAMES = ["Param", "ParamValue", "Reference"]
ALL_NAMES = CIRCUIT_NAMES + UTILS_NAMES + ["netlist"]
DEPENDENCIES = ("vlsir.circuit_pb2", "vlsir.utils_pb2", "vlsirtools")
NAMES_OF = dict(zip(DEPENDENCIES, [CIRCUIT_NAMES, UTILS_NAMES, ["netlist"]], strict=True))
ZLIB_MESSAGE = (
    "Failed to import 'zlib.decompress' - cannot initialise module strings. "
    "String compression was configured with the C macro 'QMR_COMPRESS_STRINGS=1'."
)
# The order in which the module's create step reads the spec.
COPY_ORDER = ["name", "loader", "origin", "parent", "submodule_search_locations"]
# Enough allocations to outlast any window: a failure still pending after the
# module's creation and execution lands in here.
PROBE_ROUNDS = 20_000


def installed_path() -> str:
    return importlib.util.find_spec(MODULE).origin


def spec_for(path: str | None = None, name: str = MODULE):
    path = path or installed_path()
    loader = importlib.machinery.ExtensionFileLoader(name, path)
    return importlib.util.spec_from_file_location(name, path, loader=loader)


def load(path: str | None = None, name: str = MODULE):
    """Creates and executes the module from its file, as the importer does."""
    spec = spec_for(path, name)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def module_entries(error: BaseException) -> list[list]:
    """The traceback entries that name the module's initialisation."""
    entries = []
    tb = error.__traceback__
    while tb is not None:
        code = tb.tb_frame.f_code
        if code.co_name == FUNCTION:
            entries.append([code.co_filename, code.co_name, tb.tb_lineno])
        tb = tb.tb_next
    return entries


def describe(error: BaseException) -> dict:
    return {
        "type": type(error).__name__,
        "message": str(error),
        "entries": module_entries(error),
    }


def bound_names(module) -> list[str]:
    namespace = {} if module is None else vars(module)
    return [n for n in [*ALL_NAMES, "__all__", "__test__"] if n in namespace]


def fake_module(name: str, **attributes) -> types.ModuleType:
    module = types.ModuleType(name)
    module.__dict__.update(attributes)
    return module


def install_fake_dependencies(circuit=CIRCUIT_NAMES, utils=UTILS_NAMES, tools=("netlist",)):
    """Puts small stand-ins for vlsir and vlsirtools into sys.modules.

    Each attribute is a fresh object, so tests can check which object got
    bound."""
    vlsir = fake_module("vlsir")
    vlsir.__path__ = []
    circuit_pb2 = fake_module("vlsir.circuit_pb2", **{n: object() for n in circuit})
    utils_pb2 = fake_module("vlsir.utils_pb2", **{n: object() for n in utils})
    vlsirtools = fake_module("vlsirtools", **{n: object() for n in tools})
    vlsir.circuit_pb2 = circuit_pb2
    vlsir.utils_pb2 = utils_pb2
    sys.modules.update(
        {
            "vlsir": vlsir,
            "vlsir.circuit_pb2": circuit_pb2,
            "vlsir.utils_pb2": utils_pb2,
            "vlsirtools": vlsirtools,
        }
    )
    return circuit_pb2, utils_pb2, vlsirtools


def fakes() -> dict:
    """Fresh fake dependencies, registered; returns them by name."""
    return dict(zip(DEPENDENCIES, install_fake_dependencies(), strict=True))


def execute_into(into: list, spec, prepare=None) -> None:
    """Creates the module from spec into into[0] and executes it, as the
    importer does, with prepare(module) in between; the error goes to
    into[1]. Allocates nothing of its own: it may run while allocations
    fail."""
    try:
        into[0] = importlib.util.module_from_spec(spec)
        if prepare is not None:
            prepare(into[0])
        spec.loader.exec_module(into[0])
    except BaseException as error:
        into[1] = error


def execute(spec, prepare=None):
    """Returns the module (None when the creation failed) and the error
    (None on success) of execute_into."""
    into = [None, None]
    execute_into(into, spec, prepare)
    return into[0], into[1]


def attempt(spec) -> dict:
    """execute(spec), dropping a failed module from sys.modules as the
    importer would."""
    module, error = execute(spec)
    if error is not None:
        sys.modules.pop(MODULE, None)
        return {"error": describe(error)}
    return {"error": None, "module": module}


def fail_and_report(path: str | None = None, prepare=None, **extra) -> dict:
    """Loads the module expecting failure; reports what the tests compare."""
    module, error = execute(spec_for(path), prepare)
    outcome: dict = {"error": None}
    if error is not None:
        described = describe(error)
        outcome = {"error": described.pop("type"), **described}
    outcome["bound"] = bound_names(module)
    outcome.update(extra)
    return outcome


def check_bound(module, dependencies: dict) -> list[str]:
    """Names of module that are not the very objects of the dependencies."""
    wrong = [
        name
        for dependency, names in NAMES_OF.items()
        for name in names
        if getattr(module, name, None) is not getattr(dependencies[dependency], name)
    ]
    if getattr(module, "__all__", None) != [] or getattr(module, "__test__", None) != {}:
        wrong.append("__all__/__test__")
    return wrong


def plain_import_after(dependencies: dict) -> dict:
    """The ordinary import statement, after an earlier attempt: must work."""
    sys.modules.pop(MODULE, None)
    try:
        module = importlib.import_module(MODULE)
    except BaseException as error:  # reported, and the test fails on it
        return {"ok": False, "error": describe(error)}
    wrong = check_bound(module, dependencies)
    return {"ok": not wrong, "wrong": wrong}


def refcounts_over_rounds(watched: dict, step, rounds=(1, 10, 100)) -> dict:
    """The reference count of each watched object after each batch of
    rounds of step(), less its count before the first."""
    import gc

    gc.collect()
    base = {name: sys.getrefcount(value) for name, value in watched.items()}
    counts: dict[str, list[int]] = {name: [] for name in watched}
    for count in rounds:
        for _ in range(count):
            step()
        gc.collect()
        for name, value in watched.items():
            counts[name].append(sys.getrefcount(value) - base[name])
    return counts


def nomemory_point(mode: str, start: int, preload_zlib: bool, breakage: str) -> dict:
    """Fails allocation number start+1 ("one") or every allocation from it on
    ("all") while the module is created and executed, then reports whether
    the failure was still to come (pending) when the window closed."""
    import _testcapi
    import gc

    dependencies = fakes()
    if breakage == "missing-name":
        del dependencies["vlsir.circuit_pb2"].Signal
    if preload_zlib:
        import zlib  # noqa: F401
    else:
        assert "zlib" not in sys.modules
    spec = importlib.util.find_spec(MODULE)
    # Emptied free lists: the new list and dictionary of __all__ and
    # __test__ come from the allocator, where the walk can make them fail.
    gc.collect()
    into = [None, None]
    _testcapi.set_nomemory(start, start + 1 if mode == "one" else 0)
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
    outcome = {"start": start, "pending": pending, "error": None}
    outcome["bound"] = bound_names(module)
    if caught is not None:
        sys.modules.pop(MODULE, None)
        outcome["error"] = describe(caught)
    else:
        outcome["wrong"] = check_bound(module, dependencies)
    # After a success the same module comes back; after a failure a new one
    # binds whatever is registered then.
    if caught is not None:
        dependencies = fakes()
    del module, caught
    outcome["after"] = plain_import_after(dependencies)
    return outcome


def resident_bytes() -> int:
    # Read without the io stack: its first use alone touches ~190 KiB.
    import os

    descriptor = os.open("/proc/self/statm", os.O_RDONLY)
    try:
        fields = os.read(descriptor, 200).split()
    finally:
        os.close(descriptor)
    return int(fields[1]) * os.sysconf("SC_PAGE_SIZE")


def failed_imports(count: int, warmup: int, use_tracemalloc: bool) -> dict:
    """count failed imports after warmup ones, alternating a dependency that
    is missing and a name that is missing; each starts afresh with a new
    module object. Reports the growth of traced memory or of the RSS."""
    import gc
    import tracemalloc

    dependencies = fakes()
    circuit, tools = dependencies["vlsir.circuit_pb2"], dependencies["vlsirtools"]
    signal = circuit.Signal
    spec = importlib.util.find_spec(MODULE)
    kinds: dict[str, int] = {}

    def one_round(index: int) -> None:
        if index % 2:
            sys.modules["vlsirtools"] = None
            circuit.Signal = signal
        else:
            sys.modules["vlsirtools"] = tools
            del circuit.Signal
        outcome = attempt(spec)
        if outcome["error"] is not None:
            error = outcome["error"]
            kind = f"{error['type']}: {error['message']} @ {error['entries']}"
            kinds[kind] = kinds.get(kind, 0) + 1

    if use_tracemalloc:
        tracemalloc.start()
    for index in range(warmup):
        one_round(index)
    kinds.clear()

    def measure() -> int:
        # A full collection empties the free lists and may hand arenas back,
        # which the next rounds take again: only the traced figure, which
        # counts live blocks alone, is taken after one. The type lookup cache
        # holds on to the attribute names last looked up in each of its 4096
        # slots; when blocks are not reused at once (PYTHONMALLOC=malloc, as
        # under the sanitizers), the texts made for each lookup by name fill
        # new slots, so the cache is emptied first too.
        if use_tracemalloc:
            sys._clear_type_cache()
            gc.collect()
            return tracemalloc.get_traced_memory()[0]
        return resident_bytes()

    before = measure()
    for index in range(count):
        one_round(index)
    after = measure()
    return {"growth": after - before, "before": before, "kinds": kinds}


# Run in a sub-interpreter after a line that binds PATH, the parent's path.
SUBINTERPRETER_IMPORT = """
import sys
sys.path[:0] = PATH
import qmr_probe as c
deps = c.fakes()
import quillmere.core.qmr_vlsir as module
assert not c.check_bound(module, deps), c.check_bound(module, deps)
"""


def import_in_subinterpreter(interpreter=None) -> str | None:
    """Imports the module in a sub-interpreter: a legacy one made and ended by
    _testcapi.run_in_subinterp when interpreter is None, else the given one.
    Returns None on success, else the failure as '<class>: message'."""
    import _testcapi
    import _xxsubinterpreters as interpreters
    import os

    code = f"PATH = {sys.path[:2]!r}\n" + SUBINTERPRETER_IMPORT
    if interpreter is None:
        # The failure comes back on stdout, which the sub-interpreter shares.
        code = (
            "import sys\ntry:\n"
            + "".join(f"    {line}\n" for line in code.splitlines())
            + "except BaseException as e:\n"
            "    sys.stdout.write(f'SUBFAIL {type(e)}: {e}\\n'); sys.stdout.flush()\n"
        )
        read, write = os.pipe()
        saved = os.dup(1)
        os.dup2(write, 1)
        try:
            status = _testcapi.run_in_subinterp(code)
        finally:
            os.dup2(saved, 1)
            os.close(write)
            os.close(saved)
        with open(read) as pipe:
            lines = [line[8:].rstrip("\n") for line in pipe if line.startswith("SUBFAIL ")]
        assert status == 0, status
        return lines[0] if lines else None
    try:
        interpreters.run_string(interpreter, code)
    except interpreters.RunFailedError as error:
        return str(error)
    return None


def module_read_start(reads: list[str]) -> int:
    """Where the module's create step starts among all reads of a spec: the
    one place where its copy order begins."""
    run = COPY_ORDER[:4]
    starts = [i for i in range(len(reads)) if reads[i : i + len(run)] == run]
    assert len(starts) == 1, reads
    return starts[0]


class ScriptedSpec:
    """A spec for _imp.create_dynamic that logs every read of it. Reads
    before number start (the interpreter's own) get what the installed
    module's spec holds; from there on (the module's create step) they are
    answered from values: an exception instance raises, an attribute absent
    from values is missing. Without start every read is answered as the real
    spec would."""

    def __init__(self, values: dict, start: int | None = None):
        real = {
            "name": MODULE,
            "origin": installed_path(),
            "loader": None,
            "parent": MODULE.rpartition(".")[0],
            "submodule_search_locations": None,
        }
        object.__setattr__(self, "_answers", (real, values))
        object.__setattr__(self, "_start", start)
        object.__setattr__(self, "reads", [])

    @property
    def module_reads(self) -> list[str]:
        start = object.__getattribute__(self, "_start")
        return object.__getattribute__(self, "reads")[start:]

    def __getattribute__(self, attribute):
        if attribute in ("reads", "module_reads", "__class__", "__dict__"):
            return object.__getattribute__(self, attribute)
        reads = object.__getattribute__(self, "reads")
        real, values = object.__getattribute__(self, "_answers")
        start = object.__getattribute__(self, "_start")
        reads.append(attribute)
        answers = real if start is None or len(reads) <= start else values
        if attribute not in answers:
            raise AttributeError(attribute)
        value = answers[attribute]
        if isinstance(value, BaseException):
            raise value
        return value


def read_start() -> int:
    """How many reads of a spec the interpreter makes before the module's
    create step reads it, found by one creation (nothing is recorded)."""
    import _imp

    spec = ScriptedSpec({})
    _imp.create_dynamic(spec)
    return module_read_start(spec.reads)


def create(values: dict):
    """Runs only the create step on a spec answering from values."""
    import _imp

    spec = ScriptedSpec(values, read_start())
    try:
        return _imp.create_dynamic(spec), spec.module_reads
    except BaseException as error:
        error.module_reads = spec.module_reads
        raise


class LoggingModule(types.ModuleType):
    """A module that logs every attribute lookup made on it."""

    def __getattribute__(self, attribute):
        types.ModuleType.__getattribute__(self, "_lookups").append(attribute)
        return types.ModuleType.__getattribute__(self, attribute)


def logging_module(module: types.ModuleType) -> list[str]:
    """Turns module into a LoggingModule; returns its lookup log."""
    lookups: list[str] = []
    module.__dict__["_lookups"] = lookups
    module.__class__ = LoggingModule
    return lookups


class RefusingModule(types.ModuleType):
    """A module whose __builtins__ cannot be set."""

    def __setattr__(self, attribute, value):
        if attribute == "__builtins__":
            raise RuntimeError("no __builtins__ here")
        types.ModuleType.__setattr__(self, attribute, value)


def refuse_builtins(module: types.ModuleType) -> None:
    module.__class__ = RefusingModule


def raise_runtime_error(name):
    raise RuntimeError(f"no {name}")


def raise_for_public_names(name):
    """A module-level __getattr__ that fails for public names only, so the
    import system's dunder lookups still see a plain miss."""
    if name.startswith("__"):
        raise AttributeError(name)
    raise RuntimeError(f"no {name}")


class ProvidingFinder:
    """A meta path finder that provides one module; executing it runs
    fill(module), which by default sets the given attributes."""

    def __init__(self, name: str, attributes: dict | None = None):
        self.name, self.attributes = name, attributes or {}

    def find_spec(self, name, path=None, target=None):
        return importlib.util.spec_from_loader(name, self) if name == self.name else None

    def create_module(self, spec):
        return None

    def exec_module(self, module):
        self.fill(module)

    def fill(self, module):
        module.__dict__.update(self.attributes)


class RaisingFinder(ProvidingFinder):
    """Provides a module that raises when it is executed."""

    def fill(self, module):
        raise RuntimeError(f"{self.name} is broken")


class NestingFinder(ProvidingFinder):
    """Provides vlsirtools; executing it imports the module under test, the
    way a dependency that imports its importer would, and records what that
    nested import gave."""

    def __init__(self, how: str):
        super().__init__("vlsirtools", {"netlist": object()})
        self.how, self.seen = how, None

    def fill(self, module):
        nested = importlib.import_module(MODULE) if self.how == "import" else load()
        self.seen = (nested, [name for name in ALL_NAMES if name in vars(nested)])
        super().fill(module)


class Hostile:
    """Stands in sys.modules where a module should be; every lookup fails."""

    def __getattribute__(self, name):
        raise RuntimeError(f"hostile {name}")


class LoggedSpec(importlib.machinery.ModuleSpec):
    """Once armed, logs every attribute read; the read numbered fail_at[0]
    raises an exception of the kind named fail_at[1]."""

    armed: ClassVar[bool] = False
    reads: ClassVar[list[str]] = []
    fail_at: ClassVar[tuple[int, str] | None] = None

    def __getattribute__(self, name):
        cls = type(self)
        if not cls.armed:
            return super().__getattribute__(name)
        cls.reads.append(name)
        if cls.fail_at is not None and len(cls.reads) - 1 == cls.fail_at[0]:
            raise getattr(builtins, cls.fail_at[1])("read " + name)
        return super().__getattribute__(name)


def spec_reads(fail_at: list | None) -> dict:
    """The importer and the module read a logging spec (read number fail_at[0]
    raising); reports the reads, the outcome and a plain import after."""
    deps = fakes()
    real = importlib.util.find_spec(MODULE)
    spec = LoggedSpec(real.name, real.loader, origin=real.origin)
    vars(spec).update(vars(real))
    LoggedSpec.fail_at = None if fail_at is None else (fail_at[0], fail_at[1])
    LoggedSpec.armed = True
    outcome = attempt(spec)
    if outcome["error"] is None:
        module = outcome.pop("module")
        outcome["wrong"] = check_bound(module, deps)
        outcome["file"] = getattr(module, "__file__", None) == real.origin
    after = plain_import_after(deps if outcome["error"] is None else fakes())
    return {"reads": LoggedSpec.reads, "outcome": outcome, "after": after}


def in_hostile_environment(
    setup: str, record_warnings: bool = True, fail_allocation: int | None = None
) -> dict:
    """Runs setup (code) against fresh fakes, attempts the import (with
    allocation number fail_allocation+1 failing, if given), restores
    everything, and imports again in the same process."""
    import _testcapi
    import warnings
    import zlib

    dependencies = fakes()
    zlib_module, real_decompress = zlib, zlib.decompress
    original_import, saved_meta_path = builtins.__import__, list(sys.meta_path)
    spec = importlib.util.find_spec(MODULE)
    namespace = {
        "sys": sys,
        "types": types,
        "zlib": zlib,
        "builtins": builtins,
        "c": sys.modules[__name__],
        "real_decompress": real_decompress,
        "deps": dependencies,
        "circuit": dependencies["vlsir.circuit_pb2"],
        "utils": dependencies["vlsir.utils_pb2"],
        "tools": dependencies["vlsirtools"],
    }
    exec(setup, namespace)
    with warnings.catch_warnings(record=True) as recorded:
        if record_warnings:
            warnings.simplefilter("always")
        into = [None, None]
        if fail_allocation is not None:
            _testcapi.set_nomemory(fail_allocation, fail_allocation + 1)
        try:
            execute_into(into, spec)
        finally:
            if fail_allocation is not None:
                _testcapi.remove_mem_hooks()
    module, caught = into
    builtins.__import__ = original_import
    outcome = {"error": None if caught is None else describe(caught)}
    outcome["registered"] = MODULE in sys.modules
    if caught is None:
        # Bound from what the environment held then.
        dependencies = {d: sys.modules[d] for d in DEPENDENCIES}
        outcome["wrong"] = check_bound(module, dependencies)
    else:
        sys.modules.pop(MODULE, None)
    sys.meta_path[:] = saved_meta_path
    zlib_module.decompress = real_decompress
    sys.modules["zlib"] = zlib_module
    for name in ("vlsir", *DEPENDENCIES):
        sys.modules.pop(name, None)
    if caught is None:
        after = plain_import_after(dependencies)
        after["same"] = sys.modules[MODULE] is module
    else:
        after = plain_import_after(fakes())
    outcome["warnings"] = [str(w.message) for w in recorded]
    outcome["after"] = after
    return outcome
