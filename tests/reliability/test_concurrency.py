"""Many threads importing at once, and a dependency that imports the module
while the module is executing."""

from __future__ import annotations

import pytest
from qmr_probe import TOOLS, WHOLE, names_before_statement
from scenario_runner import run
from scenarios import concurrency
from scenarios.concurrency import THREADS, Loading, Nested, Nesting, Threads


def test_threads_importing_at_once_share_one_module():
    assert run(concurrency.threads_at_once) == Threads(WHOLE, errors=[], same=THREADS)


@pytest.mark.parametrize("outer", Loading, ids=lambda how: how.value)
@pytest.mark.parametrize("inner", Loading, ids=lambda how: how.value)
def test_a_dependency_importing_the_module_gets_the_one_being_executed(outer, inner):
    assert run(concurrency.nested_import, Nesting(outer, inner)) == Nested(
        WHOLE, same=True, bound_then=names_before_statement(TOOLS), registered_then=True
    )
