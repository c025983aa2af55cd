"""Many threads importing at once, and a dependency that imports the module
while the module is executing."""

from __future__ import annotations

import pytest
from qmr_probe import CIRCUIT_NAMES, UTILS_NAMES
from snippet_runner import run_snippet


def test_threads_importing_at_once_share_one_module():
    # The real dependencies: their import takes long enough for the threads
    # to meet inside it.
    outcome = run_snippet("""
        import sys, threading, qmr_probe
        sys.setswitchinterval(1e-6)
        barrier, results = threading.Barrier(16), [None] * 16

        def worker(index):
            barrier.wait()
            try:
                import quillmere.core.qmr_vlsir as module
                results[index] = module
            except BaseException as error:
                results[index] = error

        threads = [threading.Thread(target=worker, args=(i,)) for i in range(16)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        module = sys.modules[qmr_probe.MODULE]
        dependencies = {name: sys.modules[name] for name in qmr_probe.DEPENDENCIES}
        report({"errors": [repr(r) for r in results if isinstance(r, BaseException)],
                "same": sum(r is module for r in results),
                "wrong": qmr_probe.check_bound(module, dependencies)})
    """)
    assert outcome.result == {"errors": [], "same": 16, "wrong": []}


@pytest.mark.parametrize("outer", ["import", "load"])
@pytest.mark.parametrize("inner", ["import", "load"])
def test_a_dependency_importing_the_module_gets_the_one_being_executed(outer, inner):
    # "import" goes through the import system; "load" makes the module from
    # its spec and executes it, which meets the module's own record.
    outcome = run_snippet(
        """
        import importlib, sys, qmr_probe as c
        deps = c.fakes()
        del sys.modules[c.TOOLS.module]
        finder = c.NestingFinder(params["inner"])
        sys.meta_path.insert(0, finder)
        if params["outer"] == "import":
            module = importlib.import_module(c.MODULE)
        else:
            module = c.load()
        nested, bound_then = finder.seen
        deps[c.TOOLS.module] = sys.modules[c.TOOLS.module]
        report({"same": nested is module, "bound_then": bound_then,
                "wrong": c.check_bound(module, deps),
                "registered": sys.modules[c.MODULE] is module})
    """,
        params={"outer": outer, "inner": inner},
    )
    assert outcome.result == {
        "same": True,
        "bound_then": CIRCUIT_NAMES + UTILS_NAMES,
        "wrong": [],
        "registered": True,
    }
