"""One interpreter per process: whichever creates the module first keeps it.

Legacy sub-interpreters (shared GIL) reach the module and are refused by it;
an isolated one (own GIL) is refused by the interpreter before the module's
create step runs, so nothing is recorded then."""

from __future__ import annotations

from dataclasses import replace

import pytest
from qmr_probe import INTERPRETER_CHANGE, MODULE
from scenario_runner import start
from scenarios import subinterpreters
from scenarios.invariant import failed_cleanly, succeeded

# A failure in a sub-interpreter, as import_in_subinterpreter reports it.
REFUSED = f"<class 'ImportError'>: {INTERPRETER_CHANGE}"
NOT_ISOLATED = f"<class 'ImportError'>: module {MODULE} does not support loading in subinterpreters"
# A load in the main interpreter, seen whole: refused, the imports after it
# refused too, and nothing left.
CHANGE = f"ImportError: {INTERPRETER_CHANGE}"
MAIN_REFUSED = replace(
    failed_cleanly((CHANGE,), (), (), raised=()),
    after=(("from-import", CHANGE),),
    from_import_is_import=False,
    again=CHANGE,
)
MAIN_LOADED = succeeded(by_hand=True)

# Each step: ["main"] loads in the main interpreter and reports the record
# (a success after the first: the same module or another);
# ["legacy"] imports in a sub-interpreter made and ended at once; ["create",
# isolated] makes a kept one, ["in"] imports in it, ["destroy"] ends it.
SCENARIOS = [
    pytest.param(
        [["main"], ["legacy"], ["create", False], ["in"], ["destroy"], ["legacy"], ["main"]],
        [MAIN_LOADED, REFUSED, REFUSED, REFUSED, "same"],
        id="main-first",
    ),
    pytest.param(
        [["legacy"], ["main"], ["legacy"]],
        [None, MAIN_REFUSED, REFUSED],
        id="legacy-first-then-ended",
    ),
    pytest.param(
        [["create", False], ["in"], ["main"], ["destroy"], ["main"], ["legacy"]],
        [None, MAIN_REFUSED, MAIN_REFUSED, REFUSED],
        id="kept-subinterpreter-first",
    ),
    pytest.param(
        [["create", True], ["in"], ["destroy"], ["main"], ["legacy"]],
        [NOT_ISOLATED, MAIN_LOADED, REFUSED],
        id="isolated-records-nothing",
    ),
]


@pytest.mark.parametrize("steps, results", SCENARIOS)
def test_only_the_first_interpreter_gets_the_module(steps, results):
    run = start(subinterpreters.steps, steps)
    # The result asserts that the process ended cleanly, after all the steps.
    assert run.result == results
    assert run.stderr == ""
