"""Random combinations of hostile surroundings, one fresh interpreter per
example: the process survives, the outcome is the one the first broken
ingredient (in the module's order) calls for, or with an allocation failing
an outcome of that kind, and after restoring the module imports."""

from __future__ import annotations

from hypothesis import given, settings
from hypothesis import strategies as st
from qmr_probe import STATEMENTS, known_failure
from scenario_runner import run
from scenarios import hostile
from scenarios.environment import Environment
from scenarios.invariant import IMPORTS_WHOLE, Seen, by_hand_as
from scenarios.states import Breakage, DependencyState, ImportState, ZlibState

# The interpreter's import lock, made when a module is imported through a
# finder, cannot be allocated either.
LOCK_NOT_ALLOCATED = ("RuntimeError", "can't allocate lock")


def allocation_outcome(kind: str, message: str) -> bool:
    """What an allocation that fails under the import may give instead of
    the outcome of the environment."""
    return known_failure(kind, message) or (kind, message) == LOCK_NOT_ALLOCATED


# The examples as conftest's profile draws them.
EXAMPLES = settings(max_examples=40)


@st.composite
def environments(draw) -> tuple[Environment, Seen]:
    """An environment and the outcome of its first broken ingredient."""
    zlib = draw(st.sampled_from(ZlibState))
    first = zlib.outcome
    breakages = []
    for statement in STATEMENTS:
        state = draw(st.sampled_from(DependencyState))
        name = draw(st.sampled_from(statement.names))
        breakages.append(Breakage(statement.module, state, name))
        if first is None:
            first = breakages[-1].outcome
    environment = Environment(
        breakages=tuple(breakages),
        zlib=zlib,
        # Must not matter: the statements never consult __import__.
        dunder_import=draw(st.sampled_from([ImportState.INTACT, ImportState.REFUSES_BUT_ZLIB])),
        warning_options=draw(st.sampled_from([(), ("error",)])),
        fail_allocation=draw(st.none() | st.integers(0, 120)),
    )
    return environment, by_hand_as(first)


@EXAMPLES
@given(environments())
def test_any_hostile_combination_is_survived(case):
    environment, expected = case
    got = run(hostile.load_in, environment, options=environment.interpreter_options)
    if environment.fail_allocation is None or got == expected:
        assert got == expected
    else:
        # An allocation failed: its own kind of outcome may take the place,
        # and the failed load leaves no name holding the module.
        assert got.chain, got
        kind, _, message = got.chain[-1].partition(": ")
        assert allocation_outcome(kind, message), got
        assert got.warnings == () and got.again == "new", got
        assert (got.holding, got.attributes, got.registered) == ((), (), False), got
        assert got.after == IMPORTS_WHOLE and got.from_import_is_import, got
