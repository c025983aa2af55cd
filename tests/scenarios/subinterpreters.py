"""One interpreter per process: steps in the main interpreter and in
sub-interpreters, each step's result in order."""

from __future__ import annotations

import gc
import os
import sys

from qmr_probe import MODULE

from scenarios.loading import execute, spec_for
from scenarios.observing import observe, wrong_names
from scenarios.standins import fakes

FAILED = "SUBFAIL "


def import_here() -> None:
    """Run inside a sub-interpreter: imports the module against stand-ins and
    writes a failure to the standard output that it shares with its parent."""
    try:
        dependencies = fakes()
        import quillmere.core.qmr_vlsir as module

        wrong = wrong_names(module, dependencies)
        assert not wrong, wrong
    except BaseException as error:
        sys.stdout.write(f"{FAILED}{type(error)}: {error}\n")
        sys.stdout.flush()


def import_in_subinterpreter(interpreter: int | None) -> str | None:
    """Imports the module in a sub-interpreter: a legacy one made and ended by
    _testcapi.run_in_subinterp when interpreter is None, else the given one.
    Returns None on success, else the failure as '<class>: message'."""
    import _testcapi  # type: ignore[import-not-found]
    import _xxsubinterpreters as interpreters  # type: ignore[import-not-found]

    # The one line the sub-interpreter runs: it finds this package as we do.
    code = (
        f"import sys; sys.path[:0] = {sys.path[:2]!r}; "
        "import scenarios.subinterpreters as s; s.import_here()"
    )
    read, write = os.pipe()
    saved = os.dup(1)
    os.dup2(write, 1)
    try:
        if interpreter is None:
            status = _testcapi.run_in_subinterp(code)
            assert status == 0, status
        else:
            interpreters.run_string(interpreter, code)
    finally:
        os.dup2(saved, 1)
        os.close(write)
        os.close(saved)
    with open(read) as pipe:
        lines = [line.removeprefix(FAILED).rstrip("\n") for line in pipe if line.startswith(FAILED)]
    return lines[0] if lines else None


def steps(plan: list[list]) -> list[object]:
    """Each step: ["main"] loads in the main interpreter; ["legacy"] imports
    in a sub-interpreter made and ended at once; ["create", isolated] makes
    a kept one, ["in"] imports in it, ["destroy"] ends it. Returns each
    step's result."""
    import _xxsubinterpreters as interpreters  # type: ignore[import-not-found]

    results: list[object] = []
    interpreter, first = None, None
    for step, *argument in plan:
        if step == "main":
            dependencies = fakes()
            module, error = execute(spec_for())
            outcome = observe(module, error, dependencies)
            if error is not None:
                sys.modules.pop(MODULE, None)
                results.append([outcome.error, outcome.message, outcome.entries])
            elif first is None:
                first = module
                results.append(outcome.wrong or None)
            else:
                results.append("same" if module is first else "other")
            del module, error
        elif step == "legacy":
            results.append(import_in_subinterpreter(None))
        elif step == "create":
            interpreter = interpreters.create(isolated=argument[0])
        elif step == "in":
            results.append(import_in_subinterpreter(interpreter))
        else:
            interpreters.destroy(interpreter)
    gc.collect()
    return results
