"""One attempt in hostile surroundings: the outcome read at once, then the
surroundings restored and a plain import made in the same process."""

from __future__ import annotations

import sys
import warnings
from dataclasses import dataclass, replace

from qmr_probe import MODULE

from scenarios.environment import Environment
from scenarios.loading import execute_into
from scenarios.observing import after, observe
from scenarios.record import Outcome
from scenarios.standins import fakes


@dataclass(frozen=True)
class Attempt:
    outcome: Outcome
    # What the real dependencies raised first, when another error came of it.
    context: str | None = None


def load_in(environment: Environment) -> Attempt:
    import _testcapi  # type: ignore[import-not-found]

    with environment.applied() as surroundings:
        dependencies = surroundings.dependencies
        into: list = [None, None]
        with warnings.catch_warnings(record=True) as recorded:
            if not environment.warning_options:
                warnings.simplefilter("always")
            if environment.fail_allocation is not None:
                _testcapi.set_nomemory(environment.fail_allocation, environment.fail_allocation + 1)
            try:
                execute_into(into, surroundings.spec)
            finally:
                if environment.fail_allocation is not None:
                    _testcapi.remove_mem_hooks()
        module, error = into
        outcome = replace(
            observe(module, error, dependencies),
            warnings=[f"{w.category.__name__}: {w.message}" for w in recorded],
        )
        context = None
        if environment.real_dependencies and error is not None and error.__context__ is not None:
            context = f"{type(error.__context__).__name__}: {error.__context__}"
        if error is None:
            # The module stays as it was bound, from what the surroundings held.
            return Attempt(replace(outcome, after=after(module, dependencies)), context)
        sys.modules.pop(MODULE, None)
        del error, into
    # After a failure with the real dependencies, the later import is made
    # with stand-ins.
    dependencies = dependencies or fakes()
    return Attempt(replace(outcome, after=after(module, dependencies)), context)
