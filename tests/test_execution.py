"""Executing the module: what it binds, its fast path, retrying, and what it
does with what is registered under its name. How each statement fails is the
hostile-environment table's."""

from dataclasses import replace

import pytest
from qmr_probe import (
    BOUND_NAMES,
    CIRCUIT,
    CIRCUIT_NAMES,
    TOOLS,
    cannot_import,
    entries,
    names_before,
)
from scenario_runner import run
from scenarios import execution
from scenarios.environment import Entry, Environment
from scenarios.execution import Bypassed, Kept, Lookups, Recreated, Reloaded, Retries
from scenarios.invariant import Seen, by_hand_as, failed_cleanly, succeeded
from scenarios.record import Outcome
from scenarios.states import TAKEN_SIGNAL, Breakage, DependencyState


@pytest.mark.memcheck
def test_binds_the_very_objects_of_vlsir_and_vlsirtools():
    assert run(execution.binds_the_real_names) == Reloaded(
        Outcome(bound=BOUND_NAMES, wrong=[], registered=True),
        reload_same_object=True,
        reload_changed=[],
    )


def test_netlist_through_the_module_is_real_spice():
    text = run(execution.runs_the_example)
    assert ".SUBCKT divider" in text and ".ENDS" in text
    assert "rr_top\n+ vin vout \n+ 10000.0" in text


# A load by hand that fails at the first statement's last name, seen whole.
SIGNAL_MISSING = failed_cleanly(
    (f"ImportError: {cannot_import('Signal')}",),
    tuple(entries(CIRCUIT.line)),
    tuple(names_before("Signal")),
    raised=(),
)


@pytest.mark.memcheck
def test_retry_after_failure_makes_a_new_module_and_reuses_the_code_object():
    assert run(execution.retries) == Retries(
        modules_distinct=True,
        same_code=[True, True, True],
        lines=[CIRCUIT.line] * 3,
        left_registered=[False, False, False],
        last=SIGNAL_MISSING,
        recreated_is_recorded=True,
    )


def test_creation_after_execution_hands_out_the_recorded_module():
    assert run(execution.creation_after_execution) == Recreated(recorded=True, module_reads=[])


C = CIRCUIT_NAMES
SUCCEEDED = succeeded(by_hand=True)
FULL_IMPORT = ["__spec__", "__path__"]  # what the interpreter's import reads


@pytest.mark.parametrize(
    "missing, seen",
    [
        pytest.param("", Lookups(SUCCEEDED, ["__spec__", *C, *C]), id="all-present"),
        pytest.param(
            "Signal",
            Lookups(SIGNAL_MISSING, ["__spec__", *C, *FULL_IMPORT, *C]),
            id="last-missing",
        ),
        pytest.param(
            "Connection",
            Lookups(
                failed_cleanly(
                    (f"ImportError: {cannot_import('Connection')}",),
                    tuple(entries(CIRCUIT.line)),
                    (),
                    raised=(),
                ),
                ["__spec__", "Connection", *FULL_IMPORT, "Connection"],
            ),
            id="first-missing",
        ),
    ],
)
def test_fast_path_tests_names_in_order_and_stops_at_the_first_missing(missing, seen):
    assert run(execution.fast_path, missing) == seen


def test_full_import_bypasses_a_replaced_dunder_import():
    # zlib is reached by name through the import system; the statements' own
    # imports never go through __import__
    assert run(execution.bypasses_dunder_import) == Bypassed(
        SUCCEEDED, ParamValue="ParamValue from the finder", imported=["zlib"]
    )


MISSING_MODULE = Breakage(TOOLS.module, DependencyState.NONE, "netlist")


def held(breakage: Breakage | None) -> Seen:
    """Nothing registered by the attempt; what was there stays (and a module
    that loaded stays the module that later imports hand back)."""
    if breakage is None:
        return replace(SUCCEEDED, holding=(), registered=False)
    return by_hand_as(breakage.outcome)


@pytest.mark.parametrize(
    "breakage",
    [
        pytest.param(None, id="success"),
        pytest.param(TAKEN_SIGNAL, id="missing-name"),
        pytest.param(MISSING_MODULE, id="missing-module"),
    ],
)
@pytest.mark.parametrize(
    "entry", [Entry.OBJECT_BEFORE, Entry.MODULE_BEFORE], ids=lambda entry: entry.value
)
def test_an_object_registered_under_the_name_is_never_replaced(breakage, entry):
    environment = Environment(breakages=() if breakage is None else (breakage,), entry=entry)
    assert run(execution.keeps_what_is_registered, environment) == Kept(held(breakage), kept=True)


def test_a_module_refusing_its_builtins_fails_with_that_error():
    assert run(execution.refusing_builtins) == failed_cleanly(
        ("RuntimeError: no __builtins__ here",), (), (), raised=()
    )
