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
    breakage_outcome,
    cannot_import,
    failed,
)
from scenario_runner import run
from scenarios.environment import Breakage
from scenarios.execution import Held
from scenarios.record import Outcome

WHOLE = Outcome(bound=BOUND_NAMES, wrong=[], registered=True)


@pytest.mark.memcheck
def test_binds_the_very_objects_of_vlsir_and_vlsirtools():
    assert run("execution.binds_the_real_names") == Outcome(
        bound=BOUND_NAMES,
        wrong=[],
        registered=True,
        seen={"reload_same_object": True, "reload_changed": []},
    )


def test_netlist_through_the_module_is_real_spice():
    text = run("execution.runs_the_example").seen["output"]
    assert ".SUBCKT divider" in text and ".ENDS" in text
    assert "rr_top\n+ vin vout \n+ 10000.0" in text


@pytest.mark.memcheck
def test_retry_after_failure_makes_a_new_module_and_reuses_the_code_object():
    assert run("execution.retries") == Outcome(
        seen={
            "modules_distinct": True,
            "same_code": [True, True, True],
            "lines": [CIRCUIT.line] * 3,
            "final_bound": True,
            "recreated_is_recorded": True,
            "left_registered": [False, False, False],
        }
    )


def test_creation_after_execution_hands_out_the_recorded_module():
    assert run("execution.creation_after_execution") == Outcome(
        seen={"recorded": True, "module_reads": []}
    )


C = CIRCUIT_NAMES
FULL_IMPORT = ["__spec__", "__path__"]  # what the interpreter's import reads
NOT_REGISTERED = {"wrong": [], "registered": False}


@pytest.mark.parametrize(
    "missing, outcome",
    [
        ("", replace(WHOLE, seen={"lookups": ["__spec__", *C, *C]})),
        (
            "Signal",
            replace(
                failed("ImportError", cannot_import("Signal"), CIRCUIT.line, C[:-1]),
                **NOT_REGISTERED,
                seen={"lookups": ["__spec__", *C, *FULL_IMPORT, *C]},
            ),
        ),
        (
            "Connection",
            replace(
                failed("ImportError", cannot_import("Connection"), CIRCUIT.line, []),
                **NOT_REGISTERED,
                seen={"lookups": ["__spec__", "Connection", *FULL_IMPORT, "Connection"]},
            ),
        ),
    ],
    ids=["all-present", "last-missing", "first-missing"],
)
def test_fast_path_tests_names_in_order_and_stops_at_the_first_missing(missing, outcome):
    assert run("execution.fast_path", missing) == outcome


def test_full_import_bypasses_a_replaced_dunder_import():
    # zlib is reached by name through the import system; the statements' own
    # imports never go through __import__
    assert run("execution.bypasses_dunder_import") == replace(
        WHOLE, seen={"ParamValue": "ParamValue from the finder", "imported": ["zlib"]}
    )


MISSING_NAME = Breakage(CIRCUIT.module, "missing-name", "Signal")
MISSING_MODULE = Breakage(TOOLS.module, "none", "netlist")


def held(breakage: Breakage | None) -> Outcome:
    """Nothing registered by the attempt; what was there stays."""
    if breakage is None:
        outcome = Outcome(bound=BOUND_NAMES)
    else:
        statement = CIRCUIT if breakage.dependency == CIRCUIT.module else TOOLS
        failure = breakage_outcome(breakage.state, statement, breakage.name)
        assert failure is not None
        outcome = failure
    return replace(outcome, wrong=[], registered=False, seen={"kept": True})


@pytest.mark.parametrize(
    "breakage",
    [None, MISSING_NAME, MISSING_MODULE],
    ids=["success", "missing-name", "missing-module"],
)
@pytest.mark.parametrize("placeholder", ["object", "module"])
def test_an_object_registered_under_the_name_is_never_replaced(breakage, placeholder):
    assert run("execution.keeps_what_is_registered", Held(placeholder, breakage)) == held(breakage)


def test_a_module_refusing_its_builtins_fails_with_that_error():
    assert run("execution.refusing_builtins") == replace(
        failed("RuntimeError", "no __builtins__ here", bound=[]),
        wrong=[],
        registered=False,
        after="new",
    )
