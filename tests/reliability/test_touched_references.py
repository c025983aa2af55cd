"""No failed execution keeps a reference to anything it touches."""

from __future__ import annotations

from qmr_probe import ALL_NAMES, DEPENDENCIES
from scenario_runner import run
from scenarios import touched


def test_failed_executions_keep_no_reference_to_what_they_touch():
    # zlib and its decompress, builtins, the spec and its loader, every
    # dependency module and every object bound from it: after 0, 10 and 110
    # further failed executions each count is where the first failure left it.
    counts = run(touched.failed_executions).counts
    bound = [name for name in ALL_NAMES if name != "netlist"]
    assert {"zlib", "zlib.decompress", "builtins", "spec", "loader", *DEPENDENCIES} <= set(counts)
    assert sum("." in name and name.rsplit(".", 1)[1] in bound for name in counts) == len(bound)
    assert {name: moved for name, moved in counts.items() if moved != (0, 0, 0)} == {}
