"""Many threads importing at once, and a dependency that imports the module
while the module is executing."""

from __future__ import annotations

import enum
import importlib
import sys
import threading
from dataclasses import dataclass

from qmr_probe import ALL_NAMES, DEPENDENCIES, MODULE, TOOLS

from scenarios.environment import Environment
from scenarios.loading import load
from scenarios.observing import observe
from scenarios.record import Outcome
from scenarios.standins import ProvidingFinder

THREADS = 16


@dataclass(frozen=True)
class Threads:
    outcome: Outcome
    # What the threads raised, and how many got the registered module.
    errors: list[str]
    same: int


def threads_at_once() -> Threads:
    # The real dependencies: their import takes long enough for the threads
    # to meet inside it.
    sys.setswitchinterval(1e-6)
    barrier = threading.Barrier(THREADS)
    results: list[object] = [None] * THREADS

    def worker(index: int) -> None:
        barrier.wait()
        try:
            results[index] = importlib.import_module(MODULE)
        except BaseException as error:
            results[index] = error

    threads = [threading.Thread(target=worker, args=(i,)) for i in range(THREADS)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    module = sys.modules[MODULE]
    outcome = observe(module, None, {name: sys.modules[name] for name in DEPENDENCIES})
    return Threads(
        outcome,
        [repr(r) for r in results if isinstance(r, BaseException)],
        sum(r is module for r in results),
    )


class Loading(enum.Enum):
    """How the module is loaded: through the import system, or made from its
    spec and executed, which meets the module's own record."""

    IMPORT = "import"
    LOAD = "load"


class NestingFinder(ProvidingFinder):
    """Provides vlsirtools; executing it imports the module under test, the
    way a dependency that imports its importer would, and records what that
    nested import gave."""

    def __init__(self, how: Loading):
        super().__init__(TOOLS.module, {name: object() for name in TOOLS.names})
        self.how = how
        self.seen: tuple[object, list[str], bool] | None = None

    def fill(self, module):
        # The module registers itself before its statements run, whoever
        # loads it.
        registered = MODULE in sys.modules
        nested = importlib.import_module(MODULE) if self.how is Loading.IMPORT else load()
        self.seen = (nested, [name for name in ALL_NAMES if name in vars(nested)], registered)
        super().fill(module)


@dataclass(frozen=True)
class Nesting:
    """How the module is loaded, outside and inside the dependency."""

    outer: Loading
    inner: Loading


@dataclass(frozen=True)
class Nested:
    outcome: Outcome
    # The nested load got the module being executed, with these names bound
    # then, and registered then.
    same: bool
    bound_then: list[str]
    registered_then: bool


def nested_import(case: Nesting) -> Nested:
    with Environment().applied() as surroundings:
        surroundings.remove(TOOLS.module)
        finder = NestingFinder(case.inner)
        surroundings.find_first(finder)
        module = importlib.import_module(MODULE) if case.outer is Loading.IMPORT else load()
        assert finder.seen is not None
        nested, bound_then, registered_then = finder.seen
        dependencies = {**surroundings.dependencies, TOOLS.module: sys.modules[TOOLS.module]}
        outcome = observe(module, None, dependencies)
    return Nested(outcome, nested is module, bound_then, registered_then)
