"""Many threads importing at once. (A dependency that imports the module
while the module executes is an Inner at Moment.DEPENDENCY of the one
attempt.)"""

from __future__ import annotations

import importlib
import sys
import threading
from dataclasses import dataclass

from qmr_probe import DEPENDENCIES, MODULE

from scenarios.observing import observe
from scenarios.record import Outcome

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
