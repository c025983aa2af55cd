"""Many threads importing at once. (A dependency that imports the module
while the module executes is an Inner at Moment.DEPENDENCY of the one
attempt.)"""

from __future__ import annotations

import importlib
import sys
import threading
from dataclasses import dataclass, replace
from typing import Any

from qmr_probe import MODULE

from scenarios.environment import Environment, Load
from scenarios.invariant import Seen, attempt_reading
from scenarios.surroundings import Surroundings

THREADS = 16


@dataclass(frozen=True)
class Threads:
    # The attempt of the main thread, seen whole, as the threads import too.
    seen: Seen
    # What the threads raised, and how many got the module of the attempt.
    errors: list[str]
    same: int


def threads_at_once() -> Threads:
    # The real dependencies: their import takes long enough for the threads
    # to meet inside it, and the main thread's import.
    sys.setswitchinterval(1e-6)
    barrier = threading.Barrier(THREADS)
    results: list[object] = [None] * THREADS
    threads: list[threading.Thread] = []

    def worker(index: int) -> None:
        barrier.wait()
        try:
            results[index] = importlib.import_module(MODULE)
        except BaseException as error:
            results[index] = error

    def start(surroundings: Surroundings) -> None:
        threads.extend(threading.Thread(target=worker, args=(i,)) for i in range(THREADS))
        for thread in threads:
            thread.start()

    def join(module: Any, error: BaseException | None, surroundings: Surroundings) -> list[object]:
        for thread in threads:
            thread.join()
        return [r if isinstance(r, BaseException) else r is module for r in results]

    environment = Environment(real_dependencies=True, load=Load.PLAIN)
    seen, got = attempt_reading(environment, join, start)
    return Threads(
        # Whichever thread imports protobuf meets its warnings first.
        replace(seen, warnings=tuple(sorted(seen.warnings))),
        [repr(r) for r in got if isinstance(r, BaseException)],
        sum(r is True for r in got),
    )
