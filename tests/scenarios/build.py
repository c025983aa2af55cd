"""What the build made, seen from an interpreter that loads it."""

from __future__ import annotations

import dis
import importlib._bootstrap
import warnings

from scenarios.harness import fakes, installed_path, load, observe
from scenarios.record import Outcome


def installed() -> Outcome:
    return Outcome(seen={"path": installed_path()})


def warns_once(library: str) -> Outcome:
    """Loads library with every warning recorded."""
    dependencies = fakes()
    # The innermost Python frame while the exec step runs: the importer's
    # call of it, where a warning of stack level 1 points.
    code = importlib._bootstrap._call_with_frames_removed.__code__  # type: ignore[attr-defined]
    (line,) = {
        i.positions.lineno
        for i in dis.get_instructions(code)
        if i.opname == "CALL_FUNCTION_EX" and i.positions is not None
    }
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        module = load(library)
    outcome = observe(module, None, dependencies)
    outcome.warnings = [f"{w.category.__name__}: {w.message}" for w in caught]
    outcome.seen = {
        "places": [[w.filename, w.lineno] for w in caught],
        "expected_place": [code.co_filename, line],
    }
    return outcome
