"""No failed execution keeps a reference to anything it touches."""

from __future__ import annotations

import pytest
from qmr_probe import ALL_NAMES, DEPENDENCIES, TOOLS, names_before_statement
from scenario_runner import run
from scenarios import touched

TOUCHED = {"zlib", "zlib.decompress", "builtins", "spec", "loader", "quillmere.core"}


@pytest.mark.parametrize(
    "scenario, also, fetched",
    [
        pytest.param(
            touched.failed_executions,
            set(),
            [name for name in ALL_NAMES if name != "netlist"],
            id="a-missing-name",
        ),
        pytest.param(
            touched.failed_executions_with_a_raising_clean_up,
            {"failure's context"},
            names_before_statement(TOOLS),
            id="a-raising-import-and-a-raising-clean-up",
        ),
    ],
)
def test_failed_executions_keep_no_reference_to_what_they_touch(scenario, also, fetched):
    # zlib and its decompress, builtins, the spec and its loader, the package,
    # every dependency module and every object bound from it (and the
    # failure's context): after 0, 10 and 110 further failed executions each
    # count is where the first failure left it.
    counts = run(scenario).counts
    assert TOUCHED | also | set(DEPENDENCIES) <= set(counts)
    assert sum("." in name and name.rsplit(".", 1)[1] in fetched for name in counts) == len(fetched)
    assert {name: moved for name, moved in counts.items() if moved != (0, 0, 0)} == {}
