"""No leak across many failed imports, and references counted exactly."""

from __future__ import annotations

from dataclasses import replace

import pytest
from qmr_probe import ALIAS, ALL_NAMES, CIRCUIT, MODULE, TOOLS, cannot_import, entries, names_before
from scenario_runner import CHECKED, run, show
from scenarios import failing_loads, leaks
from scenarios.failing_loads import KeyHeld, Rounds
from scenarios.invariant import failed_cleanly, succeeded
from scenarios.leaks import STEADY, Counts, FailedImports, FailureReferences, SuccessReferences
from scenarios.record import Outcome
from scenarios.states import Breakage, DependencyState

ITERATIONS = 10_000
WARMUP = 1_000
# Traced memory (live blocks of the interpreter's allocators) after a full
# collection: under 1 byte per failed import on average. The smallest block
# is 16 bytes and every failed attempt makes a module, its dict, an exception
# and a traceback, so leaking any one of them even every 16th attempt goes
# past this; what stays is one-off growth such as a table resize (~2 KB seen).
TRACED_BOUND = ITERATIONS
# /proc/self/statm is kept by the kernel in per-thread batches of up to 64
# page events (256 KiB), so two readings differ by that much with nothing
# between them (seen: 184 KiB). Twice that is the bound, ~52 bytes per
# attempt: a leaked module object with its dict (~300 bytes) would need
# ~3 MB. Leaks of small blocks are the traced figure's job.
RESIDENT_BOUND = 512 * 1024


def kind(outcome: Outcome | None) -> str:
    assert outcome is not None
    return f"{outcome.error}: {outcome.message} @ {outcome.entries}"


# The two ways failed_imports fails, half of the time each.
EXPECTED_KINDS = {
    kind(Breakage(statement.module, state, statement.names[-1]).outcome): ITERATIONS // 2
    for state, statement in [(DependencyState.MISSING_NAME, CIRCUIT), (DependencyState.NONE, TOOLS)]
}


@pytest.mark.parametrize(
    "measure, bound",
    [
        pytest.param("traced", TRACED_BOUND, id="tracemalloc"),
        pytest.param(
            "resident",
            RESIDENT_BOUND,
            id="rss",
            marks=pytest.mark.skipif(
                CHECKED,
                reason="under a checker the resident memory is the checker's (ASan holds "
                "freed memory in quarantine: RSS grows by design)",
            ),
        ),
    ],
)
def test_failed_imports_do_not_grow_memory(measure, bound, record_property):
    case = FailedImports(ITERATIONS, WARMUP, measure == "traced")
    grown = run(leaks.failed_imports, case, timeout=300)
    show(
        record_property,
        f"{ITERATIONS} failed imports: {measure} memory grew by "
        f"{grown.growth} bytes (bound {bound}, from {grown.before})",
    )
    # Every attempt failed, and as intended: each kind half of the time.
    assert grown.kinds == EXPECTED_KINDS
    assert grown.growth < bound


def test_a_success_adds_exactly_the_module_dict_reference():
    assert run(leaks.success_references) == SuccessReferences(
        wrong=[],
        first=[1] * len(ALL_NAMES),
        second=[1] * len(ALL_NAMES),
        own={"__all__": 2, "__test__": 2},
        same=True,
    )


def test_failed_imports_keep_no_reference_per_attempt():
    # Signal is missing: statement 5 binds Connection..Port, then fails. The
    # module's state keeps the namespace of the latest failed attempt alone,
    # and one code object for the line, shared by all attempts; the imported
    # module is released each time.
    assert run(leaks.failure_references) == FailureReferences(
        counts={"code": [0, 0, 0], "bound": [0, 0, 0], "imported": [0, 0, 0]},
        first=1,
        same_code=True,
    )


@pytest.mark.parametrize("setup", STEADY)
def test_reference_counts_that_must_not_move(setup):
    counts = run(leaks.steady_counts, setup).counts
    assert counts and all(moved == [0, 0, 0] for moved in counts.values()), counts


@pytest.mark.parametrize(
    "interrupted", [pytest.param(False, id="quiet"), pytest.param(True, id="interrupted")]
)
def test_failures_keep_nothing_when_their_clean_up_is_interrupted(interrupted):
    # Each failure at line 5 binds Connection into its namespace, which the
    # frame of its traceback entry holds as globals: a statement's exception
    # kept alive (as the context of an interrupt raised by a key comparison
    # while its entry in sys.modules is taken out) keeps it, and builtins.
    # One more failure in the same surroundings, seen whole: the interrupt
    # leaves the entry where it is, as importlib's clean-up does.
    signal = f"ImportError: {cannot_import('Signal')}"
    before_signal = tuple(names_before("Signal"))
    if interrupted:
        seen = replace(
            failed_cleanly((signal, "KeyboardInterrupt: compared"), (), before_signal),
            raised=("KeyboardInterrupt: compared",),
            context_entries=tuple(entries(CIRCUIT.line)),
            holding=(MODULE,),
            registered=True,
        )
    else:
        seen = failed_cleanly((signal,), tuple(entries(CIRCUIT.line)), before_signal, raised=())
    assert run(failing_loads.references_over_failures, interrupted) == Rounds(
        Counts({name: [0, 0, 0] for name in ("bound", "builtins", "imported")}), seen
    )


@pytest.mark.parametrize(
    "load_name", [pytest.param(MODULE, id="full-name"), pytest.param(ALIAS, id="another-name")]
)
def test_a_load_by_hand_registers_under_the_full_name_and_keeps_no_key(load_name):
    # A load by hand registers nothing under the name it was loaded by.
    assert run(failing_loads.key_after_a_load_by_hand, load_name) == KeyHeld(
        succeeded(by_hand=True),
        registered={MODULE: True, load_name: load_name == MODULE},
        key_held_elsewhere=0,
    )
