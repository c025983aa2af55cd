"""While the module reports a failure nothing is lost: the exception that
caused it reaches the importer (an interrupt always does), a failed store is
a failure at its statement's line, and a failed execution leaves no
half-filled module in sys.modules."""

from __future__ import annotations

from dataclasses import replace

import pytest
from qmr_probe import (
    ALL_LINE,
    CIRCUIT,
    COPY_ORDER,
    MODULE,
    STATEMENTS,
    TEST_LINE,
    TOOLS,
    cannot_import,
    entries,
    failed,
    halted,
    names_before,
)
from scenario_runner import run
from scenarios.failing_loads import ALIAS, CollidingKey, SetAside, Window
from scenarios.failures import FrameFailure
from scenarios.record import Outcome

SIGNAL_MISSING = failed("ImportError", cannot_import("Signal"), CIRCUIT.line)
SIGNAL_CONTEXT = ["ImportError", cannot_import("Signal"), entries(CIRCUIT.line)]


@pytest.mark.parametrize("kind", ["KeyboardInterrupt", "RuntimeError"])
def test_a_failing_lookup_in_sys_modules_fails_the_registration(kind):
    assert run("failures.registration_lookup_fails", kind) == replace(
        failed(kind, "compared", TEST_LINE), same_error=True, after="new"
    )


# The failing statement (line 5: Signal missing, or an interrupt while its
# presence is tested) and the error of the frame that cannot be made for its
# entry: the statement's exception goes on without the entry, unless only the
# frame's error is an interrupt.
FRAME_FAILURES = {
    "missing-name, frame-error": (
        FrameFailure("missing", "RuntimeError"),
        Outcome("ImportError", cannot_import("Signal"), seen={"cause": None}),
    ),
    "interrupt, frame-error": (
        FrameFailure("KeyboardInterrupt", "RuntimeError"),
        Outcome("KeyboardInterrupt", "statement", same_error=True, seen={"cause": None}),
    ),
    "interrupt, frame-interrupt": (
        FrameFailure("KeyboardInterrupt", "SystemExit"),
        Outcome("SystemExit", "frame", same_error=False, seen={"cause": "KeyboardInterrupt"}),
    ),
    "missing-name, frame-interrupt": (
        FrameFailure("missing", "KeyboardInterrupt"),
        Outcome("KeyboardInterrupt", "frame", seen={"cause": "ImportError"}),
    ),
}


@pytest.mark.parametrize("case, outcome", FRAME_FAILURES.values(), ids=FRAME_FAILURES.keys())
def test_a_frame_that_cannot_be_made_leaves_the_statements_exception(case, outcome):
    assert run("failures.frame_cannot_be_made", case) == replace(outcome, after="new")


# Each store of a binding made to fail: its statement's line, and the names
# bound before it stay bound.
STORES = {
    **{statement.names[0]: statement.line for statement in STATEMENTS},
    "__all__": ALL_LINE,
    "__test__": TEST_LINE,
}


@pytest.mark.parametrize("key, line", STORES.items(), ids=STORES.keys())
def test_a_failed_binding_fails_at_its_statement(key, line):
    assert run("failures.binding_store_fails", key) == replace(
        failed("RuntimeError", "store refused", line, names_before(key)), wrong=[], after="new"
    )


@pytest.mark.parametrize("key", ["__file__", "__path__"])
def test_a_failed_store_of_a_spec_attribute_fails_the_creation(key):
    last = "origin" if key == "__file__" else "submodule_search_locations"
    assert run("failures.spec_attribute_store_fails", key) == Outcome(
        "RuntimeError",
        "store refused",
        # no read after the failing store's
        seen={"context": False, "reads": COPY_ORDER[: COPY_ORDER.index(last) + 1]},
    )


# A failed execution and what sys.modules holds under the module's name
# afterwards: the entry it added itself is gone, any other entry stays.
LEFT_BEHIND = {
    "loaded-by-hand": ("by-hand", {"left": "nothing", "frame_globals": True}),
    "imported-under-another-name": ("alias", {"left": "nothing"}),
    "plain-import": ("plain", {"left": "nothing"}),
    "entry-there-before": ("before", {"left": "earlier entry", "frame_globals": True}),
    "entry-replaced-meanwhile": ("meanwhile", {"left": "replacement", "frame_globals": True}),
}


@pytest.mark.parametrize("how, seen", LEFT_BEHIND.values(), ids=LEFT_BEHIND.keys())
def test_a_failed_execution_leaves_no_half_module(how, seen):
    after = "new" if seen["left"] == "nothing" else None
    assert run("failures.failed_execution_leaves", how) == replace(
        SIGNAL_MISSING, seen=seen, after=after
    )


# A load by hand (under the full name or another) whose vlsirtools is
# broken, and a plain import of the full name in the window between the
# module's recording and its registration, from inside the step that gets its
# texts. The plain import is handed the module being executed and importlib
# stores it; the failed load must take that entry out all the same.
WINDOWS = ["nested-in-decompress", "nested-in-zlib-import", "other-thread"]


@pytest.mark.parametrize("where", WINDOWS)
@pytest.mark.parametrize("load_name", [MODULE, ALIAS], ids=["full-name", "another-name"])
def test_an_import_inside_a_failing_load_leaves_no_half_module(load_name, where):
    assert run("failing_loads.import_in_window", Window(load_name, where)) == replace(
        failed("ModuleNotFoundError", halted(TOOLS.module), TOOLS.line),
        after="new",
        seen={"context": None, "window": "the module being executed", "left": "nothing"},
    )


# A key of sys.modules that collides with the full name, armed from the start
# (its first comparison is the registration's lookup, the next its store) or
# when the statement fails (its comparisons are the clean-up's), and what it
# answers to each comparison: None compares unequal, quietly; a name raises.
# An error of the clean-up's lookup, ordinary or not, goes on with the
# statement's exception as its context and leaves the entry where it is (as
# importlib's own clean-up does), and the next plain import is handed it.
STAYED = {"left": "the failed module", "stayed": True}
COLLIDING = {
    "quiet-key-in-the-clean-up": (
        CollidingKey("statement", (None,)),
        replace(SIGNAL_MISSING, same_error=False, seen={"context": None, "left": "nothing"}),
    ),
    "interrupt-in-the-clean-up": (
        CollidingKey("statement", ("KeyboardInterrupt",)),
        replace(
            failed("KeyboardInterrupt", "compared"),
            same_error=True,
            seen={"context": SIGNAL_CONTEXT, **STAYED},
        ),
    ),
    "error-in-the-clean-up": (
        CollidingKey("statement", ("RuntimeError",)),
        replace(
            failed("RuntimeError", "compared"),
            same_error=True,
            seen={"context": SIGNAL_CONTEXT, **STAYED},
        ),
    ),
    # The store failed: there is no entry to look for, so no comparison
    # follows that could take the store's error's place.
    "store-refused": (
        CollidingKey("start", (None, "RuntimeError", "KeyboardInterrupt")),
        replace(
            failed("RuntimeError", "compared", TEST_LINE),
            same_error=True,
            seen={"context": None, "left": "nothing"},
        ),
    ),
}


@pytest.mark.parametrize("key, outcome", COLLIDING.values(), ids=COLLIDING.keys())
def test_a_colliding_key_in_sys_modules(key, outcome):
    assert run("failing_loads.fail_with_a_colliding_key", key) == replace(outcome, after="new")


STATEMENT_ERRORS = {
    "missing-name": ("missing", SIGNAL_MISSING, []),
    "interrupt": ("interrupt", failed("KeyboardInterrupt", "statement", CIRCUIT.line), ["serve"]),
}


@pytest.mark.parametrize(
    "statement, raised, raising_frames", STATEMENT_ERRORS.values(), ids=STATEMENT_ERRORS.keys()
)
def test_a_traceback_set_while_the_exception_is_set_aside_is_not_kept(
    statement, raised, raising_frames
):
    # A function watcher, as the frame of the entry is made, gives the
    # statement's exception a foreign traceback: the entry goes onto the
    # traceback the exception carried.
    outcome = run("failing_loads.exception_set_aside", SetAside(statement, "foreign-traceback"))
    assert outcome == replace(
        raised,
        same_error=True,
        after="new",
        seen={
            "context": None,
            "statement_entries": raised.entries,
            "frames_after_entry": raising_frames,
            "left": "nothing",
        },
    )


@pytest.mark.parametrize(
    "statement, raised",
    [(s, r) for s, r, _ in STATEMENT_ERRORS.values()],
    ids=STATEMENT_ERRORS.keys(),
)
def test_an_entry_that_cannot_be_made_keeps_the_statements_exception(statement, raised):
    # Each allocation from the function watcher on fails in turn: the
    # frame's, the entry's, until the entry is made. Until then the importer
    # gets the statement's exception as it was, without the entry.
    without_entry = []
    for allocation in range(10):
        case = SetAside(statement, "fail-allocation", allocation)
        outcome = run("failing_loads.exception_set_aside", case)
        assert outcome.after == "new", allocation
        if outcome.seen["statement_entries"]:
            break
        without_entry.append(outcome)
    assert len(without_entry) >= 2, "the frame's and the entry's allocations"
    for allocation, outcome in enumerate(without_entry):
        assert outcome == replace(
            raised,
            entries=[],
            same_error=True,
            after="new",
            seen={
                "context": None,
                "statement_entries": [],
                "frames_after_entry": None,
                "left": "nothing",
            },
        ), allocation
