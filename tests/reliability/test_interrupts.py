"""An exception that is not an Exception (KeyboardInterrupt, SystemExit, ...)
is never cleared or replaced by the module, wherever it is raised: the
importer gets the very object, as it would from the same import statements
written in Python. Ordinary errors keep their documented outcome."""

from __future__ import annotations

import pytest
from qmr_probe import UTILS, ZLIB_MESSAGE, cannot_import, entries
from snippet_runner import run_snippet

# The case comes as params; the name `served` of utils_pb2 is served by a
# module __getattr__ whose call number `fail_on` raises: the fast path's
# presence test is the first lookup, the name fetch the next.
SNIPPET = """
import importlib, sys, types
import qmr_probe as p

case = params
raised = getattr(__builtins__, case["kind"])("marker")
deps = p.fakes()
utils = deps[p.UTILS.module]
served = case.get("served", "Reference")
value = getattr(utils, served)
calls = []

def serve(name):
    if name != served:
        raise AttributeError(name)
    calls.append(name)
    if len(calls) == case["fail_on"]:
        raise raised
    return value

class ZlibFinder(p.ProvidingFinder):
    def fill(self, module):
        raise raised

def refuse_decompress(name):
    raise raised

real_zlib = sys.modules.pop("zlib", None)
if case["site"] in ("presence", "fetch"):
    delattr(utils, served)
    utils.__getattr__ = serve
elif case["site"] == "zlib-import":
    sys.meta_path.insert(0, ZlibFinder("zlib"))
else:
    sys.modules["zlib"] = types.ModuleType("zlib")
    sys.modules["zlib"].__getattr__ = refuse_decompress

try:
    importlib.import_module(p.MODULE)
    outcome = {"error": None}
except BaseException as error:
    outcome = {
        "error": type(error).__name__,
        "message": str(error),
        "same": error is raised,
        "entries": p.module_entries(error),
    }

# Restored surroundings: the retry gives the whole module.
vars(utils).pop("__getattr__", None)
setattr(utils, served, value)
sys.meta_path[:] = [f for f in sys.meta_path if not isinstance(f, ZlibFinder)]
sys.modules.pop("zlib", None)
if real_zlib is not None:
    sys.modules["zlib"] = real_zlib
module = importlib.import_module(p.MODULE)
outcome["retry_wrong"] = p.check_bound(module, deps)
report(outcome)
"""

SITES = {
    "presence": {"site": "presence", "fail_on": 1},
    # The names after it are there: only the interrupt can stop the statement.
    "presence-not-last": {"site": "presence", "fail_on": 1, "served": "Param"},
    "fetch": {"site": "fetch", "fail_on": 2},
    "zlib-import": {"site": "zlib-import", "fail_on": 0},
    "zlib-lookup": {"site": "zlib-lookup", "fail_on": 0},
}
# The statement line of the traceback entry; the zlib steps come before any
# statement and carry none.
LINE = {
    "presence": UTILS.line,
    "presence-not-last": UTILS.line,
    "fetch": UTILS.line,
    "zlib-import": None,
    "zlib-lookup": None,
}


def attempt(site: str, kind: str) -> dict:
    case = {**SITES[site], "kind": kind}
    return run_snippet(SNIPPET, params=case).result


@pytest.mark.parametrize("kind", ["KeyboardInterrupt", "SystemExit", "GeneratorExit"])
@pytest.mark.parametrize("site", SITES)
def test_an_interrupt_reaches_the_importer_unchanged(site, kind):
    outcome = attempt(site, kind)
    assert outcome["error"] == kind
    assert outcome["same"], outcome
    assert outcome["message"] == "marker"
    assert outcome["entries"] == entries(LINE[site])
    assert outcome["retry_wrong"] == []


# The same places with an ordinary error: a presence test that raises counts
# as a missing name, the fetch and the zlib steps raise their own ImportError.
ORDINARY = {
    "presence": None,
    "presence-not-last": None,
    "fetch": ("ImportError", cannot_import("Reference")),
    "zlib-import": ("ImportError", ZLIB_MESSAGE),
    "zlib-lookup": ("ImportError", ZLIB_MESSAGE),
}


@pytest.mark.parametrize("site", SITES)
def test_an_ordinary_error_keeps_its_outcome(site):
    outcome = attempt(site, "RuntimeError")
    if ORDINARY[site] is None:
        assert outcome["error"] is None
    else:
        assert (outcome["error"], outcome["message"]) == ORDINARY[site]
        assert not outcome["same"]
        assert outcome["entries"] == entries(LINE[site])
    assert outcome["retry_wrong"] == []
