"""Executing the module: what it binds, how each statement fails, retrying."""

import pytest
from qmr_probe import (
    ALL_NAMES,
    BROKEN_DEPENDENCIES,
    CIRCUIT,
    CIRCUIT_NAMES,
    TOOLS,
    break_dependency,
    cannot_import,
)
from snippet_runner import run_snippet


@pytest.mark.memcheck
def test_binds_the_very_objects_of_vlsir_and_vlsirtools():
    outcome = run_snippet("""
        import builtins, importlib, sys, qmr_probe
        import quillmere.core.qmr_vlsir as m
        sources = {n: importlib.import_module(s.module)
                   for s in qmr_probe.STATEMENTS for n in s.names}
        before = dict(vars(m))
        again = importlib.reload(m)
        report({
            "same": [n for n, src in sources.items() if getattr(m, n) is getattr(src, n)],
            "all": m.__all__, "test": m.__test__, "builtins": m.__builtins__ is builtins,
            "registered": sys.modules["quillmere.core.qmr_vlsir"] is m,
            "reload_same_object": again is m,
            # importlib itself re-sets the attributes it derives from the spec
            "reload_changed": sorted(k for k in before if vars(m)[k] is not before[k]
                                     and k not in ("__spec__", "__loader__", "__file__",
                                                   "__package__")),
        })
    """)
    assert outcome.result == {
        "same": ALL_NAMES,
        "all": [],
        "test": {},
        "builtins": True,
        "registered": True,
        "reload_same_object": True,
        "reload_changed": [],
    }


def test_netlist_through_the_module_is_real_spice():
    outcome = run_snippet("""
        import io, runpy, sys
        out = io.StringIO()
        sys.stdout, saved = out, sys.stdout
        runpy.run_path("../examples/divider.py", run_name="__main__")
        sys.stdout = saved
        report(out.getvalue())
    """)
    text = outcome.result
    assert ".SUBCKT divider" in text and ".ENDS" in text
    assert "rr_top\n+ vin vout \n+ 10000.0" in text


@pytest.mark.memcheck
@pytest.mark.parametrize(
    "setup, expected, bound", BROKEN_DEPENDENCIES.values(), ids=BROKEN_DEPENDENCIES.keys()
)
def test_a_failing_statement_names_its_line(setup, expected, bound):
    outcome = run_snippet(
        """
        import sys, qmr_probe
        qmr_probe.break_environment(params, qmr_probe.fakes())
        result = qmr_probe.fail_and_report()
        result["recorded_after"] = sys.modules.get(qmr_probe.MODULE) is not None
        report(result)
    """,
        params=setup,
    )
    failure = {} if expected is None else {**expected, "error": expected["type"]}
    failure.pop("type", None)
    assert outcome.result == {
        "error": None,
        **failure,
        "bound": bound,
        # a success stays registered; the entry a failed execution added goes
        "recorded_after": expected is None,
    }


@pytest.mark.memcheck
def test_retry_after_failure_makes_a_new_module_and_reuses_the_code_object():
    outcome = run_snippet("""
        import gc, sys, weakref, qmr_probe
        circuit = qmr_probe.fakes()[qmr_probe.CIRCUIT.module]
        del circuit.Signal
        first, same, lines, modules, left = None, [], [], [], []
        for attempt in range(3):
            module, error = qmr_probe.execute(qmr_probe.spec_for())
            modules.append(module)
            assert isinstance(error, ImportError), error
            tb = error.__traceback__
            while tb.tb_next:
                tb = tb.tb_next
            code = tb.tb_frame.f_code
            if first is None:
                first = weakref.ref(code)
            same.append(code is first())
            lines.append(code.co_firstlineno)
            left.append(qmr_probe.MODULE in sys.modules)
            # Only the module's cache may keep the code object alive for the
            # next attempt: one it does not own would be freed here.
            del error, tb, code
            gc.collect()
        circuit.Signal = "signal"
        final = qmr_probe.load()
        report({
            "modules_distinct": len({id(m) for m in modules + [final]}) == 4,
            "same_code": same, "lines": lines,
            "final": final.Signal, "recreated_is_recorded": qmr_probe.load() is final,
            "left_registered": left,
        })
    """)
    assert outcome.result == {
        "left_registered": [False, False, False],
        "modules_distinct": True,
        "same_code": [True, True, True],
        "lines": [CIRCUIT.line] * 3,
        "final": "signal",
        "recreated_is_recorded": True,
    }


def test_creation_after_execution_hands_out_the_recorded_module():
    outcome = run_snippet("""
        import _imp, qmr_probe
        qmr_probe.fakes()
        start = qmr_probe.read_start()
        first = qmr_probe.load()
        # the spec is not read by the module: it would find nothing
        spec = qmr_probe.LoggingSpec({}, start)
        other = _imp.create_dynamic(spec)
        report({"recorded": other is first, "module_reads": spec.module_reads})
    """)
    assert outcome.result == {"recorded": True, "module_reads": []}


C = CIRCUIT_NAMES
FULL_IMPORT = ["__spec__", "__path__"]  # what the interpreter's import reads


@pytest.mark.parametrize(
    "setup, lookups, error",
    [
        ("pass", ["__spec__", *C, *C], None),
        ("del circuit.Signal", ["__spec__", *C, *FULL_IMPORT, *C], cannot_import("Signal")),
        (
            "del circuit.Connection",
            ["__spec__", "Connection", *FULL_IMPORT, "Connection"],
            cannot_import("Connection"),
        ),
    ],
    ids=["all-present", "last-missing", "first-missing"],
)
def test_fast_path_tests_names_in_order_and_stops_at_the_first_missing(setup, lookups, error):
    outcome = run_snippet(
        """
        import qmr_probe
        deps = qmr_probe.fakes()
        qmr_probe.break_environment(params, deps)
        log = qmr_probe.logging_module(deps[qmr_probe.CIRCUIT.module])
        result = qmr_probe.fail_and_report()
        keep = set(qmr_probe.CIRCUIT_NAMES) | {"__spec__", "__path__"}
        report({"lookups": [n for n in log if n in keep], "error": result.get("message")})
    """,
        params=setup,
    )
    assert outcome.result == {"lookups": lookups, "error": error}


def test_full_import_bypasses_a_replaced_dunder_import():
    outcome = run_snippet("""
        import builtins, sys, qmr_probe
        qmr_probe.fakes()
        spec = qmr_probe.spec_for()
        utils = qmr_probe.UTILS
        del sys.modules[utils.module]  # found and executed by the full import
        provided = {n: n + " from the finder" for n in utils.names}
        sys.meta_path.insert(0, qmr_probe.ProvidingFinder(utils.module, provided))
        seen, original = [], builtins.__import__
        def recording(name, *args, **kwargs):
            seen.append(name)
            return original(name, *args, **kwargs)
        builtins.__import__ = recording
        module, error = qmr_probe.execute(spec)
        report({"ParamValue": module.ParamValue, "seen": seen, "error": repr(error)})
    """)
    # zlib is reached by name through the import system; the statements' own
    # imports never go through __import__
    assert outcome.result == {
        "ParamValue": "ParamValue from the finder",
        "seen": ["zlib"],
        "error": "None",
    }


@pytest.mark.parametrize(
    "setup, outcome_",
    [
        (
            "del tools.netlist; sys.modules['vlsirtools.netlist'] = 'the submodule'",
            {"netlist": "the submodule"},
        ),
        ("del tools.netlist", {"error": cannot_import("netlist")}),
        (
            "del tools.netlist; del tools.__name__; sys.modules['vlsirtools.netlist'] = 'sub'",
            {"error": cannot_import("netlist")},
        ),
        (
            "del tools.netlist; sys.modules['renamed.netlist'] = 'by its own name'; "
            "tools.__name__ = 'renamed'",
            {"netlist": "by its own name"},
        ),
        (
            "del tools.netlist; sys.modules['vlsirtools.netlist'] = 'sub'; "
            "tools.__getattr__ = c.raise_for_public_names",
            {"error": cannot_import("netlist")},
        ),
    ],
    ids=[
        "submodule-fallback",
        "no-submodule",
        "name-deleted",
        "uses-module-name",
        "getattr-raises-no-fallback",
    ],
)
def test_import_from_falls_back_to_a_loaded_submodule(setup, outcome_):
    outcome = run_snippet(
        """
        import sys, qmr_probe
        qmr_probe.break_environment(params, qmr_probe.fakes())
        result = qmr_probe.fail_and_report()
        if result["error"]:
            report({"error": result["message"]})
        else:
            report({"netlist": sys.modules[qmr_probe.MODULE].netlist})
    """,
        params=setup,
    )
    assert outcome.result == outcome_


@pytest.mark.parametrize(
    "breakage, error",
    [
        ("", None),
        (break_dependency("missing-name", CIRCUIT, "Signal")[0], "ImportError"),
        (break_dependency("none", TOOLS, "netlist")[0], "ModuleNotFoundError"),
    ],
    ids=["success", "missing-name", "missing-module"],
)
@pytest.mark.parametrize("placeholder", ["object", "module"])
def test_an_object_registered_under_the_name_is_never_replaced(breakage, error, placeholder):
    outcome = run_snippet(
        """
        import sys, types, qmr_probe
        qmr_probe.break_environment(params["breakage"], qmr_probe.fakes())
        path = qmr_probe.installed_path()
        held = object() if params["placeholder"] == "object" else types.ModuleType("held")
        sys.modules[qmr_probe.MODULE] = held
        result = qmr_probe.fail_and_report(path)
        report({"error": result["error"], "kept": sys.modules[qmr_probe.MODULE] is held})
    """,
        params={"breakage": breakage, "placeholder": placeholder},
    )
    assert outcome.result == {"error": error, "kept": True}


def test_a_module_refusing_its_builtins_fails_with_that_error():
    # The class is changed after creation, as a caller of the loader may.
    outcome = run_snippet("""
        import sys, qmr_probe
        deps = qmr_probe.fakes()
        failed = qmr_probe.fail_and_report(prepare=qmr_probe.refuse_builtins)
        failed["registered"] = qmr_probe.MODULE in sys.modules
        failed["retry"] = qmr_probe.load().Signal is deps[qmr_probe.CIRCUIT.module].Signal
        report(failed)
    """)
    assert outcome.result == {
        "error": "RuntimeError",
        "message": "no __builtins__ here",
        "entries": [],
        "bound": [],
        "registered": False,
        "retry": True,
    }
