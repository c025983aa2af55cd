"""Random combinations of hostile surroundings, one fresh interpreter per
example: the process survives, the outcome is the one the first broken
ingredient (in the module's order) calls for, or with an allocation failing
an outcome of that kind, and after restoring the module imports."""

from __future__ import annotations

import os

from hypothesis import given, settings
from hypothesis import strategies as st
from qmr_probe import BREAKAGE_STATES, STATEMENTS, break_dependency
from reliability_outcomes import (
    DECOMPRESS_SETUPS,
    DUNDER_IMPORT_REFUSES_BUT_ZLIB,
    known_failure,
)
from snippet_runner import run_snippet

# The interpreter's import lock, made when a module is imported through a
# finder, cannot be allocated either.
LOCK_NOT_ALLOCATED = ("RuntimeError", "can't allocate lock")


def allocation_outcome(kind: str, message: str) -> bool:
    """What an allocation that fails under the import may give instead of
    the outcome of the environment."""
    return known_failure(kind, message) or (kind, message) == LOCK_NOT_ALLOCATED


# The same examples on every run, and none replayed from a .hypothesis/
# folder that an earlier run left in the checkout: a failure here is the
# module's, reproducible from a clean clone. QMR_HYPOTHESIS=explore draws
# new examples (still with no database) for a search by hand.
EXAMPLES = settings(
    max_examples=40,
    deadline=None,
    database=None,
    derandomize=os.environ.get("QMR_HYPOTHESIS") != "explore",
)


@st.composite
def environments(draw):
    parts, expected = [], None
    zlib_state = draw(st.sampled_from(["intact", *DECOMPRESS_SETUPS]))
    if zlib_state != "intact":
        setup, expected = DECOMPRESS_SETUPS[zlib_state]
        parts.append(setup)
    for statement in STATEMENTS:
        state = draw(st.sampled_from(BREAKAGE_STATES))
        name = draw(st.sampled_from(statement.names))
        setup, outcome, _ = break_dependency(state, statement, name)
        parts.append(setup)
        if expected is None:
            expected = outcome
    if draw(st.booleans()):
        # Must not matter: the statements never consult __import__.
        parts.append(DUNDER_IMPORT_REFUSES_BUT_ZLIB)
    return {
        "setup": "\n".join(part for part in parts if part),
        "expected": expected,
        "warnings_as_errors": draw(st.booleans()),
        "fail_allocation": draw(st.none() | st.integers(0, 120)),
    }


@EXAMPLES
@given(environments())
def test_any_hostile_combination_is_survived(environment):
    werror = environment["warnings_as_errors"]
    outcome = run_snippet(
        """
        import qmr_probe
        report(qmr_probe.in_hostile_environment(*params))
    """,
        *(["-W", "error"] if werror else []),
        params=[environment["setup"], not werror, environment["fail_allocation"]],
    ).result
    expected = environment["expected"]
    got = outcome["error"]
    if environment["fail_allocation"] is None or got == expected:
        assert got == expected
    else:
        # An allocation failed: its own kind of outcome may take the place.
        assert got is not None and allocation_outcome(got["type"], got["message"]), got
    if got is None:
        assert outcome["wrong"] == [] and outcome["after"]["same"]
    assert outcome["warnings"] == []
    assert outcome["after"]["ok"], outcome["after"]
