"""One interpreter per process: whichever creates the module first keeps it.

Legacy sub-interpreters (shared GIL) reach the module and are refused by it;
an isolated one (own GIL) is refused by the interpreter before the module's
create step runs, so nothing is recorded then."""

from __future__ import annotations

import pytest
from qmr_probe import INTERPRETER_CHANGE, MODULE, error
from snippet_runner import run_snippet

# A failure in a sub-interpreter, as import_in_subinterpreter reports it.
REFUSED = f"<class 'ImportError'>: {INTERPRETER_CHANGE}"
NOT_ISOLATED = f"<class 'ImportError'>: module {MODULE} does not support loading in subinterpreters"
MAIN_REFUSED = {"error": error("ImportError", INTERPRETER_CHANGE)}

# Each step: ("main", ...) loads in the main interpreter and reports the
# outcome; ("legacy",) imports in a sub-interpreter made and ended at once;
# ("create", isolated) makes a kept one, ("in",) imports in it, ("destroy",).
SCENARIOS = {
    "main-first": (
        [("main",), ("legacy",), ("create", False), ("in",), ("destroy",), ("legacy",), ("main",)],
        [None, REFUSED, REFUSED, REFUSED, "same"],
    ),
    "legacy-first-then-ended": (
        [("legacy",), ("main",), ("legacy",)],
        [None, MAIN_REFUSED, REFUSED],
    ),
    "kept-subinterpreter-first": (
        [("create", False), ("in",), ("main",), ("destroy",), ("main",), ("legacy",)],
        [None, MAIN_REFUSED, MAIN_REFUSED, REFUSED],
    ),
    "isolated-records-nothing": (
        [("create", True), ("in",), ("destroy",), ("main",), ("legacy",)],
        [NOT_ISOLATED, None, REFUSED],
    ),
}


@pytest.mark.parametrize("steps, expected", SCENARIOS.values(), ids=SCENARIOS.keys())
def test_only_the_first_interpreter_gets_the_module(steps, expected):
    outcome = run_snippet(
        """
        import gc, _xxsubinterpreters as interpreters, qmr_probe as c
        results, interpreter, first = [], None, None
        for step, *argument in params:
            if step == "main":
                deps = c.fakes()
                outcome = c.attempt(c.spec_for())
                if outcome["error"]:
                    results.append(outcome)
                elif first is None:
                    first = outcome["module"]
                    results.append(c.check_bound(first, deps) or None)
                else:
                    results.append("same" if outcome["module"] is first else "other")
            elif step == "legacy":
                results.append(c.import_in_subinterpreter())
            elif step == "create":
                interpreter = interpreters.create(isolated=argument[0])
            elif step == "in":
                results.append(c.import_in_subinterpreter(interpreter))
            else:
                interpreters.destroy(interpreter)
        gc.collect()
        report(results)
    """,
        params=steps,
    )
    # result asserts the process ended cleanly, after all the above.
    assert outcome.result == expected
    assert outcome.stderr == ""
