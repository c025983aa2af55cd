"""What an attempt came to, read as the tables compare it: the error, what
the module holds, what sys.modules holds, and a plain import afterwards."""

from __future__ import annotations

import builtins
import dataclasses
import importlib
import sys
import types
from typing import Any

from qmr_probe import BOUND_NAMES, MODULE, NAMES_OF, module_entries

from scenarios.loading import execute
from scenarios.record import Outcome, Raised
from scenarios.standins import Dependencies

_MISSING = object()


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
    """The names of module that are not the very objects they stand for (with
    no dependencies given: the modules that sys.modules holds)."""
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


def context_of(error: BaseException | None) -> Raised | None:
    """What error carries as its context."""
    context = None if error is None else error.__context__
    if context is None:
        return None
    return Raised(type(context).__name__, str(context), module_entries(context))


def observe(
    module: Any,
    error: BaseException | None,
    dependencies: Dependencies,
    raised: BaseException | None = None,
) -> Outcome:
    """The outcome of one attempt, read at once: the error, what the module
    holds and whether it is registered."""
    return dataclasses.replace(
        described(error, raised),
        bound=bound_names(module),
        wrong=[] if module is None else wrong_names(module, dependencies),
        registered=module is not None and sys.modules.get(MODULE) is module,
    )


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


def execute_observed(spec, dependencies: Dependencies, prepare=None, raised=None) -> Outcome:
    """One creation and execution, observed, with the failed module's entry
    dropped from sys.modules as the importer does."""
    module, error = execute(spec, prepare)
    outcome = observe(module, error, dependencies, raised)
    if error is not None:
        sys.modules.pop(MODULE, None)
    return outcome


def entry_of(module: object) -> str:
    """What sys.modules holds under the full name, seen from module."""
    entry = sys.modules.get(MODULE)
    if entry is None:
        return "nothing"
    return "the failed module" if entry is module else repr(entry)
