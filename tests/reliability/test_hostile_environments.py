"""Hostile surroundings: each case has its exact outcome, the process
survives it, and once the surroundings are restored the module imports in
the same process."""

from __future__ import annotations

import pytest
from qmr_probe import BROKEN_DEPENDENCIES, ZLIB_MESSAGE, error, module_read_start
from reliability_outcomes import DECOMPRESS_SETUPS, DUNDER_IMPORT_REFUSES_BUT_ZLIB
from snippet_runner import run_many, run_snippet

HOSTILE = """
import qmr_probe
report(qmr_probe.in_hostile_environment(*params))
"""

# id: (setup run against fresh fakes, the outcome: None for success)
CASES = {
    **{name: (setup, outcome) for name, (setup, outcome, _) in BROKEN_DEPENDENCIES.items()},
    # The submodules are registered: like the statements in Python, the
    # import never looks at their package.
    "package-none": ("sys.modules['vlsir'] = None", None),
    **DECOMPRESS_SETUPS,
    # zlib is reached by name through the import system, which consults
    # __import__; the statements' own imports never do.
    "dunder-import-raises": (
        "def refuse(*args, **kwargs): raise RuntimeError('no import')\n"
        "builtins.__import__ = refuse",
        error("ImportError", ZLIB_MESSAGE),
    ),
    # Not even for a dependency that the import system has to find.
    "dunder-import-raises-but-for-zlib": (
        "del sys.modules[c.TOOLS.module]\n"
        "sys.meta_path.insert(0, c.ProvidingFinder(c.TOOLS.module, dict.fromkeys(c.TOOLS.names)))\n"
        + DUNDER_IMPORT_REFUSES_BUT_ZLIB,
        None,
    ),
}


@pytest.mark.parametrize("setup, expected", CASES.values(), ids=CASES.keys())
def test_hostile_environment(setup, expected):
    outcome = run_snippet(HOSTILE, params=[setup]).result
    assert outcome["error"] == expected
    if expected is None:
        assert outcome["wrong"] == []
        assert outcome["after"]["same"]
    elif not expected["entries"]:
        # What fails before the statements fails before the registration.
        assert not outcome["registered"]
    assert outcome["warnings"] == []
    assert outcome["after"]["ok"], outcome["after"]


def test_no_warning_even_as_error_on_the_matching_build():
    # -W error turns the version warning (if any) into the failure.
    outcome = run_snippet(HOSTILE, "-W", "error", params=["", False]).result
    assert outcome["error"] is None
    assert outcome["wrong"] == []


SPEC_READS = """
import qmr_probe
report(qmr_probe.spec_reads(params))
"""


def spec_reads(fail_at=None) -> dict:
    return run_snippet(SPEC_READS, params=fail_at).result


@pytest.mark.parametrize("kind", ["RuntimeError", "AttributeError"])
def test_every_spec_read_that_raises_is_survived(kind):
    # The importer and the module read the spec; each read raises in turn.
    reads = spec_reads()["reads"]
    results = [
        run.result
        for run in run_many(
            [SPEC_READS] * len(reads), params=[[index, kind] for index in range(len(reads))]
        )
    ]
    for index, result in enumerate(results):
        raised = {"type": kind, "message": f"read {reads[index]}", "entries": []}
        outcome = result["outcome"]
        # The error comes through unchanged; only a missing attribute may be
        # passed over, and then the module is whole.
        if kind == "AttributeError" and outcome["error"] is None:
            assert outcome["wrong"] == [], (index, reads[index])
        else:
            assert outcome["error"] == raised, (index, reads[index])
        assert result["after"]["ok"], (index, result["after"])


@pytest.mark.parametrize(
    "offset, kind, expected",
    [
        (0, "RuntimeError", error("RuntimeError", "read name")),
        (1, "KeyError", error("KeyError", "'read loader'")),
        # The module passes a missing origin over; the importer sets __file__.
        (2, "AttributeError", None),
    ],
    ids=["name-raises", "loader-raises-non-attribute-error", "origin-missing"],
)
def test_the_module_own_spec_reads(offset, kind, expected):
    start = module_read_start(spec_reads()["reads"])
    result = spec_reads([start + offset, kind])
    assert result["reads"][start + offset] == ["name", "loader", "origin"][offset]
    assert result["outcome"]["error"] == expected
    if expected is None:
        assert result["outcome"]["wrong"] == [] and result["outcome"]["file"]
    assert result["after"]["ok"]
