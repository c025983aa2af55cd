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
from dataclasses import dataclass, field
from typing import Any

from qmr_probe import (
    CIRCUIT,
    FUNCTION,
    MODULE,
    STATEMENT_OF,
    TEXT_SIZE,
    ZLIB_MESSAGE,
    Statement,
    cannot_import,
    failed,
    halted,
    names_before,
)

from scenarios.loading import LoggingSpec, execute, read_start, spec_for
from scenarios.record import Outcome
from scenarios.standins import (
    Dependencies,
    Hostile,
    ProvidingFinder,
    RaisingFinder,
    fakes,
    raise_for_public_names,
    raise_runtime_error,
)

# zlib's own decompress, kept as the first breaking of zlib finds it: this
# module imports nothing that loads zlib, since some scenarios start without.
_REAL_DECOMPRESS: list[Callable[..., bytes]] = []


def REAL_DECOMPRESS(data: Any) -> bytes:
    return _REAL_DECOMPRESS[0](data)


REAL_IMPORT = builtins.__import__
_ABSENT = object()


class Step(enum.Enum):
    """When a key is armed: from the start of the execution (its first
    comparison is then the registration's lookup), or as the name that a
    breakage takes away is looked up (its statement fails: the comparisons
    are then the clean-up's or the report's)."""

    START = "start"
    STATEMENT = "statement"


class Colliding:
    """A key with the hash of text. Once armed, its comparisons answer in
    turn from answers: None compares unequal, quietly; an exception raises
    (the last one raised is kept in raised). Unarmed, or past its answers,
    it compares unequal. In a dictionary it makes chosen lookups or stores
    fail, and the next succeed."""

    def __init__(self, text: str, answers: list[BaseException | None], armed: bool = True):
        self.text, self.answers, self.armed = text, answers, armed
        self.raised: BaseException | None = None

    def __hash__(self) -> int:
        return hash(self.text)

    def __eq__(self, other: object) -> bool:
        if self.armed and self.answers:
            answer = self.answers.pop(0)
            if answer is not None:
                self.raised = answer
                raise answer
        return NotImplemented


def fresh(answers: tuple[BaseException | None, ...]) -> list[BaseException | None]:
    """New exceptions like answers: one raised object is never raised again,
    so that it holds no traceback of an earlier round."""
    return [None if a is None else type(a)(*a.args) for a in answers]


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


class Surroundings:
    """The surroundings while an environment is applied: what the scenario
    runs with, and what was changed, to put back."""

    def __init__(self, environment: Environment, dependencies: Dependencies):
        self.environment = environment
        self.dependencies = dependencies
        self.spec: Any = None
        # The colliding keys, of sys.modules and of the module's namespace.
        self.key: Colliding | None = None
        self.namespace_key: Colliding | None = None
        # What stands under the module's name before or meanwhile.
        self.entry: object = None
        # The statement's exception, as the watcher or the raising lookup saw it.
        self.held: list[BaseException] = []
        self._undo: list[Callable[[], None]] = []

    # ---- changes, each recorded with its undoing -------------------------

    def put(self, name: str, value: object) -> None:
        """sys.modules[name] = value."""
        old = sys.modules.get(name, _ABSENT)
        sys.modules[name] = value  # type: ignore[assignment]
        self._undo.append(lambda: self._put_back(name, old))

    def remove(self, name: str) -> None:
        old = sys.modules.pop(name, _ABSENT)
        self._undo.append(lambda: self._put_back(name, old))

    @staticmethod
    def _put_back(name: str, old: object) -> None:
        if old is _ABSENT:
            sys.modules.pop(name, None)
        else:
            sys.modules[name] = old  # type: ignore[assignment]

    def set(self, owner: object, attribute: str, value: object) -> None:
        """owner.attribute = value, in owner's own namespace."""
        namespace = vars(owner)
        old = namespace.get(attribute, _ABSENT)
        namespace[attribute] = value
        self._undo.append(lambda: self._set_back(namespace, attribute, old))

    def delete(self, owner: object, attribute: str) -> None:
        namespace = vars(owner)
        old = namespace.pop(attribute)
        self._undo.append(lambda: self._set_back(namespace, attribute, old))

    @staticmethod
    def _set_back(namespace: dict, attribute: str, old: object) -> None:
        if old is _ABSENT:
            namespace.pop(attribute, None)
        else:
            namespace[attribute] = old

    def find_first(self, finder: object) -> None:
        sys.meta_path.insert(0, finder)  # type: ignore[arg-type]
        self._undo.append(lambda: sys.meta_path.remove(finder))  # type: ignore[arg-type]

    def restore(self) -> None:
        while self._undo:
            self._undo.pop()()

    # ---- the attempt ----------------------------------------------------

    def arm(self, step: Step) -> None:
        environment = self.environment
        if environment.colliding is not None and environment.colliding.armed_at is step:
            assert self.key is not None
            self.key.answers[:] = fresh(environment.colliding.answers)
            self.key.armed = True
        if environment.namespace_key is not None and environment.namespace_key.armed_at is step:
            assert self.namespace_key is not None
            self.namespace_key.armed = True

    def disarm(self) -> None:
        for key in (self.key, self.namespace_key):
            if key is not None:
                key.armed = False

    def prepare(self, module: types.ModuleType) -> None:
        """Run between the creation and the execution of the module."""
        if self.namespace_key is not None:
            namespace = vars(module)
            text = self.namespace_key.text
            value = namespace.pop(text, _ABSENT)
            namespace[self.namespace_key] = None  # type: ignore[index]
            if value is not _ABSENT:
                namespace[text] = value
        self.arm(Step.START)

    def execute(self) -> tuple[Any, BaseException | None]:
        """One creation and execution from the environment's spec, with the
        keys disarmed once it is over."""
        try:
            return execute(self.spec, self.prepare)
        finally:
            self.disarm()
            if self.environment.watcher is not None:
                import _testcapi  # type: ignore[import-not-found]

                _testcapi.remove_mem_hooks()


# ---- the states of a dependency -------------------------------------------


def _leave(surroundings: Surroundings, module: str, name: str) -> None:
    pass


def _take(surroundings: Surroundings, module: str, name: str) -> None:
    surroundings.delete(surroundings.dependencies[module], name)


def _take_and(*then: Callable[[Surroundings, str, str, types.ModuleType], None]):
    """Takes the name away, then breaks the stand-in further in each way of
    then, in turn."""

    def breaks(surroundings: Surroundings, module: str, name: str) -> None:
        _take(surroundings, module, name)
        for step in then:
            step(surroundings, module, name, surroundings.dependencies[module])

    return breaks


def _no_name(s: Surroundings, module: str, name: str, fake: types.ModuleType) -> None:
    s.delete(fake, "__name__")


def _renamed(s: Surroundings, module: str, name: str, fake: types.ModuleType) -> None:
    s.set(fake, "__name__", "renamed")
    s.put(f"renamed.{name}", f"{name} by its own name")


def _submodule(s: Surroundings, module: str, name: str, fake: types.ModuleType) -> None:
    s.put(f"{module}.{name}", f"{name}, the submodule")


def _other_submodule(s: Surroundings, module: str, name: str, fake: types.ModuleType) -> None:
    s.put(f"{module}.{name}", object())


def _name_not_text(s: Surroundings, module: str, name: str, fake: types.ModuleType) -> None:
    s.set(fake, "__name__", 42)
    s.put(f"42.{name}", f"{name} under a name that is no text")


def _getattr_raises(s: Surroundings, module: str, name: str, fake: types.ModuleType) -> None:
    s.set(fake, "__getattr__", raise_for_public_names)


def _getattr_raises_for_all(
    s: Surroundings, module: str, name: str, fake: types.ModuleType
) -> None:
    s.set(fake, "__getattr__", raise_runtime_error)


def _none(surroundings: Surroundings, module: str, name: str) -> None:
    surroundings.put(module, None)


def _non_module(surroundings: Surroundings, module: str, name: str) -> None:
    surroundings.put(module, Hostile())


def _raises_on_import(surroundings: Surroundings, module: str, name: str) -> None:
    surroundings.remove(module)
    surroundings.find_first(RaisingFinder(module))


def _name_deleted(surroundings: Surroundings, module: str, name: str) -> None:
    surroundings.delete(surroundings.dependencies[module], "__name__")


def _before(statement: Statement) -> list[str]:
    return names_before(statement.names[0])


def _missing(statement: Statement, name: str) -> Outcome | None:
    return failed("ImportError", cannot_import(name), statement.line, names_before(name))


def _succeeds(statement: Statement, name: str) -> Outcome | None:
    return None


class DependencyState(enum.Enum):
    """A state a dependency (a module the statements import) can be in: how
    it is broken (given the name it takes away, where it takes one) and the
    failing statement's outcome with what it bound by then, or None for
    success. One member is one state everywhere."""

    def __new__(cls, word: str, breaks: Callable, outcome: Callable, takes_name: bool = True):
        member = object.__new__(cls)
        member._value_ = word
        member.breaks = breaks  # type: ignore[attr-defined]
        member.outcome_of = outcome  # type: ignore[attr-defined]
        member.takes_name = takes_name  # type: ignore[attr-defined]
        return member

    breaks: Callable[[Surroundings, str, str], None]
    outcome_of: Callable[[Statement, str], Outcome | None]
    takes_name: bool

    INTACT = "intact", _leave, _succeeds
    NONE = (
        "none",
        _none,
        lambda s, n: failed("ModuleNotFoundError", halted(s.module), s.line, _before(s)),
        False,
    )
    RAISES_ON_IMPORT = (
        "raises-on-import",
        _raises_on_import,
        lambda s, n: failed("RuntimeError", f"{s.module} is broken", s.line, _before(s)),
        False,
    )
    # The import system asks the stand-in for __path__ (a name is missing on
    # it as far as it can tell) and that lookup's error comes through.
    NON_MODULE = (
        "non-module",
        _non_module,
        lambda s, n: failed("RuntimeError", "hostile __path__", s.line, _before(s)),
        False,
    )
    MISSING_NAME = "missing-name", _take, _missing
    # Fails for public names only: the import system's dunder lookups see a
    # plain miss, so the missing name is what is reported.
    GETATTR_RAISES = "getattr-raises", _take_and(_getattr_raises), _missing
    # Fails for every name: the import system's lookup of __path__ too.
    GETATTR_RAISES_FOR_ALL = (
        "getattr-raises-for-all",
        _take_and(_getattr_raises_for_all),
        lambda s, n: failed("RuntimeError", "no __path__", s.line, _before(s)),
    )
    NAME_DELETED = "name-deleted", _name_deleted, _succeeds, False
    NAME_DELETED_NO_SUBMODULE = "name-deleted-no-submodule", _take_and(_no_name), _missing
    # Without __name__ the submodule is never looked for.
    NAME_DELETED_SUBMODULE_PRESENT = (
        "name-deleted-submodule-present",
        _take_and(_no_name, _other_submodule),
        _missing,
    )
    # A name that is no attribute comes from the loaded submodule of that
    # name, looked up by the module's own __name__.
    SUBMODULE_PRESENT = "submodule-present", _take_and(_submodule), _succeeds
    RENAMED_SUBMODULE_PRESENT = "renamed-submodule-present", _take_and(_renamed), _succeeds
    # A lookup that raises is no miss: no fallback then.
    GETATTR_RAISES_SUBMODULE_PRESENT = (
        "getattr-raises-submodule-present",
        _take_and(_submodule, _getattr_raises),
        _missing,
    )
    # A __name__ that is no text names no submodule, not even one registered
    # under its str form.
    NAME_NOT_TEXT_SUBMODULE_PRESENT = (
        "name-not-text-submodule-present",
        _take_and(_name_not_text),
        _missing,
    )


@dataclass(frozen=True)
class Breakage:
    """One dependency in one state; name is the one of its names that the
    state takes away, where it takes one."""

    dependency: str
    state: DependencyState
    name: str = ""

    @property
    def outcome(self) -> Outcome | None:
        """The outcome of the failing statement, or None for success."""
        return self.state.outcome_of(STATEMENT_OF[self.dependency], self.name)


# The first statement's last name taken away: its statement fails, the
# bindings before it made.
TAKEN_SIGNAL = Breakage(CIRCUIT.module, DependencyState.MISSING_NAME, "Signal")


# ---- the states of zlib ---------------------------------------------------
# zlib in sys.modules is anyone's object: each replacement of it or of its
# decompress, and the outcome (None: success). The texts fail before any
# statement, so no entry and nothing bound.


def refuse(data: Any) -> bytes:
    raise ValueError("refused")


def scribble(data: Any) -> bytes:
    data[0] = 0
    raise AssertionError("wrote into the stream")


class Bytes(bytes):
    pass


def damaged(data: Any) -> bytes:
    return REAL_DECOMPRESS(b"damaged")


def as_str(data: Any) -> str:
    return REAL_DECOMPRESS(data).decode()


def as_bytearray(data: Any) -> bytearray:
    return bytearray(REAL_DECOMPRESS(data))


def more(data: Any) -> bytes:
    return REAL_DECOMPRESS(data) + b"x" * 4096


def less(data: Any) -> bytes:
    return REAL_DECOMPRESS(data)[:-1]


def invalid_utf8(data: Any) -> bytes:
    return b"\xff" * len(REAL_DECOMPRESS(data))


def invalid_utf8_later(data: Any) -> bytes:
    texts = REAL_DECOMPRESS(data)
    return texts[:20] + b"\xff" + texts[21:]


def subclass(data: Any) -> bytes:
    return Bytes(REAL_DECOMPRESS(data))


def _decompress(replacement: Callable[[Any], object]) -> Callable[[Surroundings], None]:
    def breaks(surroundings: Surroundings) -> None:
        import zlib

        if not _REAL_DECOMPRESS:
            _REAL_DECOMPRESS.append(zlib.decompress)
        surroundings.set(zlib, "decompress", replacement)

    return breaks


def _zlib_failure(kind: str, message: str) -> Outcome:
    return failed(kind, message, bound=[])


class ZlibState(enum.Enum):
    """A state of zlib: how it is broken, and the outcome (None: success)."""

    def __new__(cls, word: str, breaks: Callable, outcome: Outcome | None):
        member = object.__new__(cls)
        member._value_ = word
        member.breaks = breaks  # type: ignore[attr-defined]
        member.outcome = outcome  # type: ignore[attr-defined]
        return member

    breaks: Callable[[Surroundings], None]
    outcome: Outcome | None

    INTACT = "intact", lambda s: None, None
    ABSENT = (
        "absent",
        lambda s: s.put("zlib", None),
        _zlib_failure("ImportError", ZLIB_MESSAGE),
    )
    WITHOUT_DECOMPRESS = (
        "without-decompress",
        lambda s: s.put("zlib", types.ModuleType("zlib")),
        _zlib_failure("ImportError", ZLIB_MESSAGE),
    )
    DECOMPRESS_RAISES = (
        "decompress-raises",
        _decompress(refuse),
        _zlib_failure("ValueError", "refused"),
    )
    DAMAGED_STREAM = (
        "decompress-fails-on-a-damaged-stream",
        _decompress(damaged),
        _zlib_failure("error", "Error -3 while decompressing data: incorrect header check"),
    )
    RETURNS_STR = (
        "decompress-returns-str",
        _decompress(as_str),
        _zlib_failure("TypeError", "zlib.decompress returned str, expected bytes"),
    )
    RETURNS_BYTEARRAY = (
        "decompress-returns-bytearray",
        _decompress(as_bytearray),
        _zlib_failure("TypeError", "zlib.decompress returned bytearray, expected bytes"),
    )
    RETURNS_MORE = (
        "decompress-returns-more",
        _decompress(more),
        _zlib_failure(
            "ValueError", f"zlib.decompress returned {TEXT_SIZE + 4096} bytes, expected {TEXT_SIZE}"
        ),
    )
    # The walk over the texts reads exactly that many bytes.
    RETURNS_LESS = (
        "decompress-returns-less",
        _decompress(less),
        _zlib_failure(
            "ValueError", f"zlib.decompress returned {TEXT_SIZE - 1} bytes, expected {TEXT_SIZE}"
        ),
    )
    RETURNS_INVALID_UTF8 = (
        "decompress-returns-invalid-utf8",
        _decompress(invalid_utf8),
        _zlib_failure(
            "UnicodeDecodeError",
            "'utf-8' codec can't decode byte 0xff in position 0: invalid start byte",
        ),
    )
    RETURNS_INVALID_UTF8_LATER = (
        "decompress-returns-invalid-utf8-in-a-later-text",
        _decompress(invalid_utf8_later),
        _zlib_failure(
            "UnicodeDecodeError",
            "'utf-8' codec can't decode byte 0xff in position 9: invalid start byte",
        ),
    )
    RETURNS_BYTES_SUBCLASS = "decompress-returns-bytes-subclass", _decompress(subclass), None
    # The stream is lent read-only: a decompress that writes into it fails.
    WRITES_ITS_INPUT = (
        "decompress-writes-its-input",
        _decompress(scribble),
        _zlib_failure("TypeError", "cannot modify read-only memory"),
    )


# ---- a replaced __import__ ------------------------------------------------


def refusing_import(*args: Any, **kwargs: Any) -> types.ModuleType:
    raise RuntimeError("no import")


def refusing_import_but_zlib(name: str, *args: Any, **kwargs: Any) -> types.ModuleType:
    if name != "zlib":
        raise RuntimeError("no import")
    return REAL_IMPORT(name, *args, **kwargs)


class ImportState(enum.Enum):
    """builtins.__import__: as it is, refusing every call, or all but
    zlib's."""

    def __new__(cls, word: str, replacement: Callable[..., types.ModuleType]):
        member = object.__new__(cls)
        member._value_ = word
        member.replacement = replacement  # type: ignore[attr-defined]
        return member

    replacement: Callable[..., types.ModuleType]

    INTACT = "intact", REAL_IMPORT
    REFUSES = "refuses", refusing_import
    REFUSES_BUT_ZLIB = "refuses-but-zlib", refusing_import_but_zlib


# ---- the environment ------------------------------------------------------


@dataclass(frozen=True)
class Environment:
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
    load_name: str = field(default="")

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
            surroundings.entry = object()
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

        def on_function(event, function, new_value):
            if event != _testcapi.PYFUNC_EVENT_CREATE or function.__code__.co_name != FUNCTION:
                return
            # Once: _testcapi calls a watcher even with an exception pending
            # (as the frame is released) and that call loses the exception.
            _testcapi.clear_func_watcher(watcher_id)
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
