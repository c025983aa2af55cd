"""The surroundings while an environment is applied: every change made to
them recorded with its undoing, the colliding keys, and the steps at which
those are armed."""

from __future__ import annotations

import enum
import sys
import types
from collections.abc import Callable
from typing import TYPE_CHECKING, Any

from scenarios.loading import execute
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

    def on_restore(self, undo: Callable[[], None]) -> None:
        """Has restore() run undo, in its turn."""
        self._undo.append(undo)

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
