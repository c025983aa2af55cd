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

import pytest
from qmr_probe import FUNCTION, SOURCE_FILE
from reliability_outcomes import LINE_OF, ZLIB_ERROR, error, known_failure
from snippet_runner import WORKERS, run_many, show

# Lines that a module entry may name: the three statements, __all__, the body.
STATEMENT_LINES = {1, 5, 14, 19, 21}
# The outcome with nothing failing, for each state of the dependencies.
BASELINE = {"intact": None, "missing-name": error("ImportError", "cannot import name Signal", 5)}


def points(mode: str, preload_zlib: bool, breakage: str, starts) -> list[dict]:
    runs = run_many(
        [
            f"import reliability_child as c\n"
            f"report(c.nomemory_point({mode!r}, {s}, {preload_zlib}, {breakage!r}))"
            for s in starts
        ]
    )
    # run.result asserts a clean exit: no signal, no abort, no sanitizer report.
    return [run.result for run in runs]


@functools.cache
def walk_one(preload_zlib: bool, breakage: str) -> tuple[dict, ...]:
    """Fails each allocation alone, start=0,1,2,... until the window closes
    with the failure still to come."""
    walked: list[dict] = []
    batch = 4 * WORKERS
    while True:
        for point in points("one", preload_zlib, breakage, range(len(walked), len(walked) + batch)):
            if point["pending"]:
                return tuple(walked)
            walked.append(point)


def walk_all(preload_zlib: bool, breakage: str) -> tuple[dict, ...]:
    """Fails every allocation from each start of the window on. Whether the
    window was hit cannot be told from the probe here (it always fails), so
    the window's size comes from the walk of single failures."""
    size = len(walk_one(preload_zlib, breakage))
    *walked, beyond = points("all", preload_zlib, breakage, range(size + 1))
    # Past the window nothing failed in it: the outcome is the plain one.
    assert beyond["error"] == BASELINE[breakage]
    return tuple(walked)


def entries_fit(raised: dict) -> bool:
    """A missing name is reported at its statement; the string table fails
    before there is any entry; anything else has none or one, at a line of
    the module."""
    lines = [
        line
        for file, function, line in raised["entries"]
        if [file, function] == [SOURCE_FILE, FUNCTION]
    ]
    if len(lines) != len(raised["entries"]):
        return False
    if raised["message"].startswith("cannot import name "):
        return lines == [LINE_OF[raised["message"].removeprefix("cannot import name ")]]
    if raised["message"] == ZLIB_ERROR:
        return lines == []
    return len(lines) <= 1 and set(lines) <= STATEMENT_LINES


def key(point: dict) -> tuple:
    error = point["error"]
    return (error["type"], error["message"]) if error else ("success, the failure absorbed",)


@pytest.mark.parametrize(
    "mode, preload_zlib, breakage",
    [
        ("one", True, "intact"),
        ("all", True, "intact"),
        ("one", False, "intact"),
        ("one", True, "missing-name"),
        ("all", True, "missing-name"),
    ],
    ids=lambda value: {True: "zlib-loaded", False: "zlib-imported"}.get(value, value),
)
def test_every_allocation_failure_is_survived(mode, preload_zlib, breakage, capsys):
    walked = (walk_one if mode == "one" else walk_all)(preload_zlib, breakage)
    kinds = collections.Counter(key(point) for point in walked)
    show(
        capsys,
        f"allocation walk: fail {mode}, zlib {'loaded' if preload_zlib else 'imported'}, "
        f"dependencies {breakage}: {len(walked)} points",
        *(f"  {count:5d}  {kind}" for kind, count in sorted(kinds.items())),
    )

    assert walked, "the window made no allocation at all"
    unknown = [point for point in walked if point["error"] and not known_failure(*key(point))]
    assert not unknown
    misplaced = [point for point in walked if point["error"] and not entries_fit(point["error"])]
    assert not misplaced
    # A failure that the module absorbed must leave it complete all the same.
    incomplete = [point for point in walked if not point["error"] and point["wrong"]]
    assert not incomplete
    not_importable = [point for point in walked if not point["after"]["ok"]]
    assert not not_importable
