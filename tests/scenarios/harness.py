"""What the scenarios share: stand-ins for the dependencies, the module made
and executed from its spec as the importer does, and the observation of an
attempt as an Outcome."""

from __future__ import annotations

import builtins
import importlib
import importlib.machinery
import importlib.util
import sys
import types
from collections.abc import Callable
from typing import Any

from qmr_probe import (
    BOUND_NAMES,
    COPY_ORDER,
    DEPENDENCIES,
    MODULE,
    NAMES_OF,
    STATEMENT_OF,
    STATEMENTS,
    module_entries,
)

from scenarios.record import Outcome

Dependencies = dict[str, types.ModuleType]
_MISSING = object()


def installed_path() -> str:
    spec = importlib.util.find_spec(MODULE)
    assert spec is not None and spec.origin is not None
    return spec.origin


def spec_for(path: str = "", name: str = MODULE) -> importlib.machinery.ModuleSpec:
    path = path or installed_path()
    loader = importlib.machinery.ExtensionFileLoader(name, path)
    spec = importlib.util.spec_from_file_location(name, path, loader=loader)
    assert spec is not None
    return spec


def fake_module(name: str, **attributes: object) -> types.ModuleType:
    module = types.ModuleType(name)
    module.__dict__.update(attributes)
    return module


def fakes() -> Dependencies:
    """Puts small stand-ins for vlsir and vlsirtools into sys.modules and
    returns them by module name. Each attribute is a fresh object, so that
    an outcome can tell which object got bound."""
    vlsir = fake_module("vlsir", __path__=[])
    made = {s.module: fake_module(s.module, **{n: object() for n in s.names}) for s in STATEMENTS}
    for name, module in made.items():
        package, _, child = name.rpartition(".")
        if package == vlsir.__name__:
            setattr(vlsir, child, module)
    sys.modules.update({"vlsir": vlsir, **made})
    return made


def drop_dependencies() -> None:
    for name in ("vlsir", *DEPENDENCIES):
        sys.modules.pop(name, None)


def execute_into(into: list, spec, prepare: Callable[[Any], None] | None = None) -> None:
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


def execute(spec, prepare: Callable[[Any], None] | None = None) -> tuple[Any, BaseException | None]:
    """The module (None when the creation failed) and the error (None on
    success) of one creation and execution."""
    into: list = [None, None]
    execute_into(into, spec, prepare)
    return into[0], into[1]


def load(path: str = "", name: str = MODULE) -> types.ModuleType:
    """Creates and executes the module from its file; raises what that raised."""
    module, error = execute(spec_for(path, name))
    if error is not None:
        raise error
    return module


def source_of(module_name: str, name: str, dependencies: Dependencies) -> object:
    """The object that name of module_name stands for: what sys.modules holds
    for it (the stand-in when that is no module), its attribute, else its
    loaded submodule of that name."""
    source = sys.modules.get(module_name)
    if not issubclass(type(source), types.ModuleType):
        source = dependencies.get(module_name)
    value = vars(source).get(name, _MISSING) if source is not None else _MISSING
    if value is _MISSING and source is not None:
        value = sys.modules.get(f"{vars(source).get('__name__')}.{name}", _MISSING)
    return value


def wrong_names(module: Any, dependencies: Dependencies) -> list[str]:
    """The names of module that are not the very objects they stand for."""
    namespace = vars(module)
    wrong = [
        name
        for source, names in NAMES_OF.items()
        for name in names
        if name in namespace and namespace[name] is not source_of(source, name, dependencies)
    ]
    if "__all__" in namespace and namespace["__all__"] != []:
        wrong.append("__all__")
    if "__test__" in namespace and namespace["__test__"] != {}:
        wrong.append("__test__")
    if "__builtins__" in namespace and namespace["__builtins__"] is not builtins:
        wrong.append("__builtins__")
    return wrong


def bound_names(module: Any) -> list[str]:
    namespace = {} if module is None else vars(module)
    return [n for n in BOUND_NAMES if n in namespace]


def described(error: BaseException | None, raised: BaseException | None = None) -> Outcome:
    """The error part of an outcome; same_error is observed when raised is
    given."""
    if error is None:
        return Outcome()
    return Outcome(
        error=type(error).__name__,
        message=str(error),
        entries=module_entries(error),
        same_error=None if raised is None else error is raised,
    )


def observe(
    module: Any,
    error: BaseException | None,
    dependencies: Dependencies,
    raised: BaseException | None = None,
) -> Outcome:
    """The outcome of one attempt, read at once: the error, what the module
    holds and whether it is registered."""
    outcome = described(error, raised)
    outcome.bound = bound_names(module)
    outcome.wrong = [] if module is None else wrong_names(module, dependencies)
    outcome.registered = module is not None and sys.modules.get(MODULE) is module
    return outcome


def after(previous: Any, dependencies: Dependencies) -> str:
    """A plain import statement, after an attempt, with the entry under the
    module's name cleared: what it hands back."""
    sys.modules.pop(MODULE, None)
    try:
        module = importlib.import_module(MODULE)
    except BaseException as error:
        return f"{type(error).__name__}: {error}"
    wrong = wrong_names(module, dependencies)
    if wrong or bound_names(module) != BOUND_NAMES:
        return f"incomplete: bound {bound_names(module)}, wrong {wrong}"
    return "same" if module is previous else "new"


def attempt(spec, dependencies: Dependencies, prepare=None, raised=None) -> Outcome:
    """One creation and execution, observed, with the failed module's entry
    dropped from sys.modules as the importer does."""
    module, error = execute(spec, prepare)
    outcome = observe(module, error, dependencies, raised)
    if error is not None:
        sys.modules.pop(MODULE, None)
    return outcome


class LoggingSpec(importlib.machinery.ModuleSpec):
    """The installed module's spec, logging every attribute read of it.

    Reads before number start (the interpreter's own) are answered as the
    real spec would; from there on (the module's create step), when answers
    is given, from answers: an exception instance raises, an attribute absent
    from answers is missing. Read number fail_at[0] raises the builtin
    exception named fail_at[1] instead."""

    def __init__(self, answers: dict | None = None, start: int = 0, fail_at=None):
        real = importlib.util.find_spec(MODULE)
        assert real is not None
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


def module_read_start(reads: list[str]) -> int:
    """Where the module's create step starts among all reads of a spec: the
    one place where its copy order begins."""
    run = COPY_ORDER[:4]
    starts = [i for i in range(len(reads)) if reads[i : i + len(run)] == run]
    assert len(starts) == 1, reads
    return starts[0]


def read_start(by_importer: bool = False) -> int:
    """How many reads of a spec the interpreter (through the importer's
    module_from_spec when by_importer) makes before the module's create step
    reads it, found by one creation (nothing is recorded)."""
    import _imp

    spec = LoggingSpec()
    if by_importer:
        importlib.util.module_from_spec(spec)
    else:
        _imp.create_dynamic(spec)
    return module_read_start(spec.reads)


def raise_runtime_error(name: str):
    raise RuntimeError(f"no {name}")


def raise_for_public_names(name: str):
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


class Hostile:
    """Stands in sys.modules where a module should be; every lookup fails."""

    def __getattribute__(self, name):
        raise RuntimeError(f"hostile {name}")


def provide_by_finder(module_name: str, dependencies: Dependencies) -> None:
    """Takes a dependency out of sys.modules and has a finder provide it."""
    del sys.modules[module_name]
    names = STATEMENT_OF[module_name].names
    sys.meta_path.insert(0, ProvidingFinder(module_name, dict.fromkeys(names)))
    dependencies.pop(module_name)
