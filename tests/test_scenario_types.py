"""The scenarios, the runner and the tables that run them are checked together
by mypy: a scenario handed an argument of another type, or a result read by
a field it does not have, is an error before anything runs."""

from __future__ import annotations

import os
import re
import subprocess
import sys
from pathlib import Path

import pytest
from conftest import ROOT

TESTS = ROOT / "tests"
# Every file that starts scenarios, with the scenarios and the runner.
CHECKED = [
    TESTS / "scenarios",
    TESTS / "scenario_runner.py",
    *sorted(
        path
        for path in TESTS.rglob("test_*.py")
        if "from scenario_runner import" in path.read_text()
    ),
]
ERROR = re.compile(r"^(?P<file>[^:]+):(?P<line>\d+): error: .*\[(?P<code>[a-z-]+)\]$")

# Tables that do not fit their scenario, each a line of its own: the error
# mypy reports for it.
WRONG_USES = [
    pytest.param(
        'run(hostile.load_in, "no environment")', "arg-type", id="argument-of-another-type"
    ),
    pytest.param("run(hostile.load_in, Environment()).chian", "attr-defined", id="field-misspelt"),
    pytest.param(
        "run(hostile.load_in, Environment(), timeout='long')",
        "arg-type",
        id="setting-of-another-type",
    ),
    pytest.param("run(build.installed, Environment())", "arg-type", id="argument-to-none"),
    pytest.param("run(hostile.load_in)", "arg-type", id="argument-missing"),
    pytest.param("wrong: int = run(build.installed)", "assignment", id="result-of-another-type"),
    pytest.param(
        "run(hostile.load_in, Environment()) == Outcome(eror='ImportError')",
        "call-arg",
        id="expected-field-misspelt",
    ),
]
WRONG_HEAD = """\
from scenario_runner import run
from scenarios import build, hostile
from scenarios.environment import Environment
from scenarios.record import Outcome
"""


@pytest.fixture(scope="session")
def errors(tmp_path_factory) -> dict[tuple[str, int], str]:
    """mypy over the checked files and one file of the wrong uses: each
    error's code by (file name, line)."""
    work = tmp_path_factory.mktemp("scenario-types")
    wrong = work / "wrong_uses.py"
    wrong.write_text(WRONG_HEAD + "".join(f"{param.values[0]}\n" for param in WRONG_USES))
    ran = subprocess.run(
        [
            sys.executable,
            "-m",
            "mypy",
            "--config-file",
            os.devnull,
            "--cache-dir",
            str(work / "cache"),
            # What the tests import from elsewhere (pytest, tools/) is read,
            # not checked.
            "--follow-imports=silent",
            # The tables' asserts are in test functions without annotations.
            "--check-untyped-defs",
            "--no-pretty",
            "--no-error-summary",
            "--show-error-codes",
            *map(str, CHECKED),
            str(wrong),
        ],
        capture_output=True,
        text=True,
        cwd=TESTS,
        env={**os.environ, "MYPYPATH": f"{TESTS}{os.pathsep}{ROOT / 'tools'}"},
    )
    assert ran.returncode in (0, 1), ran.stdout[-4000:] + ran.stderr
    found = {}
    for match in filter(None, map(ERROR.match, ran.stdout.splitlines())):
        found[(Path(match["file"]).name, int(match["line"]))] = match["code"]
    assert found or ran.returncode == 0, ran.stdout[-4000:]
    return found


def test_the_scenarios_and_their_tables_type_check(errors):
    assert {place: code for place, code in errors.items() if place[0] != "wrong_uses.py"} == {}


@pytest.mark.parametrize("use, code", WRONG_USES)
def test_a_table_that_does_not_fit_its_scenario_is_a_type_error(errors, use, code):
    line = WRONG_HEAD.count("\n") + [p.values[0] for p in WRONG_USES].index(use) + 1
    assert errors.get(("wrong_uses.py", line)) == code
