"""What one step of an embedding scenario expects, run inside the embedded
interpreter (with tests/ on its path, for qmr_probe's constants); a step that
does not see what it expects raises AssertionError."""

from __future__ import annotations

import importlib
import os
import sys

from qmr_probe import FUNCTION, MODULE, NAMES_OF, SOURCE_FILE, ZLIB_MESSAGE, module_entries

INTERPRETER_CHANGE = (
    "Interpreter change detected - this module can only be loaded into one interpreter per process."
)
NO_EXIT_HOOK = (
    "quillmere.core.qmr_vlsir cannot be loaded: the interpreter has no room left for "
    "its exit hook (Py_AtExit)."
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
        assert module_entries(error) == ([[SOURCE_FILE, FUNCTION, line]] if line else []), error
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


def halted(name: str) -> str:
    return f"import of {name} halted; None in sys.modules"


STEPS = {
    "nothing": lambda: None,
    "complete": complete,
    "fails_without_zlib": lambda: fails("zlib", ImportError, ZLIB_MESSAGE, None),
    "fails_at_circuit": lambda: fails(
        "vlsir.circuit_pb2", ModuleNotFoundError, halted("vlsir.circuit_pb2"), 5
    ),
    "fails_at_utils": lambda: fails(
        "vlsir.utils_pb2", ModuleNotFoundError, halted("vlsir.utils_pb2"), 14
    ),
    "fails_at_tools": lambda: fails("vlsirtools", ModuleNotFoundError, halted("vlsirtools"), 19),
    "refused_interpreter_change": lambda: fails(None, ImportError, INTERPRETER_CHANGE, None),
    "refused_without_exit_hook": lambda: fails(None, ImportError, NO_EXIT_HOOK, None),
}


def run(step: str) -> None:
    STEPS[step]()
