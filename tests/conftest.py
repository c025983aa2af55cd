"""Shared fixtures: the module keeps process-wide state, so every case that
depends on it runs in a fresh interpreter."""

from __future__ import annotations

import shutil
import subprocess
import sys
from pathlib import Path

import pytest
from snippet_runner import run_snippet

ROOT = Path(__file__).resolve().parent.parent
# The generator of the module's tables, whose parser the tests share.
sys.path.insert(0, str(ROOT / "tools"))


def pytest_configure(config):
    config.addinivalue_line(
        "markers",
        "memcheck: run by make valgrind under memcheck: one success, a failure at every "
        "statement, a retry that reuses the code object",
    )


@pytest.fixture(scope="session")
def extension_path() -> str:
    """The installed extension's file."""
    outcome = run_snippet(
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
            "--preset",
            "target-3.11",
            "-S",
            str(ROOT),
            "-B",
            str(build),
            f"-DCMAKE_MAKE_PROGRAM={ninja}",
            f"-DPython_EXECUTABLE={sys.executable}",
        ],
        cwd=ROOT,
        check=True,
        capture_output=True,
    )
    subprocess.run([*cmake, "--build", str(build)], check=True, capture_output=True)
    (library,) = build.glob("qmr_vlsir*.so")
    return str(library)
