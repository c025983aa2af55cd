"""Many threads importing at once, and a dependency that imports the module
while the module is executing."""

from __future__ import annotations

from dataclasses import replace

import pytest
from qmr_probe import MODULE, TOOLS, names_before_statement
from scenario_runner import run
from scenarios import concurrency, invariant
from scenarios.concurrency import THREADS, Threads
from scenarios.environment import Environment, Inner, Load
from scenarios.invariant import succeeded
from scenarios.surroundings import EXECUTING, Moment

# protobuf 4's C extension warns about two of its types as vlsir loads.
PROTOBUF_WARNINGS = tuple(
    f"DeprecationWarning: Type google._upb._message.{kind} uses PyType_Spec with a metaclass "
    "that has custom tp_new. This is deprecated and will no longer be allowed in Python 3.14."
    for kind in ("MessageMapContainer", "ScalarMapContainer")
)


def test_threads_importing_at_once_share_one_module():
    # The main thread's import among them, seen whole. protobuf warns in
    # whichever thread loads it first, which may have been before the main
    # thread's import began: the main thread sees its warnings or none, and
    # nothing else.
    got = run(concurrency.threads_at_once)
    assert got.seen.warnings in ((), PROTOBUF_WARNINGS), got.seen.warnings
    assert replace(got, seen=replace(got.seen, warnings=())) == Threads(
        succeeded(), errors=[], same=THREADS
    )


@pytest.mark.parametrize(
    "outer", [Load.PLAIN, Load.BY_HAND], ids=lambda load: f"{load.value}-outside"
)
@pytest.mark.parametrize("by_hand", [False, True], ids=["import-inside", "load-by-hand-inside"])
def test_a_dependency_importing_the_module_gets_the_one_being_executed(outer, by_hand):
    # vlsirtools, served by a finder, loads the module as it executes.
    inner = Inner(MODULE, at=Moment.DEPENDENCY, by_hand=by_hand)
    got = run(invariant.attempt, Environment(load=outer, inner=inner))
    assert got == replace(
        succeeded(by_hand=outer is Load.BY_HAND),
        inner=EXECUTING,
        loaded_by_hand=EXECUTING if by_hand else None,
        # The module registers itself before its statements run.
        bound_before_inner=tuple(names_before_statement(TOOLS)),
        registered_before_inner=True,
    )
