"""Hostile surroundings of an import, as values: which dependency breaks and
how, the state of zlib, a replaced __import__, a colliding key of sys.modules
or of the module's namespace armed at a step, a spec that refuses a read, a
function watcher, what sys.modules holds under the module's name, and the
interpreter's warning options. A value crosses into the fresh interpreter
whole (pickled); Environment.applied() breaks the surroundings it describes
and restores what it broke."""

from __future__ import annotations

import builtins
import contextlib
import enum
import gc
import importlib.util
import sys
import types
from collections.abc import Callable, Iterator
from dataclasses import dataclass
from typing import Any

from qmr_probe import FUNCTION, MODULE, STATEMENT_OF, cannot_import

from scenarios.loading import LoggingSpec, read_start, spec_for
from scenarios.standins import ProvidingFinder, fakes
from scenarios.states import Breakage, ImportState, ZlibState
from scenarios.surroundings import Colliding, Step, Surroundings, fresh


@dataclass(frozen=True)
class CollidingKey:
    """A key of sys.modules with the hash of the module's full name, armed at
    a step; answers, in turn: None compares unequal, quietly; an exception
    raises."""

    armed_at: Step
    answers: tuple[BaseException | None, ...]


@dataclass(frozen=True)
class NamespaceKey:
    """A key of the new module's namespace with the hash of text, put there
    as the module is made (ahead of text, where text is there already), armed
    at a step: a store or lookup of text then meets its answers."""

    text: str
    answers: tuple[BaseException | None, ...]
    armed_at: Step = Step.START


@dataclass(frozen=True)
class SpecReads:
    """A spec whose reads by the module are answered from answers (None: as
    the real spec; an attribute absent from them is missing; an exception
    raises), read number fail_read (counted from the module's first read when
    from_module_start; the importer reads first when by_importer) raising
    fail_kind."""

    answers: dict[str, Any] | None = None
    fail_read: int | None = None
    fail_kind: type[BaseException] = RuntimeError
    from_module_start: bool = False
    by_importer: bool = False


@dataclass(frozen=True)
class Watcher:
    """A function watcher that runs once, as the frame of the module's
    traceback entry is made, while the statement's exception is set aside:
    it gives that exception a foreign traceback (allocation None), or fails
    allocation number allocation+1 after it returns."""

    allocation: int | None = None


class Entry(enum.Enum):
    """What sys.modules holds under the module's full name: nothing, an
    object or a module put there before, or an object put there as the taken
    name is looked up."""

    NOTHING = "nothing"
    OBJECT_BEFORE = "object"
    MODULE_BEFORE = "module"
    REPLACED_AT_STATEMENT = "replaced"


# ---- the environment ------------------------------------------------------


@dataclass(frozen=True)
class Environment:
    """The surroundings of one attempt; each field that keeps its default
    leaves that part of them as it is."""

    breakages: tuple[Breakage, ...] = ()
    # The package vlsir is None in sys.modules.
    package_none: bool = False
    zlib: ZlibState = ZlibState.INTACT
    dunder_import: ImportState = ImportState.INTACT
    # Dependencies taken out of sys.modules, provided by a finder instead.
    provided: tuple[str, ...] = ()
    # The lookup of the name that the first breakage takes away raises this
    # (the very object) instead of missing.
    statement_raises: BaseException | None = None
    colliding: CollidingKey | None = None
    namespace_key: NamespaceKey | None = None
    spec: SpecReads | None = None
    watcher: Watcher | None = None
    entry: Entry = Entry.NOTHING
    # The number of the allocation that fails after the first n (None: none).
    fail_allocation: int | None = None
    # The interpreter's -W options; without any, every warning is recorded.
    warning_options: tuple[str, ...] = ()
    # The real vlsir and vlsirtools instead of stand-ins.
    real_dependencies: bool = False
    # The library to load (empty: the installed one).
    library: str = ""
    # The name to load it under (empty: the full name).
    load_name: str = ""

    @property
    def interpreter_options(self) -> list[str]:
        return [option for value in self.warning_options for option in ("-W", value)]

    @contextlib.contextmanager
    def applied(self) -> Iterator[Surroundings]:
        """Breaks the surroundings as this value says, all but the allocation
        failure and the warning filters (which belong to the attempt itself),
        and restores them afterwards: the dependencies as they were before
        (stand-ins, made here unless real ones are asked for, stay in
        sys.modules), the import system, zlib and builtins."""
        surroundings = Surroundings(self, {} if self.real_dependencies else fakes())
        meta_path = list(sys.meta_path)
        try:
            self._break(surroundings)
            yield surroundings
        finally:
            surroundings.disarm()
            surroundings.restore()
            sys.meta_path[:] = meta_path

    def _break(self, surroundings: Surroundings) -> None:
        surroundings.spec = self._spec()
        for name in self.provided:
            surroundings.remove(name)
            names = STATEMENT_OF[name].names
            surroundings.find_first(ProvidingFinder(name, dict.fromkeys(names)))
            surroundings.dependencies.pop(name)
        for breakage in self.breakages:
            breakage.state.breaks(surroundings, breakage.dependency, breakage.name)
        if self.package_none:
            surroundings.put("vlsir", None)
        self.zlib.breaks(surroundings)
        if self.entry in (Entry.OBJECT_BEFORE, Entry.MODULE_BEFORE):
            held = object() if self.entry is Entry.OBJECT_BEFORE else types.ModuleType("held")
            surroundings.entry = held
            surroundings.put(MODULE, surroundings.entry)
        elif self.entry is Entry.REPLACED_AT_STATEMENT:
            replacement = surroundings.entry = object()

            def take_out() -> None:
                if sys.modules.get(MODULE) is replacement:
                    del sys.modules[MODULE]

            surroundings.on_restore(take_out)
        if self.colliding is not None:
            surroundings.key = Colliding(MODULE, [], armed=False)
            surroundings.put(surroundings.key, None)  # type: ignore[arg-type]
        if self.namespace_key is not None:
            answers = fresh(self.namespace_key.answers)
            surroundings.namespace_key = Colliding(self.namespace_key.text, answers, armed=False)
        if self._hooks_the_statement():
            taken = self.breakages[0]
            surroundings.set(
                surroundings.dependencies[taken.dependency],
                "__getattr__",
                self._statement_hook(surroundings, taken.name),
            )
        if self.watcher is not None:
            self._watch(surroundings)
        if self.dunder_import is not ImportState.INTACT:
            surroundings.set(builtins, "__import__", self.dunder_import.replacement)

    def _spec(self) -> Any:
        if self.spec is None:
            if self.library or self.load_name:
                return spec_for(self.library, self.load_name or MODULE)
            return importlib.util.find_spec(MODULE)
        reads = self.spec
        start = read_start()
        fail_at = None
        if reads.fail_read is not None:
            offset = read_start(reads.by_importer) if reads.from_module_start else 0
            fail_at = (reads.fail_read + offset, reads.fail_kind)
        return LoggingSpec(reads.answers, start, fail_at)

    def _hooks_the_statement(self) -> bool:
        armed = [key for key in (self.colliding, self.namespace_key) if key is not None]
        return (
            self.statement_raises is not None
            or self.entry is Entry.REPLACED_AT_STATEMENT
            or any(key.armed_at is Step.STATEMENT for key in armed)
        )

    def _statement_hook(self, surroundings: Surroundings, taken: str) -> Callable[[str], Any]:
        def serve(name: str) -> Any:
            if name == taken:
                surroundings.arm(Step.STATEMENT)
                if self.entry is Entry.REPLACED_AT_STATEMENT:
                    sys.modules[MODULE] = surroundings.entry  # type: ignore[assignment]
                if self.statement_raises is not None:
                    surroundings.held.append(self.statement_raises)
                    raise self.statement_raises
            raise AttributeError(name)

        return serve

    def _watch(self, surroundings: Surroundings) -> None:
        import _testcapi  # type: ignore[import-not-found]

        watcher = self.watcher
        assert watcher is not None
        taken = self.breakages[0].name
        try:
            raise RuntimeError("foreign")
        except RuntimeError as foreign_error:
            foreign = foreign_error.__traceback__

        cleared: list[bool] = []

        def clear() -> None:
            if not cleared:
                cleared.append(True)
                _testcapi.clear_func_watcher(watcher_id)

        def on_function(event, function, new_value):
            if event != _testcapi.PYFUNC_EVENT_CREATE or function.__code__.co_name != FUNCTION:
                return
            # Once: _testcapi calls a watcher even with an exception pending
            # (as the frame is released) and that call loses the exception.
            clear()
            held = surroundings.held
            if not held:
                held.extend(
                    o
                    for o in gc.get_objects()
                    if isinstance(o, ImportError) and str(o) == cannot_import(taken)
                )
            if watcher.allocation is None:
                held[0].__traceback__ = foreign
            else:
                _testcapi.set_nomemory(watcher.allocation, watcher.allocation + 1)

        watcher_id = _testcapi.add_func_watcher(on_function)
        surroundings.on_restore(clear)
