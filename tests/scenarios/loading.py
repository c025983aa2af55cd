"""The module made and executed from its spec as the importer does, and a
spec that logs (and may refuse) every read of it."""

from __future__ import annotations

import importlib
import importlib.machinery
import importlib.util
import types
from collections.abc import Callable
from typing import Any

from qmr_probe import COPY_ORDER, MODULE


def installed_path() -> str:
    spec = importlib.util.find_spec(MODULE)
    assert spec is not None and spec.origin is not None
    return spec.origin


def spec_for(path: str = "", name: str = MODULE) -> importlib.machinery.ModuleSpec:
    path = path or installed_path()
    loader = importlib.machinery.ExtensionFileLoader(name, path)
    spec = importlib.util.spec_from_file_location(name, path, loader=loader)
    assert spec is not None
    return spec


def execute_into(into: list, spec, prepare: Callable[[Any], None] | None = None) -> None:
    """Creates the module from spec into into[0] and executes it, as the
    importer does, with prepare(module) in between; the error goes to
    into[1]. Allocates nothing of its own: it may run while allocations
    fail."""
    try:
        into[0] = importlib.util.module_from_spec(spec)
        if prepare is not None:
            prepare(into[0])
        spec.loader.exec_module(into[0])
    except BaseException as error:
        into[1] = error


def execute(spec, prepare: Callable[[Any], None] | None = None) -> tuple[Any, BaseException | None]:
    """The module (None when the creation failed) and the error (None on
    success) of one creation and execution."""
    into: list = [None, None]
    execute_into(into, spec, prepare)
    return into[0], into[1]


def load(path: str = "", name: str = MODULE) -> types.ModuleType:
    """Creates and executes the module from its file; raises what that raised."""
    module, error = execute(spec_for(path, name))
    if error is not None:
        raise error
    return module


class LoggingSpec(importlib.machinery.ModuleSpec):
    """The installed module's spec, logging every attribute read of it.

    Reads before number start (the interpreter's own) are answered as the
    real spec would; from there on (the module's create step), when answers
    is given, from answers: an exception instance raises, an attribute absent
    from answers is missing. Read number fail_at[0] raises an exception of
    the type fail_at[1] instead."""

    def __init__(
        self,
        answers: dict | None = None,
        start: int = 0,
        fail_at: tuple[int, type[BaseException]] | None = None,
    ):
        real = importlib.util.find_spec(MODULE)
        assert real is not None
        super().__init__(real.name, real.loader, origin=real.origin)
        vars(self).update(vars(real))
        # Set last: from here on every read is logged.
        vars(self)["_logging"] = ([], answers, start, fail_at)

    @property
    def reads(self) -> list[str]:
        return vars(self)["_logging"][0]

    @property
    def module_reads(self) -> list[str]:
        reads, _, start, _ = vars(self)["_logging"]
        return reads[start:]

    @property
    def failed_read(self) -> str:
        reads, _, _, fail_at = vars(self)["_logging"]
        return reads[fail_at[0]]

    def __getattribute__(self, attribute):
        logging = object.__getattribute__(self, "__dict__").get("_logging")
        if logging is None or attribute in (
            "reads",
            "module_reads",
            "failed_read",
            "__class__",
            "__dict__",
        ):
            return super().__getattribute__(attribute)
        reads, answers, start, fail_at = logging
        reads.append(attribute)
        if fail_at is not None and len(reads) - 1 == fail_at[0]:
            raise fail_at[1]("read " + attribute)
        if answers is None or len(reads) <= start:
            return super().__getattribute__(attribute)
        if attribute not in answers:
            raise AttributeError(attribute)
        value = answers[attribute]
        if isinstance(value, BaseException):
            raise value
        return value


def module_read_start(reads: list[str]) -> int:
    """Where the module's create step starts among all reads of a spec: the
    one place where its copy order begins."""
    run = COPY_ORDER[:4]
    starts = [i for i in range(len(reads)) if reads[i : i + len(run)] == run]
    assert len(starts) == 1, reads
    return starts[0]


def read_start(by_importer: bool = False) -> int:
    """How many reads of a spec the interpreter (through the importer's
    module_from_spec when by_importer) makes before the module's create step
    reads it, found by one creation (nothing is recorded)."""
    import _imp

    spec = LoggingSpec()
    if by_importer:
        importlib.util.module_from_spec(spec)
    else:
        _imp.create_dynamic(spec)
    return module_read_start(spec.reads)
