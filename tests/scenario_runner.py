"""Starts a scenario of the scenarios package by name in a fresh interpreter
and hands back its Outcome; many at once in parallel.

The module's state lives for the whole process, so every case gets its own
interpreter. QMR_SNIPPET_PREFIX, when set, is a command (split as the shell
would) put in front of every interpreter started here: a checker such as
valgrind, or tools/run_sanitized.sh. The same scenarios then run under it."""

from __future__ import annotations

import contextlib
import dataclasses
import fcntl
import json
import os
import random
import shlex
import signal
import subprocess
import sys
import time
from collections.abc import Iterator
from concurrent.futures import ThreadPoolExecutor
from dataclasses import dataclass
from pathlib import Path
from typing import Any

from scenarios.__main__ import REPORT
from scenarios.record import Outcome

TESTS = Path(__file__).resolve().parent
PREFIX = shlex.split(os.environ.get("QMR_SNIPPET_PREFIX", ""))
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
class Run:
    returncode: int
    stdout: str
    stderr: str

    @property
    def signal_name(self) -> str | None:
        if self.returncode < 0:
            return signal.Signals(-self.returncode).name
        return None

    @property
    def result(self) -> Any:
        """The reported JSON; the process must have exited cleanly (a failing
        scenario's traceback, with its file and line, is in the message)."""
        assert self.returncode == 0, (
            f"exit {self.returncode} ({self.signal_name})\n{self.stderr[-4000:]}"
        )
        reports = [line for line in self.stdout.splitlines() if line.startswith(REPORT)]
        assert reports, f"nothing reported\n{self.stdout[-2000:]}\n{self.stderr[-4000:]}"
        return json.loads(reports[-1].removeprefix(REPORT))

    @property
    def outcome(self) -> Outcome:
        return Outcome(**self.result)


def encoded(argument: object) -> str:
    if dataclasses.is_dataclass(argument) and not isinstance(argument, type):
        argument = dataclasses.asdict(argument)
    return json.dumps(argument)


def start(
    scenario: str,
    argument: object = None,
    *options: str,
    env: dict[str, str] | None = None,
    timeout: float = 120,
) -> Run:
    """Runs scenarios.<scenario> (module.function) with argument in a fresh
    interpreter started with options."""
    with slot():
        process = subprocess.run(
            [*PREFIX, sys.executable, *options, "-m", "scenarios", scenario, encoded(argument)],
            capture_output=True,
            text=True,
            env={**os.environ, "PYTHONHASHSEED": "0", **(env or {})},
            cwd=TESTS,
            timeout=timeout * (20 if CHECKED else 1),
        )
    return Run(process.returncode, process.stdout, process.stderr)


def run(scenario: str, argument: object = None, *options: str, **kwargs: Any) -> Outcome:
    """The Outcome of one scenario."""
    return start(scenario, argument, *options, **kwargs).outcome


def run_all(scenario: str, arguments: list, *options: str) -> list[Outcome]:
    """The Outcomes of the scenario with each argument, run in parallel, in
    the given order."""
    with ThreadPoolExecutor(WORKERS) as pool:
        return list(pool.map(lambda value: run(scenario, value, *options), arguments))


def show(capsys, *lines: str) -> None:
    """Keeps figures for the "figures" section at the end of the run (see
    conftest), so that CI logs have them: a pytest-xdist worker's own output
    is not shown."""
    capsys.request.node.user_properties.append(("figures", list(lines)))
