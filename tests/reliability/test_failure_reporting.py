"""While the module reports a failure nothing is lost: the exception that
caused it reaches the importer (an interrupt always does), a failed store is
a failure at its statement's line, and a failed execution leaves no
half-filled module in sys.modules."""

from __future__ import annotations

from dataclasses import replace

import pytest
from qmr_probe import (
    ALIAS,
    ALL_LINE,
    CIRCUIT,
    COPY_ORDER,
    MODULE,
    STATEMENTS,
    TEST_LINE,
    cannot_import,
    entries,
    names_before,
)
from scenario_runner import run
from scenarios import failing_loads, failures, invariant
from scenarios.environment import Entry, Key, Load, Table, Watcher
from scenarios.failing_loads import SetAside, SetAsideSeen
from scenarios.failures import Leaving, Left, StoreFailed, frame_failure
from scenarios.invariant import IMPORTS_WHOLE, failed_cleanly
from scenarios.record import Outcome
from scenarios.surroundings import Step


@pytest.mark.parametrize("kind", [KeyboardInterrupt, RuntimeError], ids=lambda k: k.__name__)
def test_a_failing_lookup_in_sys_modules_fails_the_registration(kind):
    # The very object, at the registration's line, before any name is bound.
    raised = (f"{kind.__name__}: compared",)
    assert run(failures.registration_lookup_fails, kind("compared")) == failed_cleanly(
        raised, tuple(entries(TEST_LINE)), ()
    )


SIGNAL = f"ImportError: {cannot_import('Signal')}"
SIGNAL_ENTRIES = tuple(entries(CIRCUIT.line))
BEFORE_SIGNAL = tuple(names_before("Signal"))


# The failing statement (line 5: Signal missing, or an interrupt while its
# presence is tested) and the error of the frame that cannot be made for its
# entry: the statement's exception goes on without the entry (and with the
# frame's error set aside), unless only the frame's error is an interrupt,
# which then carries the statement's in its chain. An interrupt stops the
# statement before it binds a name.
@pytest.mark.parametrize(
    "environment, chain, raised, bound",
    [
        pytest.param(
            frame_failure(RuntimeError("frame")),
            (SIGNAL,),
            ("RuntimeError: frame",),
            BEFORE_SIGNAL,
            id="missing-name, frame-error",
        ),
        pytest.param(
            frame_failure(RuntimeError("frame"), KeyboardInterrupt("statement")),
            ("KeyboardInterrupt: statement",),
            ("KeyboardInterrupt: statement", "RuntimeError: frame"),
            (),
            id="interrupt, frame-error",
        ),
        pytest.param(
            frame_failure(SystemExit("frame"), KeyboardInterrupt("statement")),
            ("KeyboardInterrupt: statement", "SystemExit: frame"),
            ("KeyboardInterrupt: statement", "SystemExit: frame"),
            (),
            id="interrupt, frame-interrupt",
        ),
        pytest.param(
            frame_failure(KeyboardInterrupt("frame")),
            (SIGNAL, "KeyboardInterrupt: frame"),
            ("KeyboardInterrupt: frame",),
            BEFORE_SIGNAL,
            id="missing-name, frame-interrupt",
        ),
    ],
)
def test_a_frame_that_cannot_be_made_leaves_the_statements_exception(
    environment, chain, raised, bound
):
    assert run(invariant.attempt, environment) == failed_cleanly(chain, (), bound, raised=raised)


# Each store of a binding made to fail: its statement's line, and the names
# bound before it stay bound.
STORES = {
    **{statement.names[0]: statement.line for statement in STATEMENTS},
    "__all__": ALL_LINE,
    "__test__": TEST_LINE,
}


@pytest.mark.parametrize("key, line", [pytest.param(k, v, id=k) for k, v in STORES.items()])
def test_a_failed_binding_fails_at_its_statement(key, line):
    assert run(failures.binding_store_fails, key) == failed_cleanly(
        ("RuntimeError: store refused",), tuple(entries(line)), tuple(names_before(key))
    )


@pytest.mark.parametrize("key", ["__file__", "__path__"])
def test_a_failed_store_of_a_spec_attribute_fails_the_creation(key):
    last = "origin" if key == "__file__" else "submodule_search_locations"
    assert run(failures.spec_attribute_store_fails, key) == StoreFailed(
        Outcome("RuntimeError", "store refused"),
        context=False,
        # no read after the failing store's
        reads=COPY_ORDER[: COPY_ORDER.index(last) + 1],
    )


# A failed execution and what sys.modules holds under the module's name
# afterwards: the entry it added itself is gone, any other entry stays; the
# frame of its traceback entry has the failed module's namespace as globals.
@pytest.mark.parametrize(
    "case, left",
    [
        pytest.param(Leaving(Load.BY_HAND), "nothing", id="loaded-by-hand"),
        pytest.param(
            Leaving(Load.PLAIN, load_name=ALIAS), "nothing", id="imported-under-another-name"
        ),
        pytest.param(Leaving(Load.PLAIN), "nothing", id="plain-import"),
        pytest.param(Leaving(Load.BY_HAND, Entry.OBJECT_BEFORE), "object", id="entry-there-before"),
        pytest.param(
            Leaving(Load.BY_HAND, Entry.REPLACED_AT_STATEMENT),
            "replaced",
            id="entry-replaced-meanwhile",
        ),
    ],
)
def test_a_failed_execution_leaves_no_half_module(case, left):
    assert run(failures.failed_execution_leaves, case) == Left(
        failed_cleanly((SIGNAL,), SIGNAL_ENTRIES, BEFORE_SIGNAL, raised=()), left, True
    )


# A key of sys.modules that collides with the full name, armed from the start
# (its first comparison is the registration's lookup, the next its store) or
# when the statement fails (its comparisons are the clean-up's), and what it
# answers to each comparison: None compares unequal, quietly; a name raises.
# An error of the clean-up's lookup, ordinary or not, goes on with the
# statement's exception as its context and leaves the entry where it is (as
# importlib's own clean-up does), and the next plain import is handed it.
# (What stays is the entry: the import after it is handed it, as importlib
# hands back any entry, until the repair takes it out.)
LOOKUP_RAISED = [
    pytest.param(KeyboardInterrupt("compared"), id="interrupt-in-the-clean-up"),
    pytest.param(RuntimeError("compared"), id="error-in-the-clean-up"),
]


def test_a_quiet_colliding_key_in_the_clean_up():
    got = run(failing_loads.fail_with_a_colliding_key, Key(Table.MODULES, (None,)))
    assert got == failed_cleanly((SIGNAL,), SIGNAL_ENTRIES, BEFORE_SIGNAL, raised=())


@pytest.mark.parametrize("raised", LOOKUP_RAISED)
def test_a_colliding_key_raising_in_the_clean_up(raised):
    got = run(failing_loads.fail_with_a_colliding_key, Key(Table.MODULES, (raised,)))
    error = f"{type(raised).__name__}: compared"
    assert got == replace(
        failed_cleanly((SIGNAL, error), (), BEFORE_SIGNAL),
        raised=(error,),
        context_entries=SIGNAL_ENTRIES,
        holding=(MODULE,),
        registered=True,
    )


# The store failed: there is no entry to look for, so no comparison follows
# that could take the store's error's place.
def test_a_colliding_key_refusing_the_store():
    key = Key(
        Table.MODULES, (None, RuntimeError("compared"), KeyboardInterrupt("compared")), Step.START
    )
    got = run(failing_loads.fail_with_a_colliding_key, key)
    assert got == failed_cleanly(("RuntimeError: compared",), tuple(entries(TEST_LINE)), ())


# The statement's exception: the module's ImportError (Signal missing), or an
# interrupt raised by the lookup; and the frames after the module's entry on
# the exception then.
STATEMENT_ERRORS = [
    pytest.param(None, (SIGNAL,), (), BEFORE_SIGNAL, [], id="missing-name"),
    pytest.param(
        KeyboardInterrupt("statement"),
        ("KeyboardInterrupt: statement",),
        ("KeyboardInterrupt: statement",),
        (),
        ["serve"],
        id="interrupt",
    ),
]


@pytest.mark.parametrize("statement_raises, chain, raised, bound, raising_frames", STATEMENT_ERRORS)
def test_a_traceback_set_while_the_exception_is_set_aside_is_not_kept(
    statement_raises, chain, raised, bound, raising_frames
):
    # A function watcher, as the frame of the entry is made, gives the
    # statement's exception a foreign traceback: the entry goes onto the
    # traceback the exception carried.
    case = SetAside(Watcher(), statement_raises)
    signal = entries(CIRCUIT.line)
    assert run(failing_loads.exception_set_aside, case) == SetAsideSeen(
        failed_cleanly(chain, tuple(signal), bound, raised=raised),
        statement_entries=signal,
        frames_after_entry=raising_frames,
        same_error=True,
    )


@pytest.mark.parametrize("statement_raises, chain, raised, bound, raising_frames", STATEMENT_ERRORS)
def test_an_entry_that_cannot_be_made_keeps_the_statements_exception(
    statement_raises, chain, raised, bound, raising_frames
):
    # Each allocation from the function watcher on fails in turn: the
    # frame's, the entry's, until the entry is made. Until then the importer
    # gets the statement's exception as it was, without the entry.
    without_entry = []
    for allocation in range(10):
        case = SetAside(Watcher(allocation), statement_raises)
        seen = run(failing_loads.exception_set_aside, case)
        assert seen.seen.again == "new" and seen.seen.after == IMPORTS_WHOLE, allocation
        if seen.statement_entries:
            break
        without_entry.append(seen)
    assert len(without_entry) >= 2, "the frame's and the entry's allocations"
    for allocation, seen in enumerate(without_entry):
        assert seen == SetAsideSeen(
            failed_cleanly(chain, (), bound, raised=raised),
            statement_entries=[],
            frames_after_entry=None,
            same_error=True,
        ), allocation
