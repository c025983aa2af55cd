"""Every allocation made while the module is created and executed fails in
turn, each in a fresh interpreter: the process survives, the outcome is a
success or an exception of a known kind, and a plain import afterwards works.

Two ways of failing: "one" fails allocation number start+1 alone, so each
point shows how one failure is handled with the error paths themselves
running normally; "all" fails every allocation from there on, so the error
paths meet failures too. "all" runs only with zlib already imported: when
every allocation fails, the interpreter's own import lock spins forever
(``set_nomemory(k, 0)`` around a bare ``import zlib`` hangs for most k past
50), which says nothing about this module."""

from __future__ import annotations

import collections
import functools
from dataclasses import replace

import pytest
from qmr_probe import (
    ALL_LINE,
    ALL_NAMES,
    BOUND_NAMES,
    CANNOT_IMPORT,
    CIRCUIT,
    ENTRY_LINES,
    FUNCTION,
    LINE_OF,
    MODULE,
    SOURCE_FILE,
    TEST_LINE,
    ZLIB_MESSAGE,
    cannot_import,
    entries,
    failed,
    known_failure,
)
from scenario_runner import WORKERS, run, run_all, show
from scenarios import allocation, failing_loads
from scenarios.allocation import MARKS, Point, PointOutcome
from scenarios.invariant import IMPORTS_KEPT, IMPORTS_WHOLE, failed_cleanly
from scenarios.record import Outcome
from scenarios.states import Breakage, DependencyState

# The outcome with nothing failing, for each state of the dependencies
# (the walks remove the same name, the last of the first statement).
BASELINE = {
    state.word: Breakage(CIRCUIT.module, state, CIRCUIT.names[-1]).outcome
    for state in (DependencyState.INTACT, DependencyState.MISSING_NAME)
}


def raised(point: Outcome) -> Outcome | None:
    """The error part of a point's outcome, as the oracle's failures are."""
    if point.error is None:
        return None
    return Outcome(point.error, point.message, point.entries)


def left(point: PointOutcome) -> tuple:
    """What the attempt left once its window closed: a failed module held by
    no name and freed, every import after it whole; a module that loaded
    registered and handed back by every import after it."""
    seen = point.seen
    return seen.holding, seen.attributes, seen.registered, seen.after, seen.again, seen.freed


LEFT_BY_A_FAILURE = ((), (), False, IMPORTS_WHOLE, "new", True)
LEFT_BY_A_SUCCESS = ((MODULE,), (), True, IMPORTS_KEPT, "same", None)


def leaves_what_it_should(point: PointOutcome) -> bool:
    if point.seen.chain:
        return left(point) == LEFT_BY_A_FAILURE
    return left(point) == LEFT_BY_A_SUCCESS and point.seen.wrong == ()


def points(mode: str, preload_zlib: bool, breakage: str, starts) -> list[PointOutcome]:
    missing = breakage == "missing-name"
    # Each result asserts a clean exit: no signal, no abort, no sanitizer report.
    walked = run_all(
        allocation.fail_allocation,
        [Point(mode, start, preload_zlib, missing) for start in starts],
    )
    wrong = [
        (start, point.seen)
        for start, point in zip(starts, walked, strict=True)
        if not leaves_what_it_should(point)
    ]
    assert not wrong, wrong[:3]
    return walked


@functools.cache
def walk_one(preload_zlib: bool, breakage: str) -> tuple[Outcome, ...]:
    """Fails each allocation alone, start=0,1,2,... until the window closes
    with the failure still to come."""
    walked: list[Outcome] = []
    batch = 4 * WORKERS
    while True:
        for point in points("one", preload_zlib, breakage, range(len(walked), len(walked) + batch)):
            if point.pending:
                return tuple(walked)
            walked.append(point.outcome)


def walk_all(preload_zlib: bool, breakage: str) -> tuple[Outcome, ...]:
    """Fails every allocation from each start of the window on. Whether the
    window was hit cannot be told from the probe here (it always fails), so
    the window's size comes from the walk of single failures."""
    size = len(walk_one(preload_zlib, breakage))
    *walked, beyond = points("all", preload_zlib, breakage, range(size + 1))
    # Past the window nothing failed in it: the outcome is the plain one.
    baseline = BASELINE[breakage]
    assert raised(beyond.outcome) == (None if baseline is None else replace(baseline, bound=None))
    return tuple(point.outcome for point in walked)


def entries_fit(point: Outcome) -> bool:
    """A missing name is reported at its statement; the string table fails
    before there is any entry; a failure with every name bound is one of
    __all__ (line 21) or, once that is bound, of __test__ (line 1); anything
    else has none or one entry, at a line of the module. An entry may be
    missing where making it failed too."""
    bound = point.bound
    lines = [
        line
        for file, function, line in point.entries
        if [file, function] == [SOURCE_FILE, FUNCTION]
    ]
    if len(lines) != len(point.entries):
        return False
    if point.message.startswith(CANNOT_IMPORT):
        return lines in ([], [LINE_OF[point.message.removeprefix(CANNOT_IMPORT)]])
    if point.message == ZLIB_MESSAGE:
        return lines == []
    if bound == [*ALL_NAMES, "__all__"]:
        return lines in ([], [TEST_LINE])
    if bound == ALL_NAMES:
        return lines in ([], [ALL_LINE])
    return len(lines) <= 1 and set(lines) <= ENTRY_LINES


def binds_test_last(point: Outcome) -> bool:
    """The failure struck while __test__ was made or bound."""
    return point.error is not None and point.bound == [*ALL_NAMES, "__all__"]


def key(point: Outcome) -> tuple:
    return (point.error, point.message) if point.error else ("success, the failure absorbed",)


@pytest.mark.parametrize(
    "mode, preload_zlib, breakage",
    [
        pytest.param("one", True, "intact", id="one-zlib-loaded-intact"),
        pytest.param("all", True, "intact", id="all-zlib-loaded-intact"),
        pytest.param("one", False, "intact", id="one-zlib-imported-intact"),
        pytest.param("one", True, "missing-name", id="one-zlib-loaded-missing-name"),
        pytest.param("all", True, "missing-name", id="all-zlib-loaded-missing-name"),
    ],
)
def test_every_allocation_failure_is_survived(mode, preload_zlib, breakage, record_property):
    walked = (walk_one if mode == "one" else walk_all)(preload_zlib, breakage)
    kinds = collections.Counter(key(point) for point in walked)
    show(
        record_property,
        f"allocation walk: fail {mode}, zlib {'loaded' if preload_zlib else 'imported'}, "
        f"dependencies {breakage}: {len(walked)} points, each an allocation made to fail; "
        "what the import gave at them, by kind (each one the test expects: the module's "
        "errors, and the interpreter's own MemoryError and lost-exception SystemError)",
        *(f"  {count:5d}  {kind}" for kind, count in sorted(kinds.items())),
    )

    assert walked, "the window made no allocation at all"
    unknown = [point for point in walked if point.error and not known_failure(*key(point))]
    assert not unknown
    misplaced = [point for point in walked if point.error and not entries_fit(point)]
    assert not misplaced
    if (mode, preload_zlib, breakage) == ("one", True, "intact"):
        # The walk reaches the last binding (importing zlib in the window
        # leaves dictionaries on the free list), and with nothing else
        # failing its entry is made.
        last = [point.entries for point in walked if binds_test_last(point)]
        assert last and all(made == entries(TEST_LINE) for made in last)
    # A failure that the module absorbed must leave it complete all the same.
    incomplete = [point for point in walked if not point.error and point.wrong]
    assert not incomplete
    not_importable = [point for point in walked if point.after not in ("same", "new")]
    assert not not_importable


# What zlib.decompress raises when it cannot allocate.
DECOMPRESS_MEMORY_ERRORS = [
    "",
    "Out of memory while decompressing data",
    "Unable to allocate output buffer.",
]


@pytest.mark.parametrize("allocation", range(4))
def test_the_stream_view_and_its_decompression_without_memory(allocation):
    # From the module's lookup of zlib.decompress on, allocation number
    # allocation+1 fails: the view over the stored stream (the first two),
    # then the decompression. zlib was there: a MemoryError, not the module's
    # text for a zlib it cannot have.
    seen = run(failing_loads.fail_allocation_after_decompress_lookup, allocation)
    (error,) = seen.chain
    assert error in [f"MemoryError: {message}" for message in DECOMPRESS_MEMORY_ERRORS], error
    assert seen == replace(failed_cleanly((error,), (), (), raised=()), allocation_failed=True)


# One allocation fails at each point in turn, in a walk that marks how far
# the execution got (the module made, its __builtins__ set, zlib.decompress
# looked up, the texts decompressed) and what it had bound: from that
# progress alone each point has its own outcome, or one of a few named.
PHASES = ("creating", *MARKS)
MEMORY = failed("MemoryError", "")
# 3.12 loses an exception when the frame object of a caller cannot be made
# while it unwinds: here the importer's own frames, after the module failed.
LOST = failed("SystemError", "error return without exception set")


def phase_of(point: PointOutcome) -> str:
    """The last mark a point passed."""
    assert point.reached is not None
    return (point.reached or ["creating"])[-1]


def allowed_outcomes(marked: PointOutcome, breakage: str) -> list:
    phase = phase_of(marked)
    point = marked.outcome
    bound = point.bound
    assert bound is not None
    if phase in ("creating", "created"):
        # importlib's and the create step's work, then the execution up to
        # __builtins__: nothing of the module's own to report yet
        return [MEMORY]
    if phase == "builtins set":
        # the attribute's name, then zlib and its decompress
        return [MEMORY, failed("ImportError", ZLIB_MESSAGE)]
    if phase == "decompress looked up":
        # the view over the stream, then the decompression
        return [failed("MemoryError", message) for message in DECOMPRESS_MEMORY_ERRORS]
    assert bound == BOUND_NAMES[: len(bound)], bound
    if breakage == "missing-name" and bound == ALL_NAMES[: ALL_NAMES.index("Signal")]:
        # Signal's lookup, its error, the entry's code object, its frame and
        # entry; then the importer's frames
        signal = cannot_import("Signal")
        return [
            failed("ImportError", signal, CIRCUIT.line),
            failed("ImportError", signal),
            failed("MemoryError", "", CIRCUIT.line),
            MEMORY,
            LOST,
        ]
    if not bound:
        # the texts, the registration, the first statement's import and store
        return [
            MEMORY,
            failed("MemoryError", "", TEST_LINE),
            failed("MemoryError", "", CIRCUIT.line),
        ]
    if len(bound) < len(ALL_NAMES):
        return [failed("MemoryError", "", LINE_OF[ALL_NAMES[len(bound)]])]
    if len(bound) < len(BOUND_NAMES):
        return [failed("MemoryError", "", ALL_LINE if len(bound) == len(ALL_NAMES) else TEST_LINE)]
    return [None]  # absorbed


@functools.cache
def walk_marked(breakage: str) -> tuple[PointOutcome, ...]:
    walked: list[PointOutcome] = []
    batch = 4 * WORKERS
    missing = breakage == "missing-name"
    while True:
        starts = range(len(walked), len(walked) + batch)
        cases = [Point("one", start, True, missing) for start in starts]
        for point in run_all(allocation.marked_point, cases):
            if point.pending:
                return tuple(walked)
            assert leaves_what_it_should(point), (point.reached, point.seen)
            walked.append(point)


@pytest.mark.parametrize("breakage", ["intact", "missing-name"])
def test_each_allocation_point_gives_the_outcome_of_its_step(breakage, record_property):
    walked = walk_marked(breakage)
    phases = [phase_of(point) for point in walked]
    show(
        record_property,
        f"marked allocation walk, dependencies {breakage}: {len(walked)} points, each an "
        "allocation made to fail; how many fell in each step of the load (all expected)",
        *(f"  {phases.count(phase):5d}  {phase}" for phase in PHASES),
    )
    # Every phase is met, in the order the execution passes them.
    assert sorted(set(phases), key=PHASES.index) == list(PHASES)
    assert phases == sorted(phases, key=PHASES.index)
    unexpected = [
        (point.reached, point.outcome.bound, raised(point.outcome))
        for point in walked
        if raised(point.outcome) not in allowed_outcomes(point, breakage)
    ]
    assert not unexpected
    # The attribute's name is made before zlib is imported.
    zlib_steps = [str(point.outcome.error) for point in walked if phase_of(point) == "builtins set"]
    assert zlib_steps == sorted(zlib_steps, key=["MemoryError", "ImportError"].index)
    outcomes = [point.outcome for point in walked]
    assert all(point.wrong == [] for point in outcomes if point.error is None)
    assert all(point.after == "new" for point in outcomes if point.error)
