"""Hostile surroundings of an import, as values: which dependency breaks and
how, the state of zlib, a replaced __import__, a colliding key of sys.modules
or of the module's namespace armed at a step, a spec that refuses a read, a
function watcher, what sys.modules holds under the module's name, and the
interpreter's warning options. A value crosses into the fresh interpreter
whole (pickled); Environment.applied() breaks the surroundings it describes
and restores what it broke."""

from __future__ import annotations

import builtins
import collections
import contextlib
import enum
import gc
import importlib.machinery
import importlib.util
import sys
import threading
import types
import weakref
from collections.abc import Callable, Hashable, Iterator
from dataclasses import dataclass
from typing import Any

from qmr_probe import (
    ALIAS,
    FIRST,
    FUNCTION,
    LAST,
    MODULE,
    STATEMENT_OF,
    TWIN_SOURCE,
    cannot_import,
)

from scenarios.loading import LoggingSpec, installed_path, read_start, spec_for
from scenarios.standins import ProvidingFinder, fake_module, fakes
from scenarios.states import Breakage, ImportState, ZlibState
from scenarios.surroundings import (
    Answer,
    Colliding,
    Finalised,
    Moment,
    Step,
    Surroundings,
    keep_decompress,
)


class Table(enum.Enum):
    """The dictionary a colliding key goes into, and the name it collides
    with: sys.modules (the full name), sys.modules (the other name, ALIAS),
    sys.modules (the module of the first
    statement), sys.modules (the package of the load name), the module's own
    namespace (the key's text: __name__, which making the traceback frame
    looks up, or a name it binds), or the namespace of quillmere.core
    (qmr_vlsir)."""

    MODULES = "modules"
    ALIAS = "alias"
    DEPENDENCY = "dependency"
    PACKAGE_ENTRY = "package-entry"
    NAMESPACE = "namespace"
    PACKAGE = "package"


@dataclass(frozen=True)
class Key:
    """A key with the hash of the name it collides with, put into its table
    ahead of that name's entry; armed at a step, its comparisons answer in
    turn (see Answer)."""

    table: Table
    answers: tuple[Answer, ...]
    armed_at: Step = Step.STATEMENT
    text: str = "__name__"


class Load(enum.Enum):
    """How the module is loaded: made from its spec and executed, as the
    importer does (by hand), or by a plain import statement."""

    BY_HAND = "by-hand"
    PLAIN = "plain"


@dataclass(frozen=True)
class Inner:
    """An import of name while the load executes, at a moment: nested in the
    same thread, or from another thread that the load waits for (later: one
    that is handed the module, then finishes only once the load is over);
    or, by_hand, a nested load by hand of the full name."""

    name: str = MODULE
    thread: bool = False
    at: Moment = Moment.STATEMENT
    finishes_after_the_load: bool = False
    # A load by hand from the module's spec instead of a plain import.
    by_hand: bool = False


@dataclass(frozen=True)
class EntryChange:
    """As the statement fails, the sys.modules entry of name is deleted, or
    replaced by a user's object (another thread, a mock.patch.dict block)."""

    name: str
    replaced: bool = False


class Package(enum.Enum):
    """The package of the load name: as it is, with a module-level
    __getattr__ that imports the submodule asked for (lazy submodules), one
    that raises, a class whose __delattr__ refuses, or a package of its own
    (the only strong reference to it its sys.modules entry) whose
    __getattr__ drops that entry."""

    PLAIN = "plain"
    LAZY_GETATTR = "lazy-getattr"
    RAISING_GETATTR = "raising-getattr"
    REFUSING_DELATTR = "refusing-delattr"
    DROPPING_GETATTR = "dropping-getattr"


class Rebinding(enum.Enum):
    """What sys.modules is rebound to for the load: nothing (the
    interpreter's own dict), a dict subclass, a plain copy, a UserDict."""

    NONE = "none"
    DICT_SUBCLASS = "dict-subclass"
    COPY = "copy"
    USER_DICT = "user-dict"


class Context(enum.Enum):
    """What the exception a dependency raises on import already carries as
    its context: nothing, an earlier exception, or a cycle of two (which
    does not pass through it)."""

    NONE = "none"
    ONE = "one"
    CYCLE = "cycle"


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
    # What a dependency that RAISES_ON_IMPORT raises (the very object), with
    # what it carries as its context.
    import_raises: BaseException | None = None
    import_context: Context = Context.NONE
    keys: tuple[Key, ...] = ()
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
    # The name to load it under (empty: the full name), and how.
    load_name: str = ""
    load: Load = Load.BY_HAND
    # The pure-Python twin of the module (its statements, run by importlib)
    # in its place, under the same names.
    twin: bool = False
    inner: Inner | None = None
    # As the statement fails: the executing module stored under these keys
    # of sys.modules, an entry changed, an allocation failing (the number
    # after it) until the load is over.
    stores: tuple[Hashable, ...] = ()
    entry_change: EntryChange | None = None
    fail_in_clean_up: int | None = None
    package: Package = Package.PLAIN
    modules: Rebinding = Rebinding.NONE
    # The load runs with this many Python frames to spare below the
    # recursion limit (None: the interpreter's limit).
    frames_to_spare: int | None = None

    @property
    def interpreter_options(self) -> list[str]:
        return [option for value in self.warning_options for option in ("-W", value)]

    @contextlib.contextmanager
    def applied(self, whole: bool = False) -> Iterator[Surroundings]:
        """Breaks the surroundings as this value says, all but the allocation
        failure and the warning filters (which belong to the attempt itself),
        and restores them afterwards: the dependencies as they were before
        (stand-ins, made here unless real ones are asked for, stay in
        sys.modules), the import system, zlib and builtins. whole: for an
        attempt that sees the whole invariant, the module (or its twin) is
        also served under the other name, and the surroundings find the
        module being executed wherever they run."""
        surroundings = Surroundings(self, {} if self.real_dependencies else fakes())
        meta_path = list(sys.meta_path)
        try:
            if whole:
                surroundings.whole = True
                surroundings.record_spec = None if self.twin else spec_for()
                self._serve(surroundings)
            self._break(surroundings)
            if whole:
                self._hook_moments(surroundings)
                self._rebind(surroundings)
            yield surroundings
        finally:
            surroundings.disarm()
            surroundings.restore()
            sys.meta_path[:] = meta_path

    def _break(self, surroundings: Surroundings) -> None:
        surroundings.spec = self._spec(surroundings)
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
        for key in self.keys:
            self._place(surroundings, key)
        if self.inner is not None and self.inner.finishes_after_the_load:
            pausing: Any = PausingKey(surroundings, self.inner.name)
            surroundings.put_ahead(sys.modules, pausing)
        if self.package is not Package.PLAIN:
            self._break_package(surroundings)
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
        if self.frames_to_spare is not None:
            surroundings.limit_frames(self.frames_to_spare)

    def _place(self, surroundings: Surroundings, key: Key) -> None:
        """Puts key into its table, ahead of the name it collides with."""
        if key.table is Table.NAMESPACE:
            # Put into the namespace as the module is made.
            colliding = Colliding(key.text, [], armed=False, owner=surroundings)
        else:
            table: dict[Any, Any] = sys.modules
            text = {
                Table.MODULES: MODULE,
                Table.ALIAS: ALIAS,
                Table.DEPENDENCY: FIRST.module,
                Table.PACKAGE_ENTRY: self.package_name,
                Table.PACKAGE: CHILD,
            }[key.table]
            if key.table is Table.PACKAGE:
                table = vars(importlib.import_module(PACKAGE))
            colliding = Colliding(text, [], armed=False, owner=surroundings)
            surroundings.put_ahead(table, colliding)
        surroundings.keys.append((key, colliding))

    @property
    def package_name(self) -> str:
        """The package of the name the module is loaded under."""
        return (self.load_name or MODULE).rpartition(".")[0]

    def _serve(self, surroundings: Surroundings) -> None:
        """The package of the other name, and a finder serving the module (or
        the twin) under both names."""
        surroundings.put(ALIAS_PACKAGE, fake_module(ALIAS_PACKAGE, __path__=[]))
        origin = installed_path()
        surroundings.find_first(ServingFinder(surroundings, origin))

    def _break_package(self, surroundings: Surroundings) -> None:
        name = self.package_name
        package = importlib.import_module(name)
        if self.package is Package.DROPPING_GETATTR:
            own = types.ModuleType(name)
            own.__path__ = list(package.__path__)

            def dropping(attribute: str) -> Any:
                if attribute.startswith("__"):
                    raise AttributeError(attribute)
                surroundings.note(RuntimeError("package getattr dropped its entry"))
                sys.modules.pop(name, None)
                raise AttributeError(attribute)

            own.__getattr__ = dropping  # type: ignore[method-assign]
            surroundings.put(name, own)
            surroundings.own_package = weakref.ref(own)
            return
        if self.package is Package.LAZY_GETATTR:

            def lazy(attribute: str) -> Any:
                if attribute.startswith("__"):
                    raise AttributeError(attribute)
                return importlib.import_module(f"{name}.{attribute}")

            surroundings.set(package, "__getattr__", lazy)
        elif self.package is Package.RAISING_GETATTR:

            def raising(attribute: str) -> Any:
                if attribute.startswith("__"):
                    raise AttributeError(attribute)
                raise surroundings.note(RuntimeError("package getattr"))

            surroundings.set(package, "__getattr__", raising)
        else:

            class RefusingPackage(types.ModuleType):
                def __delattr__(self, attribute: str) -> None:
                    raise surroundings.note(RuntimeError("package delattr"))

            old = type(package)
            package.__class__ = RefusingPackage
            surroundings.on_restore(lambda: setattr(package, "__class__", old))

    def _hook_moments(self, surroundings: Surroundings) -> None:
        """Code of the surroundings in the module's execution: as its texts
        are decompressed (where a plain import's namespace keys go in and
        the keys of the start are armed) and released, as it imports zlib."""
        inner = self.inner
        if inner is not None and inner.at is Moment.DEPENDENCY:
            name = LAST.module
            surroundings.remove(name)
            surroundings.dependencies.pop(name, None)
            surroundings.find_first(MomentFinder(surroundings, name, Moment.DEPENDENCY))
        if self.twin:
            return
        if inner is not None and inner.at is Moment.ZLIB_IMPORT:
            finder = MomentZlibFinder(surroundings)
            surroundings.remove("zlib")
            surroundings.find_first(finder)
            return
        if self.load is Load.BY_HAND and (
            inner is None or inner.at not in (Moment.DECOMPRESS, Moment.FINALISER)
        ):
            return
        import zlib

        keep_decompress()
        current = zlib.decompress

        def decompress(data: Any) -> bytes:
            surroundings.at(Moment.DECOMPRESS)
            texts = Finalised(current(data))
            texts.when_released = lambda: surroundings.at(Moment.FINALISER)
            return texts

        surroundings.set(zlib, "decompress", decompress)

    def _rebind(self, surroundings: Surroundings) -> None:
        if self.modules is Rebinding.NONE:
            return
        # A rebound sys.modules meets a process that has zlib: the
        # interpreter's import by name (PyImport_ImportModule, by which the
        # module reaches zlib) reads the module back from its own dict, so a
        # first import of zlib fails then, as the documentation of
        # sys.modules warns that replacing it may.
        if self.inner is None or self.inner.at is not Moment.ZLIB_IMPORT:
            importlib.import_module("zlib")
        original = sys.modules
        rebound: Any = {
            Rebinding.DICT_SUBCLASS: ModulesDict,
            Rebinding.COPY: dict,
            Rebinding.USER_DICT: collections.UserDict,
        }[self.modules](original)
        surroundings.interpreter_modules = original
        sys.modules = rebound
        surroundings.on_restore(lambda: setattr(sys, "modules", original))

    def _spec(self, surroundings: Surroundings) -> Any:
        if self.twin:
            name = self.load_name or MODULE
            return importlib.util.spec_from_loader(name, twin_loader(surroundings))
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
        return (self.breakages[0].state.takes_name if self.breakages else False) and (
            self.statement_raises is not None
            or self.entry is Entry.REPLACED_AT_STATEMENT
            or any(key.armed_at is Step.STATEMENT for key in self.keys)
            or self.inner is not None
            or bool(self.stores)
            or self.entry_change is not None
            or self.fail_in_clean_up is not None
        )

    def _statement_hook(self, surroundings: Surroundings, taken: str) -> Callable[[str], Any]:
        def serve(name: str) -> Any:
            if name == taken:
                surroundings.at_statement()
                if self.entry is Entry.REPLACED_AT_STATEMENT:
                    sys.modules[MODULE] = surroundings.entry  # type: ignore[assignment]
                if self.statement_raises is not None:
                    surroundings.held.append(self.statement_raises)
                    raise surroundings.note(self.statement_raises)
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


# ---- what serves the module, or its twin -----------------------------------

PACKAGE, CHILD = MODULE.rsplit(".", 1)
ALIAS_PACKAGE = ALIAS.rpartition(".")[0]


class ModulesDict(dict):
    """sys.modules rebound to a dict subclass."""


class ServedLoader(importlib.machinery.ExtensionFileLoader):
    """The extension's own loader; in an inner thread that finishes after
    the load, it waits, once it has executed the module it was handed, until
    the load is over."""

    def __init__(self, surroundings: Surroundings, name: str, path: str):
        super().__init__(name, path)
        self.surroundings = surroundings

    def exec_module(self, module: Any) -> None:
        # Handed the executing module, its execution returns at once; the
        # import system then takes its entry out and stores it again.
        super().exec_module(module)
        inner = self.surroundings.environment.inner
        if (
            inner is not None
            and inner.finishes_after_the_load
            and threading.current_thread() is not threading.main_thread()
        ):
            self.surroundings.executed_in_thread = True


class PausingKey:
    """A key of sys.modules with the hash of name: in the inner thread, once
    the module it was handed has executed, its second comparison (the store
    again, after the entry was taken out) lets the load go on and waits
    until the load is over."""

    def __init__(self, surroundings: Surroundings, name: str):
        self.surroundings, self.text, self.compared = surroundings, name, 0

    def __hash__(self) -> int:
        return hash(self.text)

    def __eq__(self, other: object) -> bool:
        surroundings = self.surroundings
        if (
            surroundings.executed_in_thread
            and threading.current_thread() is not threading.main_thread()
        ):
            self.compared += 1
            if self.compared == 2:
                surroundings.handed.set()
                surroundings.load_over.wait(10)
        return NotImplemented


class TwinLoader:
    """Executes the twin's source in the module: the moments of the texts
    pass as its execution starts."""

    def __init__(self, surroundings: Surroundings):
        self.surroundings = surroundings

    def create_module(self, spec: Any) -> None:
        return None

    def exec_module(self, module: types.ModuleType) -> None:
        surroundings = self.surroundings
        surroundings.prepare(module)
        surroundings.at(Moment.DECOMPRESS)
        surroundings.at(Moment.FINALISER)
        name = vars(module).get("__name__")
        exec(compile(TWIN_SOURCE, f"<twin of {name}>", "exec"), vars(module))


class ServingFinder:
    """Finds the module (or, in surroundings that ask for it, the twin) under
    its full name and the other; with no surroundings, as installed."""

    def __init__(self, surroundings: Surroundings | None, origin: str):
        self.surroundings, self.origin = surroundings, origin

    def find_spec(self, name: str, path: Any = None, target: Any = None) -> Any:
        surroundings = self.surroundings
        if name not in (MODULE, ALIAS):
            return None
        if surroundings is None:
            return spec_for(self.origin, name)
        if surroundings.environment.twin:
            return importlib.util.spec_from_loader(name, twin_loader(surroundings))
        loader = ServedLoader(surroundings, name, self.origin)
        return importlib.util.spec_from_file_location(name, self.origin, loader=loader)


class MomentFinder(ProvidingFinder):
    """Provides name (its names, fresh objects); executing it runs moment
    first."""

    def __init__(self, surroundings: Surroundings, name: str, moment: Moment):
        super().__init__(name, {n: object() for n in STATEMENT_OF[name].names})
        self.surroundings, self.moment = surroundings, moment

    def fill(self, module: Any) -> None:
        self.surroundings.at(self.moment)
        super().fill(module)


class MomentZlibFinder(ProvidingFinder):
    """Provides zlib; executing it runs the moment of zlib's import first."""

    def __init__(self, surroundings: Surroundings):
        import zlib

        super().__init__("zlib", {"decompress": zlib.decompress})
        self.surroundings = surroundings

    def fill(self, module: Any) -> None:
        self.surroundings.at(Moment.ZLIB_IMPORT)
        super().fill(module)


def twin_loader(surroundings: Surroundings) -> Any:
    """The twin's loader, by protocol."""
    return TwinLoader(surroundings)
