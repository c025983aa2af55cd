"""An exception that is not an Exception (KeyboardInterrupt, SystemExit, ...)
is never cleared or replaced by the module, wherever it is raised: the
importer gets the very object, as it would from the same import statements
written in Python. Ordinary errors keep their documented outcome."""

from __future__ import annotations

import pytest
from qmr_probe import UTILS, ZLIB_MESSAGE, cannot_import, entries
from scenario_runner import run
from scenarios.interrupts import Raising
from scenarios.record import Outcome

SITES = {
    "presence": Raising("presence", "", fail_on=1),
    # The names after it are there: only the interrupt can stop the statement.
    "presence-not-last": Raising("presence", "", fail_on=1, served="Param"),
    "fetch": Raising("fetch", "", fail_on=2),
    "zlib-import": Raising("zlib-import", ""),
    "zlib-lookup": Raising("zlib-lookup", ""),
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
# The same places with an ordinary error: a presence test that raises counts
# as a missing name, the fetch and the zlib steps raise their own ImportError.
ORDINARY = {
    "presence": None,
    "presence-not-last": None,
    "fetch": cannot_import("Reference"),
    "zlib-import": ZLIB_MESSAGE,
    "zlib-lookup": ZLIB_MESSAGE,
}
INTERRUPTS = ["KeyboardInterrupt", "SystemExit", "GeneratorExit"]


def expected(site: str, kind: str) -> Outcome:
    if kind in INTERRUPTS:
        error, message, same = kind, "marker", True
    elif ORDINARY[site] is None:
        # The module comes whole: the retry hands back the same one.
        return Outcome(after="same")
    else:
        error, message, same = "ImportError", ORDINARY[site], False
    return Outcome(error, message, entries(LINE[site]), same_error=same, after="new")


@pytest.mark.parametrize("kind", [*INTERRUPTS, "RuntimeError"])
@pytest.mark.parametrize("site", SITES)
def test_what_is_raised_reaches_the_importer(site, kind):
    case = Raising(SITES[site].site, kind, SITES[site].fail_on, SITES[site].served)
    assert run("interrupts.at_site", case) == expected(site, kind)
