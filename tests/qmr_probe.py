"""The module's facts as the tests know them, written from what the module is
meant to do (never read from its sources), and what derives from them: the
one oracle of the suite. The scenarios and the tables both read it."""

from __future__ import annotations

import re
import traceback
from types import FrameType
from typing import NamedTuple

from scenarios.record import Outcome, TracebackEntry

MODULE = "quillmere.core.qmr_vlsir"
SOURCE_FILE = "src/quillmere/core/qmr_vlsir"
FUNCTION = "init quillmere.core.qmr_vlsir"


class Statement(NamedTuple):
    """One of the module's import statements: its line in the declared
    source file, the module it imports and the names it binds, in order."""

    line: int
    module: str
    names: tuple[str, ...]


# The module's statements in the order they run: the one home of these facts
# in the tests. Everything below about names, lines and dependencies comes
# from here.
STATEMENTS = (
    Statement(
        5,
        "vlsir.circuit_pb2",
        ("Connection", "ConnectionTarget", "Instance", "Module", "Package", "Port", "Signal"),
    ),
    Statement(14, "vlsir.utils_pb2", ("Param", "ParamValue", "Reference")),
    Statement(19, "vlsirtools", ("netlist",)),
)
# The lines of the bindings after the statements. Line 1 is also the line
# of the steps that belong to no statement (the registration).
ALL_LINE = 21
TEST_LINE = 1
ALL_NAMES = [name for statement in STATEMENTS for name in statement.names]
DEPENDENCIES = tuple(statement.module for statement in STATEMENTS)
NAMES_OF = {statement.module: list(statement.names) for statement in STATEMENTS}
LINE_OF = {name: statement.line for statement in STATEMENTS for name in statement.names}
STATEMENT_OF = {statement.module: statement for statement in STATEMENTS}
POSITION_OF = {statement.module: index for index, statement in enumerate(STATEMENTS)}
# The statements that tests name on their own, by the module they import (a
# statement added anywhere leaves them meaning the same), and the first and
# the last to run.
CIRCUIT = STATEMENT_OF["vlsir.circuit_pb2"]
UTILS = STATEMENT_OF["vlsir.utils_pb2"]
TOOLS = STATEMENT_OF["vlsirtools"]
FIRST, LAST = STATEMENTS[0], STATEMENTS[-1]
CIRCUIT_NAMES = list(CIRCUIT.names)
UTILS_NAMES = list(UTILS.names)
# Every line a traceback entry of the module may name.
ENTRY_LINES = {*(statement.line for statement in STATEMENTS), ALL_LINE, TEST_LINE}
# The names the execution binds, in the order it binds them.
BOUND_NAMES = [*ALL_NAMES, "__all__", "__test__"]
# The texts of the module's string table: the separator, then every name it
# passes to the interpreter, by their bytes with outer underscores set aside.
TABLE_TEXTS = [".", *sorted([*BOUND_NAMES, *DEPENDENCIES], key=lambda t: t.strip("_").encode())]
# Bytes of all texts of the string table.
TEXT_SIZE = len("".join(TABLE_TEXTS).encode())
# The other name the module is loaded under, in a package of its own.
ALIAS = "alias.qmr_vlsir"
# A pure-Python twin of the module: its statements and bindings, in Python.
TWIN_SOURCE = (
    "".join(
        f"from {statement.module} import {', '.join(statement.names)}\n" for statement in STATEMENTS
    )
    + "__all__ = []\n__test__ = {}\n"
)
# The order in which the module's create step reads the spec.
COPY_ORDER = ["name", "loader", "origin", "parent", "submodule_search_locations"]

# The module's own texts.
INTERPRETER_CHANGE = (
    "Interpreter change detected - this module can only be loaded into one interpreter per process."
)
REINITIALISATION = (
    "Module 'qmr_vlsir' has already been imported. Re-initialisation is not supported."
)
NO_EXIT_HOOK = (
    f"{MODULE} cannot be loaded: the interpreter has no room left for its exit hook (Py_AtExit)."
)
ZLIB_MESSAGE = (
    "Failed to import 'zlib.decompress' - cannot initialise module strings. "
    "String compression was configured with the C macro 'QMR_COMPRESS_STRINGS=1'."
)
CANNOT_IMPORT = "cannot import name "


def cannot_import(name: str) -> str:
    """The module's ImportError text for a name it cannot fetch."""
    return CANNOT_IMPORT + name


def version_warning(built: str, running: str = "3.12") -> str:
    """The module's RuntimeWarning text when the interpreter's version differs."""
    return (
        f"compile time Python version {built} of module '{MODULE}' "
        f"does not match runtime version {running}"
    )


def halted(module: str) -> str:
    """The interpreter's text for an import of a name that sys.modules holds as None."""
    return f"import of {module} halted; None in sys.modules"


def entries(line: int | None) -> list[TracebackEntry]:
    """The module's traceback entries for a failure at line (None: a failure
    before the string table, with none)."""
    return [] if line is None else [TracebackEntry(SOURCE_FILE, FUNCTION, line)]


def module_frames(error: BaseException) -> list[tuple[FrameType, int]]:
    """The frames of error's traceback that are the module's initialisation,
    with their lines."""
    return [
        (frame, line)
        for frame, line in traceback.walk_tb(error.__traceback__)
        if frame.f_code.co_name == FUNCTION
    ]


def module_entries(error: BaseException) -> list[TracebackEntry]:
    """The traceback entries of error that name the module's initialisation."""
    return [
        TracebackEntry(frame.f_code.co_filename, frame.f_code.co_name, line)
        for frame, line in module_frames(error)
    ]


def failed(kind: str, message: str, line: int | None = None, bound=None) -> Outcome:
    """The outcome of an attempt that raised kind(message) at line, with the
    names bound by then (None: not observed)."""
    return Outcome(error=kind, message=message, entries=entries(line), bound=bound)


def names_before(name: str) -> list[str]:
    """The names bound before name's store."""
    return BOUND_NAMES[: BOUND_NAMES.index(name)]


def names_before_statement(statement: Statement) -> list[str]:
    """The names bound before statement runs."""
    return names_before(statement.names[0])


# A load that succeeds: every name bound to its very object, registered, and
# a plain import afterwards hands back that module.
SUCCESS = Outcome(bound=BOUND_NAMES, wrong=[], registered=True, after="same")
# The same, where no import follows.
WHOLE = Outcome(bound=BOUND_NAMES, wrong=[], registered=True)


# What the module itself raises when an allocation under it fails.
MODULE_ERRORS = {("ImportError", ZLIB_MESSAGE)} | {
    ("ImportError", cannot_import(name)) for name in ALL_NAMES
}
# What the interpreter and zlib raise under injection, exactly as seen.
INTERPRETER_ERRORS = {
    ("MemoryError", ""),
    ("MemoryError", "Out of memory while decompressing data"),
    ("MemoryError", "Unable to allocate output buffer."),
    # 3.12 loses the in-flight exception when it cannot make the frame object
    # of a caller while unwinding (frameobject.c, take_ownership: PyErr_Clear);
    # a plain raise through three Python functions shows it as well.
    ("SystemError", "error return without exception set"),
}
# The same loss when the frame is a Python function called from C (here a
# replaced zlib.decompress; sorted(key=f) with f raising shows it too).
LOST_IN_CALL = re.compile(
    r"<function [\w.<>]+ at 0x[0-9a-f]+> returned NULL without setting an exception"
)


def known_failure(kind: str, message: str) -> bool:
    """A documented outcome of an allocation failing under the module."""
    return (kind, message) in MODULE_ERRORS | INTERPRETER_ERRORS or (
        kind == "SystemError" and LOST_IN_CALL.fullmatch(message) is not None
    )
