"""Compatibility: snippets of constant text run in fresh interpreters, for
the file that does not run scenarios yet (test_string_table.py). A snippet can import qmr_probe and
call report(obj) to hand back one JSON object; what varies comes as JSON
bound to the name params. It runs under the same prefix as the scenarios
(scenario_runner), and goes once no file uses it."""

from __future__ import annotations

import json
import os
import subprocess
import sys
import textwrap
from concurrent.futures import ThreadPoolExecutor

from scenario_runner import CHECKED, PREFIX, TESTS, WORKERS, Run, show, slot

__all__ = ["CHECKED", "WORKERS", "Run", "run_many", "run_snippet", "show"]

PRELUDE = (
    "import sys as _sys\n"
    f"_sys.path[:0] = [{str(TESTS)!r}]\n"
    "import json as _json\n"
    "def report(obj): print('REPORT ' + _json.dumps(obj), flush=True)\n"
)


def run_snippet(
    code: str,
    *args: str,
    env: dict[str, str] | None = None,
    timeout: float = 120,
    params: object = None,
) -> Run:
    full_env = {**os.environ, "PYTHONHASHSEED": "0", **(env or {})}
    bound = f"params = _json.loads({json.dumps(params)!r})\n"
    with slot():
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
