"""Many threads importing at once, and a dependency that imports the module
while the module is executing."""

from __future__ import annotations

import importlib
import sys
import threading
from dataclasses import dataclass

from qmr_probe import ALL_NAMES, DEPENDENCIES, MODULE, TOOLS

from scenarios.harness import ProvidingFinder, fakes, load, observe
from scenarios.record import Outcome

THREADS = 16


def threads_at_once() -> Outcome:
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
    outcome.seen = {
        "errors": [repr(r) for r in results if isinstance(r, BaseException)],
        "same": sum(r is module for r in results),
    }
    return outcome


class NestingFinder(ProvidingFinder):
    """Provides vlsirtools; executing it imports the module under test, the
    way a dependency that imports its importer would, and records what that
    nested import gave."""

    def __init__(self, how: str):
        super().__init__(TOOLS.module, {name: object() for name in TOOLS.names})
        self.how = how
        self.seen: tuple[object, list[str], bool] | None = None

    def fill(self, module):
        # The module registers itself before its statements run, whoever
        # loads it.
        registered = MODULE in sys.modules
        nested = importlib.import_module(MODULE) if self.how == "import" else load()
        self.seen = (nested, [name for name in ALL_NAMES if name in vars(nested)], registered)
        super().fill(module)


@dataclass(frozen=True)
class Nesting:
    """How the module is loaded, outside and inside the dependency: "import"
    goes through the import system; "load" makes the module from its spec
    and executes it, which meets the module's own record."""

    outer: str
    inner: str


def nested_import(case: Nesting) -> Outcome:
    dependencies = fakes()
    del sys.modules[TOOLS.module]
    finder = NestingFinder(case.inner)
    sys.meta_path.insert(0, finder)
    module = importlib.import_module(MODULE) if case.outer == "import" else load()
    assert finder.seen is not None
    nested, bound_then, registered_then = finder.seen
    dependencies[TOOLS.module] = sys.modules[TOOLS.module]
    outcome = observe(module, None, dependencies)
    outcome.seen = {
        "same": nested is module,
        "bound_then": bound_then,
        "registered_then": registered_then,
    }
    return outcome
