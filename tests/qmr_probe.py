"""Helpers for the snippets that the tests run in fresh interpreters."""

from __future__ import annotations

import importlib.machinery
import importlib.util
import sys
import types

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


def fake_module(name: str, **attributes) -> types.ModuleType:
    module = types.ModuleType(name)
    module.__dict__.update(attributes)
    return module


def install_fake_dependencies(circuit=CIRCUIT_NAMES, utils=UTILS_NAMES, tools=("netlist",)):
    """Puts small stand-ins for vlsir and vlsirtools into sys.modules.

    Each attribute is a fresh object named after itself, so tests can check
    which object got bound."""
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


# How often the interpreter reads these spec attributes itself, through
# _imp.create_dynamic, before the module's create step reads them.
INTERPRETER_READS = {"name": 3, "origin": 2}


class ScriptedSpec:
    """A spec for _imp.create_dynamic that logs the reads made by the module's
    create step and answers them from ``values``; an attribute whose value is
    an exception instance raises it, and one absent from values is missing."""

    def __init__(self, values: dict, path: str | None = None):
        object.__setattr__(self, "_values", values)
        object.__setattr__(self, "_path", path or installed_path())
        object.__setattr__(self, "_seen", {})
        object.__setattr__(self, "module_reads", [])

    def __getattribute__(self, attribute):
        if attribute in ("module_reads", "__class__", "__dict__"):
            return object.__getattribute__(self, attribute)
        seen = object.__getattribute__(self, "_seen")
        seen[attribute] = seen.get(attribute, 0) + 1
        if seen[attribute] <= INTERPRETER_READS.get(attribute, 0):
            if attribute == "name":
                return MODULE
            return object.__getattribute__(self, "_path")
        object.__getattribute__(self, "module_reads").append(attribute)
        values = object.__getattribute__(self, "_values")
        if attribute not in values:
            raise AttributeError(attribute)
        value = values[attribute]
        if isinstance(value, BaseException):
            raise value
        return value


def create(values: dict):
    """Runs only the create step on a spec answering from values."""
    import _imp

    spec = ScriptedSpec(values)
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


def fail_and_report(path: str | None = None, **extra):
    """Loads the module expecting failure; reports what the tests compare."""
    spec = spec_for(path)
    module = importlib.util.module_from_spec(spec)
    try:
        spec.loader.exec_module(module)
        outcome = {"error": None}
    except BaseException as error:
        outcome = {
            "error": type(error).__name__,
            "message": str(error),
            "entries": module_entries(error),
        }
    namespace = vars(module)
    outcome["bound"] = [n for n in [*ALL_NAMES, "__all__", "__test__"] if n in namespace]
    outcome.update(extra)
    return outcome


def raise_runtime_error(name):
    """A module-level __getattr__ that fails for public names only, so the
    interpreter's own dunder lookups still see a plain miss."""
    if name.startswith("__"):
        raise AttributeError(name)
    raise RuntimeError(f"no {name} today")


class RaisingFinder:
    """A meta path finder whose module raises when it is executed."""

    def __init__(self, name: str):
        self.name = name

    def find_spec(self, name, path=None, target=None):
        if name != self.name:
            return None
        return importlib.util.spec_from_loader(name, self)

    def create_module(self, spec):
        return None

    def exec_module(self, module):
        raise RuntimeError(f"{self.name} is broken")


class ProvidingFinder(RaisingFinder):
    """A meta path finder whose module defines the given names."""

    def __init__(self, name: str, names):
        super().__init__(name)
        self.names = list(names)

    def exec_module(self, module):
        for name in self.names:
            setattr(module, name, f"{name} from the finder")
