"""What one step of an embedding scenario expects, run inside the embedded
interpreter (with tests/ on its path, for qmr_probe's constants); a step that
does not see what it expects raises AssertionError."""

from __future__ import annotations

import importlib
import os
import sys

from qmr_probe import (
    CIRCUIT,
    INTERPRETER_CHANGE,
    MODULE,
    NAMES_OF,
    NO_EXIT_HOOK,
    TOOLS,
    UTILS,
    ZLIB_MESSAGE,
    Statement,
    entries,
    halted,
    module_entries,
)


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
    for source, names in NAMES_OF.items():
        imported = importlib.import_module(source)
        for name in names:
            assert getattr(module, name) is getattr(imported, name), (source, name)
    assert module.__all__ == [] and module.__test__ == {}
    assert module.__builtins__ is sys.modules["builtins"]


def fails(
    poisoned: str | None, error_type: type[BaseException], message: str, line: int | None
) -> None:
    """Imports with sys.modules[poisoned] set to None; restores it after."""
    saved = sys.modules.get(poisoned) if poisoned else None
    if poisoned:
        sys.modules[poisoned] = None
    try:
        importlib.import_module(MODULE)
    except error_type as error:
        assert str(error) == message, str(error)
        assert module_entries(error) == entries(line), error
        if line:
            check_code_object(error)
    else:
        raise AssertionError("the import did not fail")
    finally:
        if poisoned:
            if saved is None:
                del sys.modules[poisoned]
            else:
                sys.modules[poisoned] = saved


def fails_at(statement: Statement):
    return lambda: fails(
        statement.module, ModuleNotFoundError, halted(statement.module), statement.line
    )


STEPS = {
    "nothing": lambda: None,
    "complete": complete,
    "fails_without_zlib": lambda: fails("zlib", ImportError, ZLIB_MESSAGE, None),
    "fails_at_circuit": fails_at(CIRCUIT),
    "fails_at_utils": fails_at(UTILS),
    "fails_at_tools": fails_at(TOOLS),
    "refused_interpreter_change": lambda: fails(None, ImportError, INTERPRETER_CHANGE, None),
    "refused_without_exit_hook": lambda: fails(None, ImportError, NO_EXIT_HOOK, None),
}


def run(step: str) -> None:
    STEPS[step]()
