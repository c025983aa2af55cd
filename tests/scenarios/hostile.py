"""One attempt in hostile surroundings: the outcome read at once, then the
surroundings restored and a plain import made in the same process."""

from __future__ import annotations

import importlib.util
import sys
import warnings

from qmr_probe import MODULE

from scenarios.environment import Environment, apply, restore, restore_import
from scenarios.harness import Dependencies, after, execute_into, fakes, observe, spec_for
from scenarios.record import Outcome


def attempt(environment: Environment) -> Outcome:
    import _testcapi  # type: ignore[import-not-found]

    dependencies: Dependencies = {} if environment.real_dependencies else fakes()
    spec = (
        spec_for(environment.library) if environment.library else importlib.util.find_spec(MODULE)
    )
    saved = apply(environment, dependencies)
    into: list = [None, None]
    with warnings.catch_warnings(record=True) as recorded:
        if not environment.warning_options:
            warnings.simplefilter("always")
        if environment.fail_allocation is not None:
            _testcapi.set_nomemory(environment.fail_allocation, environment.fail_allocation + 1)
        try:
            execute_into(into, spec)
        finally:
            if environment.fail_allocation is not None:
                _testcapi.remove_mem_hooks()
    restore_import()
    module, error = into
    outcome = observe(module, error, dependencies)
    outcome.warnings = [f"{w.category.__name__}: {w.message}" for w in recorded]
    if environment.real_dependencies and error is not None and error.__context__ is not None:
        # What the real dependencies raised first, when another error came of it.
        context = error.__context__
        outcome.seen["context"] = f"{type(context).__name__}: {context}"
    kept = {}
    if error is None:
        # The module stays as it was bound, from what the surroundings held.
        kept = {n: m for n, m in sys.modules.items() if n.startswith(("vlsir", "renamed"))}
    else:
        sys.modules.pop(MODULE, None)
    del error, into
    restore(saved)
    if kept:
        sys.modules.update(kept)
    else:
        dependencies = fakes()
    outcome.after = after(module, dependencies)
    return outcome
