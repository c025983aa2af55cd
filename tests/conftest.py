"""Shared fixtures: the module keeps process-wide state, so every case that
depends on it runs in a fresh interpreter."""

from __future__ import annotations

import json
import os
import shutil
import subprocess
import sys
import textwrap
from dataclasses import dataclass
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parent.parent
MODULE = "quillmere.core.qmr_vlsir"


@dataclass
class Outcome:
    returncode: int
    stdout: str
    stderr: str

    @property
    def result(self):
        """The JSON object that the snippet printed last."""
        assert self.returncode == 0, self.stderr
        return json.loads(self.stdout.strip().splitlines()[-1])


def run_python(
    code: str, *args: str, env: dict[str, str] | None = None, timeout: float = 120
) -> Outcome:
    """Runs code in a fresh interpreter; ``report(obj)`` prints obj as JSON."""
    prelude = "import json as _json\ndef report(obj): print(_json.dumps(obj), flush=True)\n"
    full_env = {**os.environ, **(env or {})}
    process = subprocess.run(
        [sys.executable, *args, "-c", prelude + textwrap.dedent(code)],
        capture_output=True,
        text=True,
        env=full_env,
        timeout=timeout,
        cwd=ROOT / "tests",
    )
    return Outcome(process.returncode, process.stdout, process.stderr)


@pytest.fixture
def run():
    return run_python


@pytest.fixture(scope="session")
def extension_path() -> str:
    """The installed extension's file."""
    outcome = run_python(
        "import importlib.util as u; report(u.find_spec('quillmere.core.qmr_vlsir').origin)"
    )
    return outcome.result


@pytest.fixture(scope="session")
def target_311_build(tmp_path_factory) -> str:
    """The module built to believe it targets 3.11, for the version warning."""
    build = tmp_path_factory.mktemp("target-3.11")
    cmake = [sys.executable, "-m", "cmake"]
    ninja = shutil.which("ninja", path=str(Path(sys.executable).parent)) or "ninja"
    subprocess.run(
        [
            *cmake,
            "-S",
            str(ROOT),
            "-B",
            str(build),
            "-G",
            "Ninja",
            f"-DCMAKE_MAKE_PROGRAM={ninja}",
            f"-DPython_EXECUTABLE={sys.executable}",
            "-DQMR_TARGET_PYTHON_VERSION=3.11",
            "-DCMAKE_BUILD_TYPE=Release",
        ],
        check=True,
        capture_output=True,
    )
    subprocess.run([*cmake, "--build", str(build)], check=True, capture_output=True)
    (library,) = build.glob("qmr_vlsir*.so")
    return str(library)
