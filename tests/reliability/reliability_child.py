"""Helpers for the snippets that the reliability tests run in fresh
interpreters (imported there, never by pytest itself)."""

from __future__ import annotations

import builtins
import importlib
import importlib.util
import sys
import types

import qmr_probe
from qmr_probe import ALL_NAMES, CIRCUIT_NAMES, MODULE, UTILS_NAMES

DEPENDENCIES = ("vlsir.circuit_pb2", "vlsir.utils_pb2", "vlsirtools")
NAMES_OF = {
    "vlsir.circuit_pb2": CIRCUIT_NAMES,
    "vlsir.utils_pb2": UTILS_NAMES,
    "vlsirtools": ["netlist"],
}
# Enough allocations to outlast any window: a failure still pending after the
# module's creation and execution lands in here.
PROBE_ROUNDS = 20_000


def describe(error: BaseException) -> dict:
    return {
        "type": type(error).__name__,
        "message": str(error),
        "entries": qmr_probe.module_entries(error),
    }


def attempt(spec) -> dict:
    """Creates and executes the module from spec, as the importer does, and
    drops a failed module from sys.modules as the importer would."""
    try:
        module = importlib.util.module_from_spec(spec)
        spec.loader.exec_module(module)
    except BaseException as error:
        sys.modules.pop(MODULE, None)
        return {"error": describe(error)}
    return {"error": None, "module": module}


def fakes() -> dict:
    """Fresh fake dependencies, registered; returns them by name."""
    circuit, utils, tools = qmr_probe.install_fake_dependencies()
    return {"vlsir.circuit_pb2": circuit, "vlsir.utils_pb2": utils, "vlsirtools": tools}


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


def nomemory_point(mode: str, start: int, preload_zlib: bool, breakage: str) -> dict:
    """Fails allocation number start+1 ("one") or every allocation from it on
    ("all") while the module is created and executed, then reports whether
    the failure was still to come (pending) when the window closed."""
    import _testcapi

    dependencies = fakes()
    if breakage == "missing-name":
        del dependencies["vlsir.circuit_pb2"].Signal
    if preload_zlib:
        import zlib  # noqa: F401
    else:
        assert "zlib" not in sys.modules
    spec = importlib.util.find_spec(MODULE)
    module = caught = None
    _testcapi.set_nomemory(start, start + 1 if mode == "one" else 0)
    try:
        module = importlib.util.module_from_spec(spec)
        spec.loader.exec_module(module)
    except BaseException as error:
        caught = error
    try:
        for _ in range(PROBE_ROUNDS):
            bytearray(8)
    except MemoryError:
        pending = True
    else:
        pending = False
    _testcapi.remove_mem_hooks()
    outcome = {"start": start, "pending": pending, "error": None}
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
        module = importlib.util.module_from_spec(spec)
        try:
            spec.loader.exec_module(module)
        except ImportError as error:
            entry = qmr_probe.module_entries(error)
            kind = f"{type(error).__name__}: {error} @ {entry}"
            kinds[kind] = kinds.get(kind, 0) + 1
        sys.modules.pop(MODULE, None)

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


SUBINTERPRETER_IMPORT = """
import sys
sys.path[:0] = {path!r}
import reliability_child as c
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

    code = SUBINTERPRETER_IMPORT.format(path=sys.path[:3])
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


class NestingFinder:
    """Provides vlsirtools; executing it imports the module under test, the
    way a dependency that imports its importer would, and records what that
    nested import gave."""

    def __init__(self, how: str):
        self.how, self.seen = how, None

    def find_spec(self, name, path=None, target=None):
        return importlib.util.spec_from_loader(name, self) if name == "vlsirtools" else None

    def create_module(self, spec):
        return None

    def exec_module(self, module):
        if self.how == "import":
            nested = importlib.import_module(MODULE)
        else:
            nested = qmr_probe.load()
        self.seen = (nested, [name for name in ALL_NAMES if name in vars(nested)])
        module.netlist = object()


class Hostile:
    """Stands in sys.modules where a module should be; every lookup fails."""

    def __getattribute__(self, name):
        raise RuntimeError(f"hostile {name}")


def raise_runtime_error(name):
    raise RuntimeError(f"no {name}")


def raise_for_public_names(name):
    """A module-level __getattr__ that fails for public names only, so the
    import system's dunder lookups still see a plain miss."""
    if name.startswith("__"):
        raise AttributeError(name)
    raise RuntimeError(f"no {name}")


class ProvidingFinder:
    """Provides one module with the given attributes, found by the import
    system (not through builtins.__import__)."""

    def __init__(self, name: str, attributes: dict):
        self.name, self.attributes = name, attributes

    def find_spec(self, name, path=None, target=None):
        return importlib.util.spec_from_loader(name, self) if name == self.name else None

    def create_module(self, spec):
        return None

    def exec_module(self, module):
        module.__dict__.update(self.attributes)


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
    module = caught = None
    with warnings.catch_warnings(record=True) as recorded:
        if record_warnings:
            warnings.simplefilter("always")
        if fail_allocation is not None:
            _testcapi.set_nomemory(fail_allocation, fail_allocation + 1)
        try:
            module = importlib.util.module_from_spec(spec)
            spec.loader.exec_module(module)
        except BaseException as error:
            caught = error
        finally:
            if fail_allocation is not None:
                _testcapi.remove_mem_hooks()
    builtins.__import__ = original_import
    outcome = {"error": None if caught is None else describe(caught)}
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
