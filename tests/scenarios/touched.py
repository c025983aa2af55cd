"""The reference counts of every object a failed execution touches, over
many failed executions: none may move."""

from __future__ import annotations

import builtins
import sys
import zlib
from dataclasses import dataclass

from qmr_probe import DEPENDENCIES, NAMES_OF, TOOLS

from scenarios.environment import Context, Environment, Key, Table
from scenarios.leaks import refcounts_over_rounds
from scenarios.loading import spec_for
from scenarios.observing import execute_observed
from scenarios.states import Breakage, DependencyState

# Failed executions after the first one, cumulative: the counts are read
# after 0, 10 and 110 of them.
BATCHES = (0, 10, 100)


@dataclass(frozen=True)
class Moved:
    """For each object touched (by a readable name), how far its reference
    count moved after each batch, from its count after the first failure."""

    counts: dict[str, tuple[int, ...]]


def failed_executions() -> Moved:
    """vlsirtools lacks netlist: every statement runs (each module imported,
    each name fetched and bound) and the last one fails, so the texts, the
    registration, the report and the clean-up run every time."""
    environment = Environment(
        breakages=(Breakage(TOOLS.module, DependencyState.MISSING_NAME, "netlist"),)
    )
    with environment.applied() as surroundings:
        return _moved(surroundings.dependencies, "ImportError")


def failed_executions_with_a_raising_clean_up() -> Moved:
    """vlsirtools raises, as it is imported, an exception that already
    carries a context, and the clean-up's lookup of the entry raises: the
    failure's context, and all the rest, touched every time."""
    environment = Environment(
        breakages=(Breakage(TOOLS.module, DependencyState.RAISES_ON_IMPORT),),
        import_raises=RuntimeError("statement"),
        import_context=Context.ONE,
        keys=(Key(Table.MODULES, (RuntimeError("compared"),)),),
    )
    with environment.applied() as surroundings:
        context = surroundings.import_context
        assert context is not None
        return _moved(surroundings.dependencies, "RuntimeError", {"failure's context": context})


def _moved(dependencies, kind: str, more: dict[str, object] | None = None) -> Moved:
    spec = spec_for()

    def fail() -> None:
        outcome = execute_observed(spec, dependencies)
        assert outcome.error == kind, outcome

    # The first failure makes what the state keeps for good: the line's code
    # object, the texts, the namespace of the latest failure.
    fail()
    touched: dict[str, object] = {
        "zlib": zlib,
        "zlib.decompress": zlib.decompress,
        "builtins": builtins,
        "spec": spec,
        "loader": spec.loader,
        "vlsir": sys.modules["vlsir"],
        "quillmere.core": sys.modules["quillmere.core"],
        **(more or {}),
    }
    for module_name in DEPENDENCIES:
        module = sys.modules.get(module_name) or dependencies[module_name]
        touched[module_name] = module
        for name in NAMES_OF[module_name]:
            if name in vars(module):
                touched[f"{module_name}.{name}"] = vars(module)[name]
    counts = refcounts_over_rounds(touched, fail, BATCHES)
    return Moved({name: tuple(moved) for name, moved in counts.items()})
