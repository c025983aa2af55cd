"""The helpers of the snippets of tests/reliability/test_failure_reporting.py,
test_allocation_failures.py, test_property_based.py, test_leaks.py and
tests/test_string_table.py, as they were before the scenarios package: kept
until those files run scenarios, then deleted."""

from __future__ import annotations

import builtins
import importlib
import importlib.machinery
import importlib.util
import sys
import types

from qmr_probe import (
    ALL_NAMES,
    BOUND_NAMES,
    CIRCUIT,
    COPY_ORDER,
    DEPENDENCIES,
    MODULE,
    NAMES_OF,
    STATEMENTS,
    TOOLS,
    UTILS,
    Statement,
    cannot_import,
    entries,
    halted,
    module_entries,
)


def error(kind: str, message: str, line: int | None = None) -> dict:
    """An outcome as describe reports it."""
    return {"type": kind, "message": message, "entries": entries(line)}


# Enough allocations to outlast any window: a failure still pending after the
# module's creation and execution lands in here.
PROBE_ROUNDS = 20_000


def installed_path() -> str:
    return importlib.util.find_spec(MODULE).origin


def spec_for(path: str | None = None, name: str = MODULE):
    path = path or installed_path()
    loader = importlib.machinery.ExtensionFileLoader(name, path)
    return importlib.util.spec_from_file_location(name, path, loader=loader)


def describe(error: BaseException) -> dict:
    return {
        "type": type(error).__name__,
        "message": str(error),
        "entries": module_entries(error),
    }


def bound_names(module) -> list[str]:
    namespace = {} if module is None else vars(module)
    return [n for n in BOUND_NAMES if n in namespace]


def fake_module(name: str, **attributes) -> types.ModuleType:
    module = types.ModuleType(name)
    module.__dict__.update(attributes)
    return module


def fakes() -> dict[str, types.ModuleType]:
    """Puts small stand-ins for vlsir and vlsirtools into sys.modules and
    returns them by module name.

    Each attribute is a fresh object, so tests can check which object got
    bound."""
    vlsir = fake_module("vlsir")
    vlsir.__path__ = []
    made = {s.module: fake_module(s.module, **{n: object() for n in s.names}) for s in STATEMENTS}
    for name, module in made.items():
        package, _, child = name.rpartition(".")
        if package == vlsir.__name__:
            setattr(vlsir, child, module)
    sys.modules.update({"vlsir": vlsir, **made})
    return made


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


def load(path: str | None = None, name: str = MODULE):
    """Creates and executes the module from its file, as the importer does;
    raises what the execution raised."""
    module, error = execute(spec_for(path, name))
    if error is not None:
        raise error
    return module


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
    setup, *_ = break_dependency(breakage, CIRCUIT, CIRCUIT.names[-1])
    if setup:  # imports zlib: only the walks with zlib loaded break a dependency
        break_environment(setup, dependencies)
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


def failure_kind(error: dict) -> str:
    """One line for an outcome as describe reports it."""
    return f"{error['type']}: {error['message']} @ {error['entries']}"


def failed_imports(count: int, warmup: int, use_tracemalloc: bool) -> dict:
    """count failed imports after warmup ones, alternating a dependency that
    is missing (vlsirtools) and a name that is missing (the last of the
    first statement); each starts afresh with a new module object.
    Reports the growth of traced memory or of the RSS."""
    import gc
    import tracemalloc

    dependencies = fakes()
    circuit, tools = dependencies[CIRCUIT.module], dependencies[TOOLS.module]
    missing = CIRCUIT.names[-1]
    value = getattr(circuit, missing)
    spec = importlib.util.find_spec(MODULE)
    kinds: dict[str, int] = {}

    def one_round(index: int) -> None:
        if index % 2:
            sys.modules[TOOLS.module] = None
            setattr(circuit, missing, value)
        else:
            sys.modules[TOOLS.module] = tools
            delattr(circuit, missing)
        outcome = attempt(spec)
        if outcome["error"] is not None:
            kind = failure_kind(outcome["error"])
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


class LoggingSpec(importlib.machinery.ModuleSpec):
    """The installed module's spec, logging every attribute read of it.

    Reads before number start (the interpreter's own) are answered as the
    real spec would; from there on (the module's create step), when answers
    is given, from answers: an exception instance raises, an attribute absent
    from answers is missing. Read number fail_at[0] raises the builtin
    exception named fail_at[1] instead."""

    def __init__(self, answers: dict | None = None, start: int = 0, fail_at=None):
        real = importlib.util.find_spec(MODULE)
        super().__init__(real.name, real.loader, origin=real.origin)
        vars(self).update(vars(real))
        # Set last: from here on every read is logged.
        vars(self)["_logging"] = ([], answers, start, fail_at)

    @property
    def reads(self) -> list[str]:
        return vars(self)["_logging"][0]

    @property
    def module_reads(self) -> list[str]:
        reads, _, start, _ = vars(self)["_logging"]
        return reads[start:]

    def __getattribute__(self, attribute):
        logging = object.__getattribute__(self, "__dict__").get("_logging")
        if logging is None or attribute in ("reads", "module_reads", "__class__", "__dict__"):
            return super().__getattribute__(attribute)
        reads, answers, start, fail_at = logging
        reads.append(attribute)
        if fail_at is not None and len(reads) - 1 == fail_at[0]:
            raise getattr(builtins, fail_at[1])("read " + attribute)
        if answers is None or len(reads) <= start:
            return super().__getattribute__(attribute)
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

    spec = LoggingSpec()
    _imp.create_dynamic(spec)
    return module_read_start(spec.reads)


def create(values: dict):
    """Runs only the create step on a spec answering from values."""
    import _imp

    spec = LoggingSpec(values, read_start())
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
        super().__init__(TOOLS.module, {name: object() for name in TOOLS.names})
        self.how, self.seen = how, None

    def fill(self, module):
        nested = importlib.import_module(MODULE) if self.how == "import" else load()
        self.seen = (nested, [name for name in ALL_NAMES if name in vars(nested)])
        super().fill(module)


class Hostile:
    """Stands in sys.modules where a module should be; every lookup fails."""

    def __getattribute__(self, name):
        raise RuntimeError(f"hostile {name}")


def spec_reads(fail_at: list | None) -> dict:
    """The importer and the module read a logging spec (read number fail_at[0]
    raising); reports the reads, the outcome and a plain import after."""
    deps = fakes()
    origin = installed_path()  # once the module is imported, its spec is this one
    spec = LoggingSpec(fail_at=fail_at)
    outcome = attempt(spec)
    if outcome["error"] is None:
        module = outcome.pop("module")
        outcome["wrong"] = check_bound(module, deps)
        outcome["file"] = getattr(module, "__file__", None) == origin
    after = plain_import_after(deps if outcome["error"] is None else fakes())
    return {"reads": spec.reads, "outcome": outcome, "after": after}


def break_environment(setup: str, dependencies: dict) -> None:
    """Runs setup, code that breaks the surroundings of the import, with the
    names it may use: the fakes as deps (circuit, utils and tools for
    short), this module as c, and zlib's real decompress."""
    import zlib

    exec(
        setup,
        {
            "sys": sys,
            "types": types,
            "zlib": zlib,
            "builtins": builtins,
            "c": sys.modules[__name__],
            "real_decompress": zlib.decompress,
            "deps": dependencies,
            "circuit": dependencies[CIRCUIT.module],
            "utils": dependencies[UTILS.module],
            "tools": dependencies[TOOLS.module],
        },
    )


def break_dependency(state: str, statement: Statement, name: str) -> tuple[str, dict | None, list]:
    """One way to break the dependency of statement (name: one of its names):
    the setup for break_environment, the outcome as describe reports it
    (None: success) and the names bound by then."""
    module, line = statement.module, statement.line
    fake = f"deps[{module!r}]"
    before_statement = ALL_NAMES[: ALL_NAMES.index(statement.names[0])]
    before_name = ALL_NAMES[: ALL_NAMES.index(name)]
    missing = (error("ImportError", cannot_import(name), line), before_name)
    setup, *outcome = {
        "intact": ("", None, BOUND_NAMES),
        "none": (
            f"sys.modules[{module!r}] = None",
            error("ModuleNotFoundError", halted(module), line),
            before_statement,
        ),
        "raises-on-import": (
            f"sys.modules.pop({module!r})\nsys.meta_path.insert(0, c.RaisingFinder({module!r}))",
            error("RuntimeError", f"{module} is broken", line),
            before_statement,
        ),
        # The import system asks the stand-in for __path__ (a name is missing
        # on it as far as it can tell) and that lookup's error comes through.
        "non-module": (
            f"sys.modules[{module!r}] = c.Hostile()",
            error("RuntimeError", "hostile __path__", line),
            before_statement,
        ),
        "missing-name": (f"del {fake}.{name}", *missing),
        # Fails for public names only: the import system's dunder lookups see
        # a plain miss, so the missing name is what is reported.
        "getattr-raises": (
            f"del {fake}.{name}\n{fake}.__getattr__ = c.raise_for_public_names",
            *missing,
        ),
        # Fails for every name: the import system's lookup of __path__ too.
        "getattr-raises-for-all": (
            f"del {fake}.{name}\n{fake}.__getattr__ = c.raise_runtime_error",
            error("RuntimeError", "no __path__", line),
            before_statement,
        ),
        "name-deleted": (f"del {fake}.__name__", None, BOUND_NAMES),
        "name-deleted-no-submodule": (f"del {fake}.{name}\ndel {fake}.__name__", *missing),
        # Without __name__ the submodule is never looked for.
        "name-deleted-submodule-present": (
            f"del {fake}.{name}\ndel {fake}.__name__\n"
            f"sys.modules[{module + '.' + name!r}] = object()",
            *missing,
        ),
    }[state]
    return setup, *outcome


# Each state of break_dependency that a dependency can be in.
BREAKAGE_STATES = (
    "intact",
    "none",
    "raises-on-import",
    "non-module",
    "missing-name",
    "getattr-raises",
    "getattr-raises-for-all",
    "name-deleted",
    "name-deleted-no-submodule",
    "name-deleted-submodule-present",
)
# The broken dependencies that the execution and hostile-environment tests
# run one by one: id -> (setup, outcome, names bound).
BROKEN_DEPENDENCIES = {
    # The name is part of the id where the setup uses it.
    "-".join([statement.module, state, *[name][: name in setup]]): (setup, *outcome)
    for statement, state, name in [
        *((statement, "none", statement.names[0]) for statement in STATEMENTS),
        *((statement, "missing-name", statement.names[-1]) for statement in STATEMENTS),
        (UTILS, "missing-name", "ParamValue"),
        (CIRCUIT, "missing-name", "Connection"),
        (UTILS, "raises-on-import", "Param"),
        (UTILS, "non-module", "Param"),
        (CIRCUIT, "getattr-raises", "Signal"),
        (CIRCUIT, "getattr-raises-for-all", "Signal"),
        (CIRCUIT, "name-deleted", "Signal"),
        (TOOLS, "name-deleted-no-submodule", "netlist"),
        (TOOLS, "name-deleted-submodule-present", "netlist"),
    ]
    for setup, *outcome in [break_dependency(state, statement, name)]
}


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
    break_environment(setup, dependencies)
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
