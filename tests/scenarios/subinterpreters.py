"""One interpreter per process: steps in the main interpreter and in
sub-interpreters, each step's result in order."""

from __future__ import annotations

import gc
import os
import sys
import weakref
from typing import Any

from scenarios.environment import Environment
from scenarios.invariant import attempt_reading
from scenarios.observing import wrong_names
from scenarios.standins import fakes
from scenarios.surroundings import Surroundings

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


def _module(module: Any, error: BaseException | None, surroundings: Surroundings) -> Any:
    # A weak reference: a failed module must be freed as the attempt ends.
    return weakref.ref(module) if module is not None else None


def steps(plan: list[list]) -> list[object]:
    """Each step: ["main"] loads in the main interpreter; ["legacy"] imports
    in a sub-interpreter made and ended at once; ["create", isolated] makes
    a kept one, ["in"] imports in it, ["destroy"] ends it. Returns each
    step's result."""
    import _xxsubinterpreters as interpreters  # type: ignore[import-not-found]

    results: list[object] = []
    interpreter: Any = None
    first: weakref.ref[Any] | None = None
    for step, *argument in plan:
        if step == "main":
            seen, got = attempt_reading(Environment(), _module)
            if seen.chain or first is None:
                # A later success is the module of the first, bound from the
                # stand-ins of its own attempt: only its identity is told.
                results.append(seen)
                first = first if seen.chain else got
            else:
                results.append("same" if got() is first() else "other")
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
