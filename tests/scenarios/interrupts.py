"""An exception raised where the module looks a name up or reaches zlib,
through a plain import statement, seen whole by the one attempt."""

from __future__ import annotations

import enum
import types
from dataclasses import dataclass, field

from qmr_probe import UTILS

from scenarios.environment import Environment, Load
from scenarios.invariant import Seen, attempt
from scenarios.standins import ProvidingFinder
from scenarios.surroundings import Surroundings


class Site(enum.Enum):
    """Where the module meets what is raised."""

    PRESENCE = "presence"
    FETCH = "fetch"
    ZLIB_IMPORT = "zlib-import"
    ZLIB_LOOKUP = "zlib-lookup"


@dataclass(frozen=True)
class Raising:
    """Where raised is raised: "presence" and "fetch" serve the name served
    of utils_pb2 from a module __getattr__ whose call number fail_on raises
    (the fast path's presence test is the first lookup, the name fetch the
    next); "zlib-import" and "zlib-lookup" raise from zlib's import or from
    the lookup of its decompress."""

    site: Site
    fail_on: int = 0
    served: str = "Reference"
    raised: BaseException = field(default_factory=lambda: RuntimeError("marker"))


class RaisingZlibFinder(ProvidingFinder):
    def __init__(self, surroundings: Surroundings, raised: BaseException):
        super().__init__("zlib")
        self.surroundings, self.raised = surroundings, raised

    def fill(self, module):
        raise self.surroundings.raise_inside(self.raised)


def at_site(case: Raising) -> Seen:
    """A plain import that meets case.raised at its site, seen whole."""
    raised = case.raised

    def arrange(surroundings: Surroundings) -> None:
        utils = surroundings.dependencies[UTILS.module]
        value = getattr(utils, case.served)
        calls = []

        def serve(name):
            if name != case.served:
                raise AttributeError(name)
            calls.append(name)
            if len(calls) == case.fail_on:
                raise surroundings.raise_inside(raised)
            if len(calls) > case.fail_on:
                # Past the failing call the name is an attribute again, so
                # that the module is seen bound to its very object.
                vars(utils)[case.served] = value
            return value

        def refuse_decompress(name):
            raise surroundings.raise_inside(raised)

        # Imported afresh by the module.
        surroundings.remove("zlib")
        if case.site in (Site.PRESENCE, Site.FETCH):
            surroundings.delete(utils, case.served)
            surroundings.set(utils, "__getattr__", serve)
        elif case.site is Site.ZLIB_IMPORT:
            surroundings.find_first(RaisingZlibFinder(surroundings, raised))
        else:
            refusing = types.ModuleType("zlib")
            refusing.__getattr__ = refuse_decompress  # type: ignore[method-assign]
            surroundings.put("zlib", refusing)

    return attempt(Environment(load=Load.PLAIN), arrange)
