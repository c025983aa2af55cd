"""No leak across many failed imports, and references counted exactly."""

from __future__ import annotations

import pytest
from snippet_runner import SANITIZED, run_snippet, show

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
EXPECTED_KINDS = {
    "ImportError: cannot import name Signal @ "
    "[['src/quillmere/core/qmr_vlsir', 'init quillmere.core.qmr_vlsir', 5]]": ITERATIONS // 2,
    "ModuleNotFoundError: import of vlsirtools halted; None in sys.modules @ "
    "[['src/quillmere/core/qmr_vlsir', 'init quillmere.core.qmr_vlsir', 19]]": ITERATIONS // 2,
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
                SANITIZED, reason="ASan holds freed memory in quarantine: RSS grows by design"
            ),
        ),
    ],
)
def test_failed_imports_do_not_grow_memory(measure, bound, capsys):
    outcome = run_snippet(
        f"""
        import reliability_child as c
        report(c.failed_imports({ITERATIONS}, {WARMUP}, {measure == "traced"}))
    """,
        timeout=300,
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
        import sys, reliability_child as c
        deps = c.fakes()
        values = [getattr(deps[d], n) for d, names in c.NAMES_OF.items() for n in names]
        before = [sys.getrefcount(v) for v in values]
        module = c.qmr_probe.load()
        first = [sys.getrefcount(v) for v in values]
        again = c.qmr_probe.load()  # the same module back, nothing bound again
        second = [sys.getrefcount(v) for v in values]
        report({"first": [a - b for a, b in zip(first, before)],
                "second": [a - b for a, b in zip(second, before)],
                "same": again is module, "wrong": c.check_bound(module, deps)})
    """)
    assert outcome.result == {"first": [1] * 11, "second": [1] * 11, "same": True, "wrong": []}


def test_failed_imports_keep_no_reference_per_attempt():
    # Signal is missing: statement 5 binds Connection..Port, then fails. The
    # module's state keeps the namespace of the latest failed attempt alone,
    # and one code object for the line, shared by all attempts.
    outcome = run_snippet("""
        import gc, sys, reliability_child as c
        deps = c.fakes()
        circuit = deps["vlsir.circuit_pb2"]
        del circuit.Signal
        bound = circuit.Connection
        base = sys.getrefcount(bound)
        spec = c.qmr_probe.spec_for()

        def fail():
            outcome = c.attempt(spec)
            assert outcome["error"]["message"] == "cannot import name Signal", outcome
            return outcome

        def code_of_failure():
            module = c.importlib.util.module_from_spec(spec)
            try:
                spec.loader.exec_module(module)
            except ImportError as error:
                tb = error.__traceback__
                while tb.tb_frame.f_code.co_name != c.qmr_probe.FUNCTION:
                    tb = tb.tb_next
                return tb.tb_frame.f_code
            finally:
                sys.modules.pop(c.MODULE, None)

        code = code_of_failure()
        gc.collect()
        counts = {"code": [], "bound": []}
        for rounds in (1, 10, 100):
            for _ in range(rounds):
                fail()
            gc.collect()
            counts["code"].append(sys.getrefcount(code))
            counts["bound"].append(sys.getrefcount(bound) - base)
        report({"counts": counts, "same_code": code_of_failure() is code})
    """)
    result = outcome.result
    assert result["same_code"]
    code_counts = result["counts"]["code"]
    assert code_counts == [code_counts[0]] * 3
    assert result["counts"]["bound"] == [1, 1, 1]
