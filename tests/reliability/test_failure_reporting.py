"""While the module reports a failure nothing is lost: the exception that
caused it reaches the importer (an interrupt always does), a failed store is
a failure at its statement's line, and a failed execution leaves no
half-filled module in sys.modules."""

from __future__ import annotations

import pytest
from qmr_probe import (
    ALL_LINE,
    BOUND_NAMES,
    CIRCUIT,
    COPY_ORDER,
    MODULE,
    STATEMENTS,
    TEST_LINE,
    TOOLS,
    cannot_import,
    entries,
    error,
    halted,
)
from reliability.failing_loads import ALIAS, RUN
from snippet_runner import run_snippet

# A key that lands on the same hash as a text the module or the interpreter
# looks up, and whose first comparison while armed raises; prepared into a
# dictionary, it makes that one lookup or store fail, and the next succeed.
COLLIDING_KEY = """
class Colliding:
    def __init__(self, text, raised):
        self.text, self.raised, self.armed = text, raised, True
    def __hash__(self):
        return hash(self.text)
    def __eq__(self, other):
        if self.armed:
            self.armed = False
            raise self.raised
        return NotImplemented
"""


@pytest.mark.parametrize("kind", ["KeyboardInterrupt", "RuntimeError"])
def test_a_failing_lookup_in_sys_modules_fails_the_registration(kind):
    outcome = run_snippet(
        COLLIDING_KEY
        + """
import sys, qmr_probe as p
deps = p.fakes()
raised = getattr(__builtins__, params)("compared")
spec = p.spec_for()
key = Colliding(p.MODULE, raised)
sys.modules[key] = None
module, error = p.execute(spec)
del sys.modules[key]
outcome = {"error": None} if error is None else {**p.describe(error), "same": error is raised}
outcome["after"] = p.plain_import_after(p.fakes())
report(outcome)
""",
        params=kind,
    )
    assert outcome.result == {
        "type": kind,
        "message": "compared",
        "entries": entries(TEST_LINE),
        "same": True,
        "after": {"ok": True, "wrong": []},
    }


# The failing statement (line 5: Signal missing, or an interrupt while its
# presence is tested) and the error of the frame that cannot be made for its
# entry: the statement's exception goes on without the entry, unless only the
# frame's error is an interrupt.
FRAME_FAILURES = {
    "missing-name, frame-error": (
        "missing",
        "RuntimeError",
        {"type": "ImportError", "message": cannot_import("Signal"), "cause": None},
    ),
    "interrupt, frame-error": (
        "KeyboardInterrupt",
        "RuntimeError",
        {"type": "KeyboardInterrupt", "message": "statement", "same": True},
    ),
    "interrupt, frame-interrupt": (
        "KeyboardInterrupt",
        "SystemExit",
        {"type": "KeyboardInterrupt", "message": "statement", "same": True},
    ),
    "missing-name, frame-interrupt": (
        "missing",
        "KeyboardInterrupt",
        {"type": "KeyboardInterrupt", "message": "frame", "cause": "ImportError"},
    ),
}


@pytest.mark.parametrize(
    "statement, frame_error, expected", FRAME_FAILURES.values(), ids=FRAME_FAILURES.keys()
)
def test_a_frame_that_cannot_be_made_leaves_the_statements_exception(
    statement, frame_error, expected
):
    outcome = run_snippet(
        COLLIDING_KEY
        + """
import sys, qmr_probe as p
statement, frame_error = params
deps = p.fakes()
circuit = deps[p.CIRCUIT.module]
raised = None if statement == "missing" else getattr(__builtins__, statement)("statement")
key = Colliding("__name__", getattr(__builtins__, frame_error)("frame"))
key.armed = False
signal = circuit.Signal
del circuit.Signal

def serve(name):
    # The frame of the entry looks __name__ up in the namespace: from here on
    # that lookup fails.
    if name == "Signal":
        key.armed = True
        if raised is not None:
            raise raised
    raise AttributeError(name)

def poison(module):
    namespace = vars(module)
    name = namespace.pop("__name__")
    namespace[key] = None
    namespace["__name__"] = name

circuit.__getattr__ = serve
module, error = p.execute(p.spec_for(), poison)
key.armed = False
outcome = p.describe(error)
outcome["cause"] = None if error.__context__ is None else type(error.__context__).__name__
outcome["same"] = error is raised
del circuit.__getattr__
circuit.Signal = signal
outcome["after"] = p.plain_import_after(deps)
report(outcome)
""",
        params=[statement, frame_error],
    )
    result = outcome.result
    assert result["entries"] == []
    assert result["after"] == {"ok": True, "wrong": []}
    assert {k: result[k] for k in expected} == expected


# Each store of a binding made to fail: its statement's line, and the names
# bound before it stay bound.
STORES = {
    **{statement.names[0]: statement.line for statement in STATEMENTS},
    "__all__": ALL_LINE,
    "__test__": TEST_LINE,
}


@pytest.mark.parametrize("key, line", STORES.items(), ids=STORES.keys())
def test_a_failed_binding_fails_at_its_statement(key, line):
    outcome = run_snippet(
        COLLIDING_KEY
        + """
import qmr_probe as p
deps = p.fakes()
poison = Colliding(params, RuntimeError("store refused"))
module, error = p.execute(p.spec_for(), lambda module: vars(module).__setitem__(poison, None))
poison.armed = False
report({**p.describe(error), "bound": p.bound_names(module),
        "after": p.plain_import_after(p.fakes())})
""",
        params=key,
    )
    assert outcome.result == {
        "type": "RuntimeError",
        "message": "store refused",
        "entries": entries(line),
        "bound": BOUND_NAMES[: BOUND_NAMES.index(key)],
        "after": {"ok": True, "wrong": []},
    }


@pytest.mark.parametrize("key", ["__file__", "__path__"])
def test_a_failed_store_of_a_spec_attribute_fails_the_creation(key):
    outcome = run_snippet(
        COLLIDING_KEY
        + """
import _imp, gc, types, qmr_probe as p
key = params
NAME = "poisoned_qmr_vlsir"

def poisoning(value):
    # Answers the spec's read, after poisoning the module being made.
    def answer():
        (made,) = [m for m in gc.get_objects()
                   if isinstance(m, types.ModuleType) and vars(m).get("__name__") == NAME]
        vars(made)[Colliding(key, RuntimeError("store refused"))] = None
        return value
    return answer

class PoisoningSpec(p.LoggingSpec):
    def __getattribute__(self, attribute):
        value = p.LoggingSpec.__getattribute__(self, attribute)
        return value() if isinstance(value, types.FunctionType) else value

values = {"name": NAME, "loader": None, "parent": "",
          "origin": poisoning("here") if key == "__file__" else "here",
          "submodule_search_locations": poisoning([]) if key == "__path__" else None}
spec = PoisoningSpec(values, p.read_start())
try:
    _imp.create_dynamic(spec)
    outcome = {"error": None}
except BaseException as error:
    outcome = {"type": type(error).__name__, "message": str(error),
               "context": error.__context__ is not None}
outcome["reads"] = spec.module_reads
report(outcome)
""",
        params=key,
    )
    assert outcome.result == {
        "type": "RuntimeError",
        "message": "store refused",
        "context": False,
        # no read after the failing store's
        "reads": COPY_ORDER[
            : COPY_ORDER.index("origin" if key == "__file__" else "submodule_search_locations") + 1
        ],
    }


# A failed execution and what sys.modules holds under the module's name
# afterwards: the entry it added itself is gone, any other entry stays.
LEFT_BEHIND = {
    "loaded-by-hand": ("by-hand", "nothing"),
    "imported-under-another-name": ("alias", "nothing"),
    "plain-import": ("plain", "nothing"),
    "entry-there-before": ("before", "earlier entry"),
    "entry-replaced-meanwhile": ("meanwhile", "replacement"),
}


@pytest.mark.parametrize("how, left", LEFT_BEHIND.values(), ids=LEFT_BEHIND.keys())
def test_a_failed_execution_leaves_no_half_module(how, left):
    outcome = run_snippet(
        """
import importlib, sys, qmr_probe as p
how = params
deps = p.fakes()
circuit = deps[p.CIRCUIT.module]
signal = circuit.Signal
del circuit.Signal
earlier, replacement = object(), object()
spec = p.spec_for()

class AliasFinder:
    def find_spec(self, name, path=None, target=None):
        return p.spec_for(spec.origin, name) if name == "alias.qmr_vlsir" else None

def replace_entry(name):
    if name == "Signal":
        sys.modules[p.MODULE] = replacement
    raise AttributeError(name)

if how == "before":
    sys.modules[p.MODULE] = earlier
if how == "meanwhile":
    circuit.__getattr__ = replace_entry
sys.meta_path.insert(0, AliasFinder())
module = error = None
try:
    if how == "alias":
        sys.modules["alias"] = p.fake_module("alias", __path__=[])
        importlib.import_module("alias.qmr_vlsir")
    elif how == "plain":
        importlib.import_module(p.MODULE)
    else:
        module, error = p.execute(spec)
        raise error
except ImportError as caught:
    error = caught
entry = sys.modules.get(p.MODULE)
outcome = {"error": str(error), "left": {None: "nothing", earlier: "earlier entry",
                                         replacement: "replacement"}.get(entry, repr(entry))}
if module is not None:
    tb = error.__traceback__
    while tb.tb_frame.f_code.co_name != p.FUNCTION:
        tb = tb.tb_next
    outcome["frame_globals"] = tb.tb_frame.f_globals is vars(module)
if entry is None:
    vars(circuit).pop("__getattr__", None)
    circuit.Signal = signal
    again = importlib.import_module(p.MODULE)
    outcome["after"] = {"new": again is not module, "wrong": p.check_bound(again, deps)}
report(outcome)
""",
        params=how,
    )
    result = outcome.result
    assert result["error"] == cannot_import("Signal")
    assert result["left"] == left
    if how in ("by-hand", "before", "meanwhile"):
        assert result["frame_globals"] is True
    if left == "nothing":
        assert result["after"] == {"new": True, "wrong": []}


def scenario(name: str, *arguments):
    return run_snippet(RUN, params=[name, *arguments]).result


# A load by hand (under the full name or another) whose vlsirtools is
# broken, and a plain import of the full name in the window between the
# module's recording and its registration, from inside the step that gets its
# texts. The plain import is handed the module being executed and importlib
# stores it; the failed load must take that entry out all the same.
WINDOWS = ["nested-in-decompress", "nested-in-zlib-import", "other-thread"]


@pytest.mark.parametrize("where", WINDOWS)
@pytest.mark.parametrize("load_name", [MODULE, ALIAS], ids=["full-name", "another-name"])
def test_an_import_inside_a_failing_load_leaves_no_half_module(load_name, where):
    assert scenario("import_in_window", load_name, where) == {
        "error": {
            **error("ModuleNotFoundError", halted(TOOLS.module), TOOLS.line),
            "context": None,
        },
        "window": "the module being executed",
        "left": "nothing",
        "after": {"new": True, "wrong": []},
    }


SIGNAL_MISSING = error("ImportError", cannot_import("Signal"), CIRCUIT.line)
# A key of sys.modules that collides with the full name, armed from the start
# (its first comparison is the registration's lookup, the next its store) or
# when the statement fails (its comparisons are the clean-up's), and what it
# answers to each comparison: None compares unequal, quietly; a name raises.
# An error of the clean-up's lookup leaves the entry where it is (importlib's
# own clean-up does the same), and the next plain import is handed it.
COLLIDING = {
    "quiet-key-in-the-clean-up": (
        "statement",
        [None],
        {"error": {**SIGNAL_MISSING, "context": None}, "same": False, "left": "nothing"},
    ),
    "interrupt-in-the-clean-up": (
        "statement",
        ["KeyboardInterrupt"],
        {
            "error": {**error("KeyboardInterrupt", "compared"), "context": SIGNAL_MISSING},
            "same": True,
            "left": "the failed module",
            "stayed": True,
        },
    ),
    "error-in-the-clean-up": (
        "statement",
        ["RuntimeError"],
        {
            "error": {**SIGNAL_MISSING, "context": None},
            "same": False,
            "left": "the failed module",
            "stayed": True,
        },
    ),
    # The store failed: there is no entry to look for, so no comparison
    # follows that could take the store's error's place.
    "store-refused": (
        "start",
        [None, "RuntimeError", "KeyboardInterrupt"],
        {
            "error": {**error("RuntimeError", "compared", TEST_LINE), "context": None},
            "same": True,
            "left": "nothing",
        },
    ),
}


@pytest.mark.parametrize("armed_at, answers, expected", COLLIDING.values(), ids=COLLIDING.keys())
def test_a_colliding_key_in_sys_modules(armed_at, answers, expected):
    outcome = scenario("fail_with_a_colliding_key", armed_at, answers)
    assert outcome == {**expected, "after": {"new": True, "wrong": []}}


STATEMENT_ERRORS = {
    "missing-name": ("missing", SIGNAL_MISSING, []),
    "interrupt": ("interrupt", error("KeyboardInterrupt", "statement", CIRCUIT.line), ["serve"]),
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
    outcome = scenario("exception_set_aside", statement, "foreign-traceback", None)
    assert outcome["got_the_statements_exception"]
    assert outcome["error"] == {**raised, "context": None}
    assert outcome["frames_after_entry"] == raising_frames
    assert (outcome["left"], outcome["after"]) == ("nothing", {"new": True, "wrong": []})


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
        outcome = scenario("exception_set_aside", statement, "fail-allocation", allocation)
        assert outcome["after"] == {"new": True, "wrong": []}, allocation
        if outcome["statement_entries"]:
            break
        without_entry.append(outcome)
    assert len(without_entry) >= 2, "the frame's and the entry's allocations"
    for allocation, outcome in enumerate(without_entry):
        assert outcome["got_the_statements_exception"], allocation
        assert outcome["error"] == {**raised, "entries": [], "context": None}, allocation
