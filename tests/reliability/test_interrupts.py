"""An exception that is not an Exception (KeyboardInterrupt, SystemExit, ...)
is never cleared or replaced by the module, wherever it is raised: the
importer gets the very object, as it would from the same import statements
written in Python. Ordinary errors keep their documented outcome."""

from __future__ import annotations

from dataclasses import replace

import pytest
from qmr_probe import UTILS, ZLIB_MESSAGE, cannot_import, entries
from scenario_runner import run
from scenarios import interrupts
from scenarios.interrupts import Raising, Site
from scenarios.record import Outcome

INTERRUPTS = [KeyboardInterrupt, SystemExit, GeneratorExit]

# Each site: where it raises; the statement line of the traceback entry (the
# zlib steps come before any statement and carry none); and what an ordinary
# error there gives: a presence test that raises counts as a missing name
# (None: the module comes whole), the fetch and the zlib steps raise their
# own ImportError.
SITES = [
    pytest.param(Raising(Site.PRESENCE, fail_on=1), UTILS.line, None, id="presence"),
    # The names after it are there: only the interrupt can stop the statement.
    pytest.param(
        Raising(Site.PRESENCE, fail_on=1, served="Param"),
        UTILS.line,
        None,
        id="presence-not-last",
    ),
    pytest.param(
        Raising(Site.FETCH, fail_on=2), UTILS.line, cannot_import("Reference"), id="fetch"
    ),
    pytest.param(Raising(Site.ZLIB_IMPORT), None, ZLIB_MESSAGE, id="zlib-import"),
    pytest.param(Raising(Site.ZLIB_LOOKUP), None, ZLIB_MESSAGE, id="zlib-lookup"),
]


def expected(kind: type[BaseException], line: int | None, ordinary: str | None) -> Outcome:
    if kind in INTERRUPTS:
        error, message, same = kind.__name__, "marker", True
    elif ordinary is None:
        # The module comes whole: the retry hands back the same one.
        return Outcome(after="same")
    else:
        error, message, same = "ImportError", ordinary, False
    return Outcome(error, message, entries(line), same_error=same, after="new")


@pytest.mark.parametrize("kind", [*INTERRUPTS, RuntimeError], ids=lambda kind: kind.__name__)
@pytest.mark.parametrize("site, line, ordinary", SITES)
def test_what_is_raised_reaches_the_importer(site, line, ordinary, kind):
    case = replace(site, raised=kind("marker"))
    assert run(interrupts.at_site, case) == expected(kind, line, ordinary)
