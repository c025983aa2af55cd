"""The record of one attempt to load the module, which the results of the
scenario families that observe an attempt hold, and the error a result
names as a context."""

from __future__ import annotations

from dataclasses import dataclass, field
from typing import NamedTuple


class TracebackEntry(NamedTuple):
    """A traceback entry as the module makes it: its file, function and line."""

    file: str
    function: str
    line: int


@dataclass(frozen=True)
class Outcome:
    """What one attempt to load the module came to. A field that a scenario
    does not observe keeps its default."""

    # The type name and text of what the attempt raised (None: nothing).
    error: str | None = None
    message: str = ""
    # The module's traceback entries: [file, function, line] each.
    entries: list[TracebackEntry] = field(default_factory=list)
    # The raised object is the very one the environment raised.
    same_error: bool | None = None
    # The names of the execution found in the module's namespace, in the
    # order it binds them, and those among them that are not the very objects
    # of their sources.
    bound: list[str] | None = None
    wrong: list[str] | None = None
    # sys.modules holds this module under its name after the attempt.
    registered: bool | None = None
    # The texts of the warnings shown meanwhile.
    warnings: list[str] = field(default_factory=list)
    # A plain import statement afterwards, in restored surroundings: "same"
    # (the module of the attempt, whole), "new" (another module, whole), or
    # what went wrong.
    after: str | None = None


@dataclass(frozen=True)
class Raised:
    """An exception as a result names it: its type's name, its text and the
    module's traceback entries on it."""

    error: str
    message: str
    entries: list[TracebackEntry] = field(default_factory=list)
