"""Starts a scenario (a function of the scenarios package) in a fresh
interpreter and hands back what it returned; many at once in parallel.

The module's state lives for the whole process, so every case gets its own
interpreter. The argument and the result cross into it and back whole, by
pickle: both ends are this package on the same interpreter. QMR_CHECKER_PREFIX,
when set, is a command (split as the shell would) put in front of every
interpreter started here: a checker such as valgrind, or
tools/run_sanitized.sh. The same scenarios then run under it."""

from __future__ import annotations

import base64
import contextlib
import fcntl
import os
import pickle
import random
import shlex
import signal
import subprocess
import sys
import time
from collections.abc import Callable, Iterable, Iterator, Sequence
from concurrent.futures import ThreadPoolExecutor
from dataclasses import dataclass
from pathlib import Path
from typing import TypedDict, Unpack

from scenarios.__main__ import REPORT

TESTS = Path(__file__).resolve().parent
PREFIX = shlex.split(os.environ.get("QMR_CHECKER_PREFIX", ""))
# Under a checker (sanitizers, memcheck) everything runs many times slower,
# and the memory figures are the checker's.
CHECKED = bool(PREFIX)
# The cores this process may use (CI may have two).
CORES = len(os.sched_getaffinity(0))
# The threads of one run_all: at most eight. However many pytest-xdist
# workers run them, no more interpreters than cores run at once: each holds
# one of CORES slots, lock files in the folder that conftest names in
# QMR_SLOTS for the whole session.
WORKERS = max(1, min(8, CORES))
SLOTS = "QMR_SLOTS"


@contextlib.contextmanager
def slot() -> Iterator[None]:
    folder = os.environ.get(SLOTS)
    if not folder:
        yield
        return
    start = random.randrange(CORES)
    while True:
        for index in range(CORES):
            with open(Path(folder) / f"{(start + index) % CORES}", "w") as lock:
                try:
                    fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
                except BlockingIOError:
                    continue
                yield
                return
        time.sleep(0.01)


@dataclass
class Run[R]:
    """A finished scenario interpreter."""

    returncode: int
    stdout: str
    stderr: str

    @property
    def signal_name(self) -> str | None:
        if self.returncode < 0:
            return signal.Signals(-self.returncode).name
        return None

    @property
    def result(self) -> R:
        """What the scenario returned; the process must have exited cleanly
        (a failing scenario's traceback, with its file and line, is in the
        message)."""
        assert self.returncode == 0, (
            f"exit {self.returncode} ({self.signal_name})\n{self.stderr[-4000:]}"
        )
        reports = [line for line in self.stdout.splitlines() if line.startswith(REPORT)]
        assert reports, f"nothing reported\n{self.stdout[-2000:]}\n{self.stderr[-4000:]}"
        return pickle.loads(base64.b64decode(reports[-1].removeprefix(REPORT)))


def name_of(scenario: Callable[..., object]) -> str:
    """module.function of the scenarios package, as python -m scenarios
    takes it."""
    package, _, module = scenario.__module__.partition(".")
    assert package == "scenarios" and "." not in scenario.__qualname__, scenario
    return f"{module}.{scenario.__qualname__}"


def started(
    scenario: Callable[..., object],
    arguments: tuple[object, ...],
    options: Sequence[str],
    env: dict[str, str] | None,
    timeout: float,
) -> tuple[int, str, str]:
    encoded = base64.b64encode(pickle.dumps(arguments)).decode()
    with slot():
        process = subprocess.run(
            [*PREFIX, sys.executable, *options, "-m", "scenarios", name_of(scenario), encoded],
            capture_output=True,
            text=True,
            env={**os.environ, "PYTHONHASHSEED": "0", **(env or {})},
            cwd=TESTS,
            timeout=timeout * (20 if CHECKED else 1),
        )
    return process.returncode, process.stdout, process.stderr


class Settings(TypedDict, total=False):
    """How a scenario's interpreter is started: its options, environment
    variables added, and the time it may take (unchecked)."""

    options: Sequence[str]
    env: dict[str, str] | None
    timeout: float


def start[*Arguments, R](
    scenario: Callable[[*Arguments], R], /, *arguments: *Arguments, **settings: Unpack[Settings]
) -> Run[R]:
    """Runs scenario with its arguments (as its type says) in a fresh
    interpreter started with options."""
    return Run(
        *started(
            scenario,
            tuple(arguments),
            settings.get("options", ()),
            settings.get("env"),
            settings.get("timeout", 120),
        )
    )


def run[*Arguments, R](
    scenario: Callable[[*Arguments], R], /, *arguments: *Arguments, **settings: Unpack[Settings]
) -> R:
    """What the scenario returned."""
    return start(scenario, *arguments, **settings).result


def run_all[A, R](scenario: Callable[[A], R], arguments: Iterable[A]) -> list[R]:
    """What the scenario returned with each argument, run in parallel, in the
    given order."""
    with ThreadPoolExecutor(WORKERS) as pool:
        return list(pool.map(lambda value: run(scenario, value), arguments))


def show(record_property: Callable[[str, object], None], *lines: str) -> None:
    """Keeps figures for the "figures" section at the end of the run (see
    conftest), so that CI logs have them: a pytest-xdist worker's own output
    is not shown."""
    record_property("figures", list(lines))
