"""An exception raised where the module looks a name up or reaches zlib,
through a plain import statement, then a retry in restored surroundings."""

from __future__ import annotations

import builtins
import importlib
import sys
import types
from dataclasses import dataclass

from qmr_probe import MODULE, UTILS

from scenarios.harness import ProvidingFinder, after, described, fakes
from scenarios.record import Outcome


@dataclass(frozen=True)
class Raising:
    """Where kind("marker") is raised: "presence" and "fetch" serve the name
    served of utils_pb2 from a module __getattr__ whose call number fail_on
    raises (the fast path's presence test is the first lookup, the name
    fetch the next); "zlib-import" and "zlib-lookup" raise from zlib's import
    or from the lookup of its decompress."""

    site: str
    kind: str
    fail_on: int = 0
    served: str = "Reference"


class RaisingZlibFinder(ProvidingFinder):
    def __init__(self, raised: BaseException):
        super().__init__("zlib")
        self.raised = raised

    def fill(self, module):
        raise self.raised


def at_site(case: Raising) -> Outcome:
    raised = getattr(builtins, case.kind)("marker")
    dependencies = fakes()
    utils = dependencies[UTILS.module]
    value = getattr(utils, case.served)
    calls = []

    def serve(name):
        if name != case.served:
            raise AttributeError(name)
        calls.append(name)
        if len(calls) == case.fail_on:
            raise raised
        return value

    def refuse_decompress(name):
        raise raised

    real_zlib = sys.modules.pop("zlib", None)
    if case.site in ("presence", "fetch"):
        delattr(utils, case.served)
        utils.__getattr__ = serve  # type: ignore[method-assign]
    elif case.site == "zlib-import":
        sys.meta_path.insert(0, RaisingZlibFinder(raised))
    else:
        sys.modules["zlib"] = types.ModuleType("zlib")
        sys.modules["zlib"].__getattr__ = refuse_decompress  # type: ignore[method-assign]
    module = None
    try:
        module = importlib.import_module(MODULE)
    except BaseException as error:
        outcome = described(error, raised)
    else:
        outcome = described(None, raised)
    # Restored surroundings: the retry gives the whole module.
    vars(utils).pop("__getattr__", None)
    setattr(utils, case.served, value)
    sys.meta_path[:] = [f for f in sys.meta_path if not isinstance(f, RaisingZlibFinder)]
    sys.modules.pop("zlib", None)
    if real_zlib is not None:
        sys.modules["zlib"] = real_zlib
    outcome.after = after(module, dependencies)
    return outcome
