"""What the build made, seen from an interpreter that loads it."""

from __future__ import annotations

import dis
import importlib._bootstrap
import warnings
from dataclasses import dataclass, replace

from scenarios.loading import installed_path, load
from scenarios.observing import observe
from scenarios.record import Outcome
from scenarios.standins import fakes


def installed() -> str:
    """The installed extension's file."""
    return installed_path()


@dataclass(frozen=True)
class Warned:
    outcome: Outcome
    # Where each warning points: [file, line].
    places: list[list]
    # The innermost Python frame while the exec step runs: the importer's call
    # of it, where a warning of stack level 1 points.
    expected_place: list


def warns_once(library: str) -> Warned:
    """Loads library with every warning recorded."""
    dependencies = fakes()
    code = importlib._bootstrap._call_with_frames_removed.__code__  # type: ignore[attr-defined]
    (line,) = {
        i.positions.lineno
        for i in dis.get_instructions(code)
        if i.opname == "CALL_FUNCTION_EX" and i.positions is not None
    }
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        module = load(library)
    outcome = replace(
        observe(module, None, dependencies),
        warnings=[f"{w.category.__name__}: {w.message}" for w in caught],
    )
    return Warned(outcome, [[w.filename, w.lineno] for w in caught], [code.co_filename, line])
