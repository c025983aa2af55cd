"""Shared fixtures: the module keeps process-wide state, so every case that
depends on it runs in a fresh interpreter."""

from __future__ import annotations

import os
import shutil
import tempfile
from pathlib import Path

import pytest
from configure_preset import configure_and_build
from filelock import FileLock
from hypothesis import settings
from scenario_runner import CORES, SLOTS, run
from scenarios import build

ROOT = Path(__file__).resolve().parent.parent

# The property tests draw the same examples on every run, and replay none
# from a .hypothesis/ folder that an earlier run left in the checkout: a
# failure is the module's, reproducible from a clean clone. No deadline: each
# example starts interpreters. QMR_HYPOTHESIS=explore draws new examples
# (still with no database) for a search by hand. Each test sets its own
# max_examples on top.
settings.register_profile(
    "qmr",
    deadline=None,
    database=None,
    derandomize=os.environ.get("QMR_HYPOTHESIS") != "explore",
)
settings.load_profile("qmr")


def pytest_configure(config):
    config.addinivalue_line(
        "markers",
        "memcheck: run by make valgrind under memcheck: one success, a failure at every "
        "statement, a retry that reuses the code object, the clean-up and the report "
        "raising after a failure",
    )
    # The controller names the folder of the interpreters' slots before
    # pytest-xdist starts its workers, which inherit it.
    if SLOTS not in os.environ:
        os.environ[SLOTS] = config.qmr_slots = tempfile.mkdtemp(prefix="qmr-slots-")


def pytest_unconfigure(config):
    folder = getattr(config, "qmr_slots", None)
    if folder is not None:
        shutil.rmtree(folder, ignore_errors=True)
        del os.environ[SLOTS]


def pytest_collection_modifyitems(config, items):
    # The typing tests share session fixtures that run every checker over all
    # programs at once (as the scenarios' type check runs mypy once), and the
    # allocation walks share the walks they cache:
    # one pytest-xdist worker makes each, not each worker.
    groups = {
        "test_typing.py": "checkers",
        "test_scenario_types.py": "scenario-types",
        "test_allocation_failures.py": "allocation-walks",
    }
    for item in items:
        if item.path.name in groups:
            item.add_marker(pytest.mark.xdist_group(groups[item.path.name]))


def pytest_xdist_auto_num_workers(config) -> int:
    """-n auto: a worker per core that this process may use. pytest-xdist
    counts every core of the machine when psutil is installed (pyperf, of
    make bench, brings it), whatever the affinity."""
    return CORES


# The figures that tests show (scenario_runner.show), as the reports bring
# them from the workers.
FIGURES: list[tuple[str, list[str]]] = []


def pytest_runtest_logreport(report):
    if report.when == "call":
        FIGURES.extend(
            (report.nodeid, lines) for key, lines in report.user_properties if key == "figures"
        )


def pytest_terminal_summary(terminalreporter):
    if FIGURES:
        terminalreporter.section("figures")
        for nodeid, lines in sorted(FIGURES):
            terminalreporter.write_line(nodeid)
            for line in lines:
                terminalreporter.write_line(f"  {line}")


@pytest.fixture(scope="session")
def extension_path() -> str:
    """The installed extension's file."""
    return run(build.installed)


@pytest.fixture(scope="session")
def target_311_build(tmp_path_factory) -> str:
    """The module built to believe it targets 3.11, for the version warning:
    built once for all of pytest-xdist's workers, which share the folder
    above their own temporary folders; the first to take the lock builds."""
    shared = tmp_path_factory.getbasetemp()
    if os.environ.get("PYTEST_XDIST_WORKER"):
        shared = shared.parent
    tree = shared / "target-3.11"
    with FileLock(shared / "target-3.11.lock"):
        libraries = list(tree.glob("qmr_vlsir*.so"))
        if not libraries:
            configure_and_build("target-3.11", tree)
            libraries = list(tree.glob("qmr_vlsir*.so"))
    (library,) = libraries
    return str(library)
