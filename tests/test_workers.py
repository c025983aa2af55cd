"""-n auto (pyproject.toml's addopts) starts one pytest-xdist worker per core
that the process may use, also where psutil is installed (pyperf of make
bench brings it), with which pytest-xdist alone counts every core of the
machine."""

import os
import subprocess
import sys

import pytest
from conftest import ROOT


@pytest.mark.parametrize(
    ("conftest", "workers"),
    [
        pytest.param(True, "the cores given", id="the suite's conftest"),
        pytest.param(False, "psutil's count", id="pytest-xdist alone"),
    ],
)
def test_auto_starts_a_worker_per_core_the_process_may_use(tmp_path, conftest, workers):
    # psutil as a stand-in that counts more cores than any machine here has
    (tmp_path / "psutil.py").write_text("def cpu_count(logical=True):\n    return 64\n")
    given = sorted(os.sched_getaffinity(0))[:2]
    env = {k: v for k, v in os.environ.items() if k != "PYTEST_XDIST_AUTO_NUM_WORKERS"}
    env["PYTHONPATH"] = os.pathsep.join(filter(None, [str(tmp_path), env.get("PYTHONPATH")]))
    ran = subprocess.run(
        [
            sys.executable,
            "-m",
            "pytest",
            "-n",
            "auto",
            "-p",
            "no:cacheprovider",
            *([] if conftest else ["--noconftest"]),
            "tests/test_package.py",
            "-k",
            "no_such_test",
        ],
        cwd=ROOT,
        env=env,
        preexec_fn=lambda: os.sched_setaffinity(0, given),
        capture_output=True,
        text=True,
    )
    count = len(given) if workers == "the cores given" else 64
    assert f"created: {count}/{count} workers" in ran.stdout, ran.stdout[-2000:] + ran.stderr
