"""Runs snippets in fresh interpreters, one at a time or many in parallel.

The module's state lives for the whole process, so every case gets its own
interpreter. A snippet is constant text: what varies comes as data, the
run's params, which the snippet finds as JSON bound to the name params.
Snippets can import qmr_probe, and call report(obj) to hand back one JSON
object.

QMR_SNIPPET_PREFIX, when set, is a command (split as the shell would) put in
front of every interpreter started here: a checker such as valgrind, or
tools/run_sanitized.sh. The same snippets then run under it."""

from __future__ import annotations

import json
import os
import shlex
import signal
import subprocess
import sys
import textwrap
from concurrent.futures import ThreadPoolExecutor
from dataclasses import dataclass
from pathlib import Path

TESTS = Path(__file__).resolve().parent
PRELUDE = (
    "import sys as _sys\n"
    f"_sys.path[:0] = [{str(TESTS)!r}]\n"
    "import json as _json\n"
    "def report(obj): print('REPORT ' + _json.dumps(obj), flush=True)\n"
)
PREFIX = shlex.split(os.environ.get("QMR_SNIPPET_PREFIX", ""))
# Under a checker (sanitizers, memcheck) everything runs many times slower,
# and the memory figures are the checker's.
CHECKED = bool(PREFIX)
# The cores this process may use (CI may have two), at most eight.
WORKERS = max(1, min(8, len(os.sched_getaffinity(0))))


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
    def result(self):
        """The last reported object; the process must have exited cleanly."""
        assert self.returncode == 0, (
            f"exit {self.returncode} ({self.signal_name})\n{self.stderr[-4000:]}"
        )
        reports = [line[7:] for line in self.stdout.splitlines() if line.startswith("REPORT ")]
        assert reports, f"nothing reported\n{self.stdout[-2000:]}\n{self.stderr[-4000:]}"
        return json.loads(reports[-1])


def run_snippet(
    code: str,
    *args: str,
    env: dict[str, str] | None = None,
    timeout: float = 120,
    params: object = None,
) -> Run:
    full_env = {**os.environ, "PYTHONHASHSEED": "0", **(env or {})}
    bound = f"params = _json.loads({json.dumps(params)!r})\n"
    process = subprocess.run(
        [*PREFIX, sys.executable, *args, "-c", PRELUDE + bound + textwrap.dedent(code)],
        capture_output=True,
        text=True,
        env=full_env,
        cwd=TESTS,
        timeout=timeout * (20 if CHECKED else 1),
    )
    return Run(process.returncode, process.stdout, process.stderr)


def run_many(
    codes: list[str],
    *args: str,
    env: dict[str, str] | None = None,
    params: list | None = None,
) -> list[Run]:
    """Runs the snippets in parallel, codes[i] with params[i] when params are
    given; the results come in the given order."""
    with ThreadPoolExecutor(WORKERS) as pool:
        return list(
            pool.map(
                lambda code, value: run_snippet(code, *args, env=env, params=value),
                codes,
                params or [None] * len(codes),
            )
        )


def show(capsys, *lines: str) -> None:
    """Prints past pytest's capture, so that CI logs keep the figures."""
    with capsys.disabled():
        print("", *lines, sep="\n", flush=True)
