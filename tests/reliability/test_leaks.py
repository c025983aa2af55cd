"""No leak across many failed imports, and references counted exactly."""

from __future__ import annotations

import pytest
from qmr_probe import ALL_NAMES, CIRCUIT, MODULE, TOOLS, break_dependency, failure_kind
from reliability.failing_loads import ALIAS, RUN
from snippet_runner import CHECKED, run_snippet, show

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
# The two ways failed_imports fails, half of the time each.
EXPECTED_KINDS = {
    failure_kind(break_dependency(state, statement, statement.names[-1])[1]): ITERATIONS // 2
    for state, statement in [("missing-name", CIRCUIT), ("none", TOOLS)]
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
def test_failed_imports_do_not_grow_memory(measure, bound, capsys):
    outcome = run_snippet(
        """
        import qmr_probe
        report(qmr_probe.failed_imports(*params))
    """,
        timeout=300,
        params=[ITERATIONS, WARMUP, measure == "traced"],
    ).result
    show(
        capsys,
        f"{ITERATIONS} failed imports: {measure} memory grew by "
        f"{outcome['growth']} bytes (bound {bound}, from {outcome['before']})",
    )
    # Every attempt failed, and as intended: each kind half of the time.
    assert outcome["kinds"] == EXPECTED_KINDS
    assert outcome["growth"] < bound


def test_a_success_adds_exactly_the_module_dict_reference():
    outcome = run_snippet("""
        import sys, qmr_probe as c
        deps = c.fakes()
        values = [getattr(deps[d], n) for d, names in c.NAMES_OF.items() for n in names]
        before = [sys.getrefcount(v) for v in values]
        module = c.load()
        first = [sys.getrefcount(v) for v in values]
        again = c.load()  # the same module back, nothing bound again
        second = [sys.getrefcount(v) for v in values]
        # made by the module: held by its dictionary alone (and the argument)
        own = {n: sys.getrefcount(vars(module)[n]) for n in ("__all__", "__test__")}
        report({"first": [a - b for a, b in zip(first, before)],
                "second": [a - b for a, b in zip(second, before)],
                "own": own, "same": again is module, "wrong": c.check_bound(module, deps)})
    """)
    assert outcome.result == {
        "first": [1] * len(ALL_NAMES),
        "second": [1] * len(ALL_NAMES),
        "own": {"__all__": 2, "__test__": 2},
        "same": True,
        "wrong": [],
    }


def test_failed_imports_keep_no_reference_per_attempt():
    # Signal is missing: statement 5 binds Connection..Port, then fails. The
    # module's state keeps the namespace of the latest failed attempt alone,
    # and one code object for the line, shared by all attempts; the imported
    # module is released each time.
    outcome = run_snippet("""
        import sys, qmr_probe as c
        deps = c.fakes()
        circuit = deps[c.CIRCUIT.module]
        del circuit.Signal
        spec = c.spec_for()

        def code_of_failure():
            module, error = c.execute(spec)
            sys.modules.pop(c.MODULE, None)
            tb = error.__traceback__
            while tb.tb_frame.f_code.co_name != c.FUNCTION:
                tb = tb.tb_next
            return tb.tb_frame.f_code

        def fail():
            outcome = c.attempt(spec)
            assert outcome["error"]["message"] == c.cannot_import("Signal"), outcome

        # the first failure binds Connection into the namespace the state keeps
        bound_before = sys.getrefcount(circuit.Connection)
        code = code_of_failure()
        counts = c.refcounts_over_rounds(
            {"code": code, "bound": circuit.Connection, "imported": circuit}, fail)
        report({"counts": counts, "first": sys.getrefcount(circuit.Connection) - bound_before,
                "same_code": code_of_failure() is code})
    """)
    assert outcome.result == {
        "counts": {"code": [0, 0, 0], "bound": [0, 0, 0], "imported": [0, 0, 0]},
        "first": 1,
        "same_code": True,
    }


# Each: a setup that binds watched (objects by name) and step (one round);
# no count may move, however many rounds run. Every watched object is made
# afresh: neither interned nor immortal.
STEADY_COUNTS = {
    "spec-name-over-creations": """
import _imp
spec = c.spec_for()
spec.name = "".join(c.MODULE)
watched = {"name": spec.name}
def step():
    _imp.create_dynamic(spec)
""",
    "spec-name-over-failing-copies": """
name = "".join(c.MODULE)
watched = {"name": name}
def step():
    try:
        c.create({"name": name, "loader": RuntimeError("refused")})
    except RuntimeError:
        return
    raise AssertionError("the creation succeeded")
""",
    # The statement's exception carries a traceback when it comes from
    # Python code: the full import of a dependency that raises.
    "traceback-of-a-dependency-raising-in-python": """
import sys
del sys.modules[c.CIRCUIT.module]
sys.meta_path.insert(0, c.RaisingFinder(c.CIRCUIT.module))
watched = {"raising-code": c.RaisingFinder.fill}
def step():
    assert c.attempt(c.spec_for())["error"]["type"] == "RuntimeError"
""",
    "recorded-module-over-creations": """
import _imp
spec = c.spec_for()
module = c.load()
watched = {"module": module}
def step():
    assert _imp.create_dynamic(spec) is module
""",
    "refused-decompress-result-of-another-type": """
import zlib
refused = "".join(["not ", "bytes"])
zlib.decompress = lambda data: refused
watched = {"refused": refused}
def step():
    assert c.attempt(c.spec_for())["error"]["type"] == "TypeError"
""",
    "refused-decompress-result-of-another-length": """
import zlib
refused = bytes([0x61]) * 3
zlib.decompress = lambda data: refused
watched = {"refused": refused}
def step():
    assert c.attempt(c.spec_for())["error"]["type"] == "ValueError"
""",
}


@pytest.mark.parametrize("setup", STEADY_COUNTS.values(), ids=STEADY_COUNTS.keys())
def test_reference_counts_that_must_not_move(setup):
    outcome = run_snippet(
        """
        import qmr_probe as c
        c.fakes()
        exec(params)
        report(c.refcounts_over_rounds(watched, step))
    """,
        params=setup,
    )
    counts = outcome.result
    assert counts and all(moved == [0, 0, 0] for moved in counts.values()), counts


def scenario(name: str, *arguments):
    return run_snippet(RUN, params=[name, *arguments]).result


@pytest.mark.parametrize("clean_up", ["quiet", "interrupted"])
def test_failures_keep_nothing_when_their_clean_up_is_interrupted(clean_up):
    # Each failure at line 5 binds Connection into its namespace, which the
    # frame of its traceback entry holds as globals: a statement's exception
    # kept alive (as the context of an interrupt raised by a key comparison
    # while its entry in sys.modules is taken out) keeps it, and builtins.
    counts = scenario("references_over_failures", clean_up)
    assert counts == {name: [0, 0, 0] for name in ("bound", "builtins", "imported")}


@pytest.mark.parametrize("load_name", [MODULE, ALIAS], ids=["full-name", "another-name"])
def test_a_load_by_hand_registers_under_the_full_name_and_keeps_no_key(load_name):
    outcome = scenario("key_after_a_load_by_hand", load_name)
    # A load by hand registers nothing under the name it was loaded by.
    assert outcome == {
        "registered": {MODULE: True, load_name: load_name == MODULE},
        "wrong": [],
        "key_held_elsewhere": 0,
    }
