"""The surroundings while an environment is applied: every change made to
them recorded with its undoing, the colliding keys, and the steps at which
those are armed."""

from __future__ import annotations

import dataclasses
import enum
import importlib
import sys
import threading
import traceback
import types
import weakref
from collections.abc import Callable
from dataclasses import dataclass
from typing import TYPE_CHECKING, Any

from qmr_probe import BOUND_NAMES, MODULE

from scenarios.loading import execute, execute_into
from scenarios.standins import Dependencies

if TYPE_CHECKING:
    from scenarios.environment import Environment

_ABSENT = object()

# zlib's own decompress, kept by keep_decompress() before anything replaces
# it: this module imports nothing that loads zlib, since some scenarios start
# without.
_DECOMPRESS: list[Callable[..., bytes]] = []


def keep_decompress() -> None:
    """Keeps zlib's own decompress, the first time (zlib is imported then)."""
    if not _DECOMPRESS:
        import zlib

        _DECOMPRESS.append(zlib.decompress)


def real_decompress(data: Any) -> bytes:
    """zlib's own decompress, kept by keep_decompress()."""
    return _DECOMPRESS[0](data)


PROBE_ROUNDS = 20_000


def still_to_come() -> bool:
    """Whether an armed allocation failure is still pending."""
    try:
        for _ in range(PROBE_ROUNDS):
            bytearray(8)
    except MemoryError:
        return True
    return False


class Step(enum.Enum):
    """When a key is armed: from the start of the execution (its first
    comparison is then the registration's lookup), or as the name that a
    breakage takes away is looked up (its statement fails: the comparisons
    are then the clean-up's or the report's)."""

    START = "start"
    STATEMENT = "statement"


class Colliding:
    """A key with the hash of text. Once armed, its comparisons answer in
    turn from answers (see Answer; the last exception raised is kept in
    raised). Unarmed, past its answers, or while an inner import runs, it
    compares unequal. In a dictionary it makes chosen lookups or stores
    fail, and the next succeed."""

    def __init__(
        self,
        text: object,
        answers: list[Any],
        armed: bool = True,
        owner: Surroundings | None = None,
    ):
        self.text, self.answers, self.armed, self.owner = text, answers, armed, owner
        self.raised: BaseException | None = None

    def __hash__(self) -> int:
        return hash(self.text)

    def __eq__(self, other: object) -> bool:
        owner = self.owner
        if not self.armed or not self.answers or (owner is not None and owner.inner_depth):
            return NotImplemented
        answer = self.answers.pop(0)
        if owner is not None:
            self.armed = False
            try:
                answer = owner.before_answer(answer)
            finally:
                self.armed = True
        if isinstance(answer, Handling):
            try:
                self._note(answer.first)
                raise answer.first
            except BaseException:
                self._note(answer.then)
                raise answer.then  # noqa: B904 -- chained as code run here chains
        if isinstance(answer, Reraise):
            raise
        if answer is not None:
            self._note(answer)
            raise answer
        return NotImplemented

    def _note(self, error: BaseException) -> None:
        self.raised = error
        if self.owner is not None:
            self.owner.note(error)


@dataclass(frozen=True)
class ImportThen:
    """An answer that first imports name plainly (nested, keys quiet), then
    answers with then."""

    then: Any = None
    name: str = MODULE


@dataclass(frozen=True)
class LoadThen:
    """An answer that first loads the module by hand under its full name
    (nested, keys quiet), then answers with then."""

    then: Any = None


@dataclass(frozen=True)
class PutThen:
    """An answer that first puts a user's object where the failed module
    stands (its sys.modules entry under the full name, and the attribute of
    its package), then answers with then."""

    then: Any = None


@dataclass(frozen=True)
class StarveThen:
    """An answer that first makes the next allocation fail (the first that
    code after the comparison makes), then answers with then."""

    then: Any = None


@dataclass(frozen=True)
class Handling:
    """An answer raising then while handling first, as code of its own would
    (try: raise first / except: raise then)."""

    first: BaseException
    then: BaseException


@dataclass(frozen=True)
class Reraise:
    """An answer that is a bare raise."""


# A key's answer: None compares unequal, quietly; an exception raises; the
# others as their classes say.
Answer = BaseException | ImportThen | LoadThen | PutThen | StarveThen | Handling | Reraise | None


def fresh(answers: tuple[Any, ...]) -> list[Any]:
    """New exceptions like answers: one raised object is never raised again,
    so that it holds no traceback of an earlier round."""
    return [_fresh(a) for a in answers]


def _fresh(answer: Any) -> Any:
    if isinstance(answer, BaseException):
        return type(answer)(*answer.args)
    if isinstance(answer, Handling):
        return Handling(_fresh(answer.first), _fresh(answer.then))
    if isinstance(answer, (ImportThen, LoadThen, PutThen, StarveThen)):
        return dataclasses.replace(answer, then=_fresh(answer.then))
    return answer


class UserObject:
    """An object of a user's, put where the module stands."""

    def __repr__(self) -> str:
        return "a user's object"


class Moment(enum.Enum):
    """When code of the surroundings runs inside the load: as the module's
    texts are decompressed, from the finaliser of the decompressed texts as
    the module lets go of them, as zlib is imported by the module (zlib
    then out of sys.modules), as the failing statement runs, before it
    raises, or as the last statement's module executes (taken out of
    sys.modules, served by a finder). The twin, which has no texts, passes
    the first two as its execution starts."""

    DECOMPRESS = "decompress"
    FINALISER = "finaliser"
    ZLIB_IMPORT = "zlib-import"
    STATEMENT = "statement"
    DEPENDENCY = "dependency"


class Finalised(bytes):
    """The decompressed texts, whose finaliser runs when_released."""

    when_released: Any = None

    def __del__(self) -> None:
        if self.when_released is not None:
            self.when_released()


# What an inner import reports when it is handed the module being executed.
EXECUTING = "the module being executed"


class Surroundings:
    """The surroundings while an environment is applied: what the scenario
    runs with, and what was changed, to put back."""

    def __init__(self, environment: Environment, dependencies: Dependencies):
        from scenarios.environment import Load

        self.environment = environment
        self.by_hand = environment.load is Load.BY_HAND
        # Imported beforehand: the load may meet a refusing __import__.
        self.testcapi: Any = None
        if environment.fail_allocation is not None or environment.fail_in_clean_up is not None:
            import _testcapi  # type: ignore[import-not-found]

            self.testcapi = _testcapi
        self.dependencies = dependencies
        self.spec: Any = None
        # The colliding keys, each with its value.
        self.keys: list[tuple[Any, Colliding]] = []
        # What stands under the module's name before or meanwhile.
        self.entry: object = None
        # The statement's exception, as the watcher or the raising lookup saw it.
        self.held: list[BaseException] = []
        # What the surroundings raised, in order, outside inner imports.
        self.raised: list[BaseException] = []
        # The module being executed, once code of the surroundings ran in it.
        self.executing: Any = None
        # The spec that hands back the recorded module (made before anything
        # is armed: finding it looks sys.modules up).
        self.record_spec: Any = None
        # The inner import: how deep, what it got, the thread it runs in.
        self.inner_depth = 0
        self.inner_got: str | None = None
        self.inner_thread: Any = None
        self.loaded_by_hand: str | None = None
        # What the module had bound, and whether it was registered, as the
        # inner import began.
        self.bound_before_inner: tuple[str, ...] | None = None
        self.registered_before_inner: bool | None = None
        # The interpreter's own module dict, when sys.modules is rebound.
        self.interpreter_modules: dict[str, Any] = sys.modules
        self.user_object: object = None
        # The package of its own put in place (Package.DROPPING_GETATTR).
        self.own_package: weakref.ref[types.ModuleType] | None = None
        self.import_context: BaseException | None = None
        # An allocation failure armed as the statement failed, and whether it
        # came before the load was over.
        self.allocation_armed = False
        # The allocation failure of the whole load (fail_allocation).
        self.allocation_armed_at_start = False
        self.allocation_failed: bool | None = None
        self.executed_in_thread = False
        self.frames_to_spare: int | None = None
        self.limit_before = 0
        self.handed = threading.Event()
        self.load_over = threading.Event()
        # Seen whole (Environment.applied(whole=True)): only then does it keep
        # what it raised and the module being executed.
        self.whole = False
        self._prepared: weakref.ref[types.ModuleType] | None = None
        self._undo: list[Callable[[], None]] = []

    @property
    def key(self) -> Colliding | None:
        """The first key of sys.modules colliding with the full name."""
        return self._first("modules")

    @property
    def namespace_key(self) -> Colliding | None:
        return self._first("namespace")

    def _first(self, table: str) -> Colliding | None:
        return next((c for k, c in self.keys if k.table.value == table), None)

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

    def limit_frames(self, to_spare: int) -> None:
        """The load gets to_spare Python frames below the recursion limit
        (counted from the load's own frame)."""
        old = sys.getrecursionlimit()
        self.frames_to_spare = to_spare
        self._undo.append(lambda: sys.setrecursionlimit(old))

    def find_first(self, finder: object) -> None:
        sys.meta_path.insert(0, finder)  # type: ignore[arg-type]
        self._undo.append(lambda: sys.meta_path.remove(finder))  # type: ignore[arg-type]

    def put_ahead(self, table: dict[Any, Any], key: Any) -> None:
        """table[key] = None, ahead of the entry it collides with: a lookup
        of that name meets it first."""
        entry = table.pop(key.text, _ABSENT)
        table[key] = None
        if entry is not _ABSENT:
            table[key.text] = entry
        self._undo.append(lambda: table.pop(key, None))

    def raising(self, like: BaseException) -> BaseException:
        """An exception like like, as a dependency of the environment raises
        it on import, with the context the environment gives it (the same
        objects every time)."""
        from scenarios.environment import Context

        error = type(like)(*like.args)
        if self.import_context is None:
            context = self.environment.import_context
            if context is Context.ONE:
                self.import_context = ValueError("earlier")
            elif context is Context.CYCLE:
                first, second = ValueError("first of a cycle"), ValueError("second of a cycle")
                first.__context__, second.__context__ = second, first
                self.import_context = first
        error.__context__ = self.import_context
        return error

    def on_restore(self, undo: Callable[[], None]) -> None:
        """Has restore() run undo, in its turn."""
        self._undo.append(undo)

    def restore(self) -> None:
        while self._undo:
            self._undo.pop()()

    # ---- the attempt ----------------------------------------------------

    def arm(self, step: Step) -> None:
        for key, colliding in self.keys:
            if key.armed_at is step:
                colliding.answers[:] = fresh(key.answers)
                colliding.armed = True

    def disarm(self) -> None:
        for _, colliding in self.keys:
            colliding.armed = False

    def prepare(self, module: types.ModuleType) -> None:
        """Run between the creation and the execution of the module, or as
        its execution starts: the namespace's keys put in, the keys of the
        start armed."""
        if self._prepared is not None and self._prepared() is module:
            return
        self._prepared = weakref.ref(module)
        if self.whole:
            self.executing = module
        namespace: dict[Any, Any] = vars(module)
        for key, colliding in self.keys:
            if key.table.value == "namespace":
                value = namespace.pop(colliding.text, _ABSENT)
                namespace[colliding] = None
                if value is not _ABSENT:
                    namespace[colliding.text] = value
        self.arm(Step.START)

    # ---- code run inside the load ----------------------------------------

    def note(self, error: BaseException) -> BaseException:
        """Records error as raised by the surroundings (outside inner imports)."""
        if self.whole and not self.inner_depth:
            self.raised.append(error)
        return error

    def raise_inside(self, error: BaseException) -> BaseException:
        """error, noted, to be raised by code of the surroundings inside the
        load: the module being executed is found first, so that the attempt
        sees what holds it however the load ends."""
        self.find_executing()
        return self.note(error)

    def find_executing(self) -> Any:
        if self.executing is None and self.record_spec is not None:
            import _imp

            # The create step hands back the recorded module, changing nothing.
            self.executing = _imp.create_dynamic(self.record_spec)
        return self.executing

    def at(self, moment: Moment) -> None:
        """Runs what the environment runs at moment: the inner import."""
        if moment is not Moment.STATEMENT:
            self.prepare(self.find_executing())
        inner = self.environment.inner
        if (
            inner is not None
            and inner.at is moment
            and self.inner_got is None
            and not self.inner_depth
        ):
            executing = self.find_executing()
            self.bound_before_inner = tuple(
                name for name in BOUND_NAMES if executing is not None and name in vars(executing)
            )
            self.registered_before_inner = self.interpreter_modules.get(MODULE) is executing
            if inner.by_hand:
                self.load_by_hand()
                self.inner_got = self.loaded_by_hand
            else:
                self.import_inner(inner.name, inner.thread, inner.finishes_after_the_load)

    def describe(self, got: object) -> str:
        if got is not None and got is self.executing:
            return EXECUTING
        if isinstance(got, BaseException):
            return f"{type(got).__name__}: {got}"
        return repr(got)

    def import_inner(self, name: str, thread: bool = False, later: bool = False) -> None:
        """A plain import of name: nested, or from another thread, which the
        load waits for (later: which is handed the module and finishes once
        the load is over)."""
        import importlib
        import threading

        got: list[object] = []

        def run() -> None:
            try:
                got.append(importlib.import_module(name))
            except BaseException as error:  # reported
                got.append(error)
            finally:
                self.handed.set()

        self.inner_depth += 1
        try:
            if thread:
                worker = threading.Thread(target=run)
                worker.start()
                if later:
                    self.inner_thread = (worker, got)
                    self.inner_got = "later"
                    # The twin's thread waits for the lock of the dependency
                    # that this thread is importing: no longer than this.
                    self.handed.wait(2)
                    return
                worker.join()
            else:
                run()
        finally:
            self.inner_depth -= 1
        self.inner_got = self.describe(got[0])

    def finish_inner(self) -> None:
        """The inner thread that finishes after the load: let go, joined."""
        if self.inner_thread is not None:
            worker, got = self.inner_thread
            self.load_over.set()
            worker.join()
            self.inner_got = self.describe(got[0])
            self.inner_thread = None

    def load_by_hand(self) -> None:
        """A load by hand of the full name, nested: what it got."""
        spec = self.record_spec
        self.inner_depth += 1
        try:
            module, error = execute(spec)
        finally:
            self.inner_depth -= 1
        self.loaded_by_hand = self.describe(error if error is not None else module)

    def before_answer(self, answer: Any) -> Any:
        """Runs what a key's answer runs first; the answer left to give."""
        if isinstance(answer, ImportThen):
            self.import_inner(answer.name)
            return answer.then
        if isinstance(answer, LoadThen):
            self.load_by_hand()
            return answer.then
        if isinstance(answer, PutThen):
            self.put_user_object()
            return answer.then
        if isinstance(answer, StarveThen):
            import _testcapi  # type: ignore[import-not-found]

            self.testcapi, self.allocation_armed = _testcapi, True
            _testcapi.set_nomemory(0, 1)
            return answer.then
        return answer

    def put_user_object(self) -> None:
        """A user's object where the failed module stands: its entry under
        the full name, and the attribute of its package."""
        self.user_object = user = UserObject()
        package = sys.modules.get(MODULE.rpartition(".")[0])
        if sys.modules.get(MODULE) is self.executing:
            sys.modules[MODULE] = user  # type: ignore[assignment]
        if package is not None and vars(package).get("qmr_vlsir") is self.executing:
            vars(package)["qmr_vlsir"] = user

    def at_statement(self) -> None:
        """Run as the failing statement runs, before it raises (not inside an
        inner import)."""
        if self.inner_depth:
            return
        self.find_executing()
        self.at(Moment.STATEMENT)
        self.arm(Step.STATEMENT)
        environment = self.environment
        executing = self.executing
        for name in environment.stores:
            self.put(name, executing)  # type: ignore[arg-type]
        change = environment.entry_change
        if change is not None:
            if change.replaced:
                self.user_object = UserObject()
                sys.modules[change.name] = self.user_object  # type: ignore[assignment]
            else:
                sys.modules.pop(change.name, None)
        if environment.fail_in_clean_up is not None:
            import _testcapi  # type: ignore[import-not-found]

            start = environment.fail_in_clean_up
            self.allocation_armed = True
            _testcapi.set_nomemory(start, start + 1)

    def load(self) -> tuple[Any, BaseException | None]:
        """The load that the environment asks for (by hand from the spec, or
        a plain import of the load name): the module (the one being executed,
        where the surroundings saw it) and the error; the keys disarmed, the
        allocation failure taken back and an inner thread joined once it is
        over."""
        # No import statement runs here: the load may meet a refusing
        # __import__.
        environment = self.environment
        module: Any = None
        error: BaseException | None = None
        # Made before an allocation can fail: the load by hand fills it and
        # allocates nothing of its own.
        into: list[Any] = [None, None]
        if self.frames_to_spare is not None:
            self.limit_before = sys.getrecursionlimit()
            depth = len(traceback.extract_stack())
            sys.setrecursionlimit(depth + self.frames_to_spare)
        if environment.fail_allocation is not None:
            start = environment.fail_allocation
            self.allocation_armed_at_start = True
            self.testcapi.set_nomemory(start, start + 1)
        try:
            if self.by_hand:
                execute_into(into, self.spec, self.prepare)
            else:
                try:
                    module = importlib.import_module(environment.load_name or MODULE)
                except BaseException as caught:  # reported
                    error = caught
        finally:
            if self.allocation_armed or self.allocation_armed_at_start:
                if self.allocation_armed:
                    self.allocation_failed = not still_to_come()
                self.testcapi.remove_mem_hooks()
            self.disarm()
            if self.frames_to_spare is not None:
                sys.setrecursionlimit(self.limit_before)
            self.finish_inner()
        if self.by_hand:
            module, error = into
        return (self.executing if module is None else module), error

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
