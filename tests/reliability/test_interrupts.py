"""An exception that is not an Exception (KeyboardInterrupt, SystemExit, ...)
is never cleared or replaced by the module, wherever it is raised: the
importer gets the very object, as it would from the same import statements
written in Python. Ordinary errors keep their documented outcome."""

from __future__ import annotations

from dataclasses import replace

import pytest
from qmr_probe import (
    UTILS,
    ZLIB_MESSAGE,
    cannot_import,
    entries,
    names_before,
    names_before_statement,
)
from scenario_runner import run
from scenarios import interrupts
from scenarios.interrupts import Raising, Site
from scenarios.invariant import Seen, failed_cleanly, succeeded

INTERRUPTS = [KeyboardInterrupt, SystemExit, GeneratorExit]

# Each site: where it raises; the names bound by then (the zlib steps
# come before any statement and carry no traceback entry); and what an
# ordinary error there gives: a presence test that raises counts as a
# missing name (None: the module comes whole), the fetch and the zlib steps
# raise their own ImportError.
SITES = [
    pytest.param(
        Raising(Site.PRESENCE, fail_on=1), names_before_statement(UTILS), None, id="presence"
    ),
    # The names after it are there: only the interrupt can stop the statement.
    pytest.param(
        Raising(Site.PRESENCE, fail_on=1, served="Param"),
        names_before_statement(UTILS),
        None,
        id="presence-not-last",
    ),
    pytest.param(
        Raising(Site.FETCH, fail_on=2),
        names_before("Reference"),
        cannot_import("Reference"),
        id="fetch",
    ),
    pytest.param(Raising(Site.ZLIB_IMPORT), None, ZLIB_MESSAGE, id="zlib-import"),
    pytest.param(Raising(Site.ZLIB_LOOKUP), None, ZLIB_MESSAGE, id="zlib-lookup"),
]


def expected(kind: type[BaseException], bound: list[str] | None, ordinary: str | None) -> Seen:
    raised = f"{kind.__name__}: marker"
    if kind not in INTERRUPTS and ordinary is None:
        # The module comes whole: the retry hands back the same one.
        return succeeded(raised=(raised,))
    # The very object, or the module's own ImportError in place of an
    # ordinary error.
    chain = (raised,) if kind in INTERRUPTS else (f"ImportError: {ordinary}",)
    line = None if bound is None else UTILS.line
    return failed_cleanly(chain, tuple(entries(line)), tuple(bound or ()), raised=(raised,))


@pytest.mark.parametrize("kind", [*INTERRUPTS, RuntimeError], ids=lambda kind: kind.__name__)
@pytest.mark.parametrize("site, bound, ordinary", SITES)
def test_what_is_raised_reaches_the_importer(site, bound, ordinary, kind):
    case = replace(site, raised=kind("marker"))
    assert run(interrupts.at_site, case) == expected(kind, bound, ordinary)
