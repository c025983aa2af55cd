"""What one step of an embedding scenario expects, run inside the embedded
interpreter (with tests/ on its path, for qmr_probe's constants and the
scenarios' checks and environments); a step that does not see what it
expects raises AssertionError."""

from __future__ import annotations

import importlib
import os
import sys

from qmr_probe import (
    BOUND_NAMES,
    CIRCUIT,
    INTERPRETER_CHANGE,
    MODULE,
    NO_EXIT_HOOK,
    TOOLS,
    UTILS,
    ZLIB_MESSAGE,
    Statement,
    entries,
    halted,
    module_entries,
)
from scenarios.environment import Environment
from scenarios.observing import bound_names, wrong_names
from scenarios.states import Breakage, DependencyState, ZlibState

# The stand-ins on the path (tests/cpp/standins) are the dependencies here.
INTACT = Environment(real_dependencies=True)


def check_code_object(error: BaseException) -> None:
    """The entry's code object is made once per line and runtime: reused within
    the runtime, never taken over from a runtime that has been finalised.

    os.environ outlives a runtime (it is the process's environment); the code
    objects of a finalised runtime are never freed, so an equal id is the same
    object."""
    tb = error.__traceback__
    while tb.tb_next is not None:
        tb = tb.tb_next
    runtime = os.environ["QMR_EMBED_RUNTIME"]
    mine = f"{tb.tb_lineno}:{id(tb.tb_frame.f_code)}"
    seen = [entry.split("/") for entry in os.environ.get("QMR_EMBED_CODES", "").split()]
    for earlier_runtime, earlier in seen:
        if earlier.split(":")[0] == mine.split(":")[0]:
            assert (earlier == mine) == (earlier_runtime == runtime), (seen, runtime, mine)
    os.environ["QMR_EMBED_CODES"] = " ".join(
        ["/".join(entry) for entry in seen] + [f"{runtime}/{mine}"]
    )


def complete() -> None:
    module = importlib.import_module(MODULE)
    assert sys.modules[MODULE] is module
    # The very objects of the dependencies that sys.modules holds.
    assert bound_names(module) == BOUND_NAMES, bound_names(module)
    assert wrong_names(module, {}) == [], wrong_names(module, {})


def fails(
    environment: Environment, error_type: type[BaseException], message: str, line: int | None
) -> None:
    """Imports in environment's surroundings, restored after."""
    with environment.applied():
        try:
            importlib.import_module(MODULE)
        except error_type as error:
            assert str(error) == message, str(error)
            assert module_entries(error) == entries(line), error
            if line:
                check_code_object(error)
        else:
            raise AssertionError("the import did not fail")


def fails_at(statement: Statement):
    breakage = Breakage(statement.module, DependencyState.NONE)
    environment = Environment(breakages=(breakage,), real_dependencies=True)
    return lambda: fails(environment, ModuleNotFoundError, halted(statement.module), statement.line)


WITHOUT_ZLIB = Environment(zlib=ZlibState.ABSENT, real_dependencies=True)

STEPS = {
    "nothing": lambda: None,
    "complete": complete,
    "fails_without_zlib": lambda: fails(WITHOUT_ZLIB, ImportError, ZLIB_MESSAGE, None),
    "fails_at_circuit": fails_at(CIRCUIT),
    "fails_at_utils": fails_at(UTILS),
    "fails_at_tools": fails_at(TOOLS),
    "refused_interpreter_change": lambda: fails(INTACT, ImportError, INTERPRETER_CHANGE, None),
    "refused_without_exit_hook": lambda: fails(INTACT, ImportError, NO_EXIT_HOOK, None),
}


def run(step: str) -> None:
    STEPS[step]()
