"""The states that a dependency, zlib and builtins.__import__ can be in: each
one member, which says how it breaks the surroundings and what the attempt
then comes to."""

from __future__ import annotations

import builtins
import enum
import types
from collections.abc import Callable
from dataclasses import dataclass
from typing import TYPE_CHECKING, Any

from qmr_probe import (
    CIRCUIT,
    STATEMENT_OF,
    TEXT_SIZE,
    ZLIB_MESSAGE,
    Statement,
    cannot_import,
    failed,
    halted,
    names_before,
)

from scenarios.record import Outcome
from scenarios.standins import Hostile, RaisingFinder, raise_for_public_names, raise_runtime_error
from scenarios.surroundings import keep_decompress, real_decompress

if TYPE_CHECKING:
    from scenarios.surroundings import Surroundings

REAL_IMPORT = builtins.__import__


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
    # Out of sys.modules, or the statement never asks the finder.
    surroundings.remove(module)
    raises = surroundings.environment.import_raises
    finder = RaisingFinder(module, None if raises is None else surroundings.raising(raises))

    def on_import() -> None:
        surroundings.at_statement()
        if raises is not None:
            # A new object each time: one raised again would grow its
            # traceback, keeping every earlier frame.
            finder.error = surroundings.note(surroundings.raising(raises))

    finder.on_import = on_import
    surroundings.find_first(finder)


def _name_deleted(surroundings: Surroundings, module: str, name: str) -> None:
    surroundings.delete(surroundings.dependencies[module], "__name__")


def _before(statement: Statement) -> list[str]:
    return names_before(statement.names[0])


def _missing(statement: Statement, name: str) -> Outcome | None:
    return failed("ImportError", cannot_import(name), statement.line, names_before(name))


def _succeeds(statement: Statement, name: str) -> Outcome | None:
    return None


class _ByName(enum.Enum):
    """Members that cross into a fresh interpreter by name: their values hold
    functions made here."""

    def __reduce_ex__(self, protocol: object) -> tuple[Any, ...]:
        return getattr, (type(self), self.name)


@dataclass(frozen=True)
class _Dependency:
    word: str
    breaks: Callable[[Surroundings, str, str], None]
    outcome_of: Callable[[Statement, str], Outcome | None]
    takes_name: bool = True


class DependencyState(_ByName):
    """A state a dependency (a module the statements import) can be in: how
    it is broken (given the name it takes away, where it takes one) and the
    failing statement's outcome with what it bound by then, or None for
    success. One member is one state everywhere."""

    @property
    def word(self) -> str:
        return self.value.word

    @property
    def breaks(self) -> Callable[[Surroundings, str, str], None]:
        return self.value.breaks

    @property
    def outcome_of(self) -> Callable[[Statement, str], Outcome | None]:
        return self.value.outcome_of

    @property
    def takes_name(self) -> bool:
        return self.value.takes_name

    INTACT = _Dependency("intact", _leave, _succeeds)
    NONE = _Dependency(
        "none",
        _none,
        lambda s, n: failed("ModuleNotFoundError", halted(s.module), s.line, _before(s)),
        False,
    )
    RAISES_ON_IMPORT = _Dependency(
        "raises-on-import",
        _raises_on_import,
        lambda s, n: failed("RuntimeError", f"{s.module} is broken", s.line, _before(s)),
        False,
    )
    # The import system asks the stand-in for __path__ (a name is missing on
    # it as far as it can tell) and that lookup's error comes through.
    NON_MODULE = _Dependency(
        "non-module",
        _non_module,
        lambda s, n: failed("RuntimeError", "hostile __path__", s.line, _before(s)),
        False,
    )
    MISSING_NAME = _Dependency("missing-name", _take, _missing)
    # Fails for public names only: the import system's dunder lookups see a
    # plain miss, so the missing name is what is reported.
    GETATTR_RAISES = _Dependency("getattr-raises", _take_and(_getattr_raises), _missing)
    # Fails for every name: the import system's lookup of __path__ too.
    GETATTR_RAISES_FOR_ALL = _Dependency(
        "getattr-raises-for-all",
        _take_and(_getattr_raises_for_all),
        lambda s, n: failed("RuntimeError", "no __path__", s.line, _before(s)),
    )
    NAME_DELETED = _Dependency("name-deleted", _name_deleted, _succeeds, False)
    NAME_DELETED_NO_SUBMODULE = _Dependency(
        "name-deleted-no-submodule", _take_and(_no_name), _missing
    )
    # Without __name__ the submodule is never looked for.
    NAME_DELETED_SUBMODULE_PRESENT = _Dependency(
        "name-deleted-submodule-present",
        _take_and(_no_name, _other_submodule),
        _missing,
    )
    # A name that is no attribute comes from the loaded submodule of that
    # name, looked up by the module's own __name__.
    SUBMODULE_PRESENT = _Dependency("submodule-present", _take_and(_submodule), _succeeds)
    RENAMED_SUBMODULE_PRESENT = _Dependency(
        "renamed-submodule-present", _take_and(_renamed), _succeeds
    )
    # A lookup that raises is no miss: no fallback then.
    GETATTR_RAISES_SUBMODULE_PRESENT = _Dependency(
        "getattr-raises-submodule-present",
        _take_and(_submodule, _getattr_raises),
        _missing,
    )
    # A __name__ that is no text names no submodule, not even one registered
    # under its str form.
    NAME_NOT_TEXT_SUBMODULE_PRESENT = _Dependency(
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
    return real_decompress(b"damaged")


def as_str(data: Any) -> str:
    return real_decompress(data).decode()


def as_bytearray(data: Any) -> bytearray:
    return bytearray(real_decompress(data))


def more(data: Any) -> bytes:
    return real_decompress(data) + b"x" * 4096


def less(data: Any) -> bytes:
    return real_decompress(data)[:-1]


def invalid_utf8(data: Any) -> bytes:
    return b"\xff" * len(real_decompress(data))


def invalid_utf8_later(data: Any) -> bytes:
    texts = real_decompress(data)
    return texts[:20] + b"\xff" + texts[21:]


def subclass(data: Any) -> bytes:
    return Bytes(real_decompress(data))


def _decompress(replacement: Callable[[Any], object]) -> Callable[[Surroundings], None]:
    def breaks(surroundings: Surroundings) -> None:
        import zlib

        keep_decompress()
        surroundings.set(zlib, "decompress", replacement)

    return breaks


def _zlib_failure(kind: str, message: str) -> Outcome:
    return failed(kind, message, bound=[])


@dataclass(frozen=True)
class _Zlib:
    word: str
    breaks: Callable[[Surroundings], None]
    outcome: Outcome | None


class ZlibState(_ByName):
    """A state of zlib: how it is broken, and the outcome (None: success)."""

    @property
    def word(self) -> str:
        return self.value.word

    @property
    def breaks(self) -> Callable[[Surroundings], None]:
        return self.value.breaks

    @property
    def outcome(self) -> Outcome | None:
        return self.value.outcome

    INTACT = _Zlib("intact", lambda s: None, None)
    ABSENT = _Zlib(
        "absent",
        lambda s: s.put("zlib", None),
        _zlib_failure("ImportError", ZLIB_MESSAGE),
    )
    WITHOUT_DECOMPRESS = _Zlib(
        "without-decompress",
        lambda s: s.put("zlib", types.ModuleType("zlib")),
        _zlib_failure("ImportError", ZLIB_MESSAGE),
    )
    DECOMPRESS_RAISES = _Zlib(
        "decompress-raises",
        _decompress(refuse),
        _zlib_failure("ValueError", "refused"),
    )
    DAMAGED_STREAM = _Zlib(
        "decompress-fails-on-a-damaged-stream",
        _decompress(damaged),
        _zlib_failure("error", "Error -3 while decompressing data: incorrect header check"),
    )
    RETURNS_STR = _Zlib(
        "decompress-returns-str",
        _decompress(as_str),
        _zlib_failure("TypeError", "zlib.decompress returned str, expected bytes"),
    )
    RETURNS_BYTEARRAY = _Zlib(
        "decompress-returns-bytearray",
        _decompress(as_bytearray),
        _zlib_failure("TypeError", "zlib.decompress returned bytearray, expected bytes"),
    )
    RETURNS_MORE = _Zlib(
        "decompress-returns-more",
        _decompress(more),
        _zlib_failure(
            "ValueError", f"zlib.decompress returned {TEXT_SIZE + 4096} bytes, expected {TEXT_SIZE}"
        ),
    )
    # The walk over the texts reads exactly that many bytes.
    RETURNS_LESS = _Zlib(
        "decompress-returns-less",
        _decompress(less),
        _zlib_failure(
            "ValueError", f"zlib.decompress returned {TEXT_SIZE - 1} bytes, expected {TEXT_SIZE}"
        ),
    )
    RETURNS_INVALID_UTF8 = _Zlib(
        "decompress-returns-invalid-utf8",
        _decompress(invalid_utf8),
        _zlib_failure(
            "UnicodeDecodeError",
            "'utf-8' codec can't decode byte 0xff in position 0: invalid start byte",
        ),
    )
    RETURNS_INVALID_UTF8_LATER = _Zlib(
        "decompress-returns-invalid-utf8-in-a-later-text",
        _decompress(invalid_utf8_later),
        _zlib_failure(
            "UnicodeDecodeError",
            "'utf-8' codec can't decode byte 0xff in position 9: invalid start byte",
        ),
    )
    RETURNS_BYTES_SUBCLASS = _Zlib("decompress-returns-bytes-subclass", _decompress(subclass), None)
    # The stream is lent read-only: a decompress that writes into it fails.
    WRITES_ITS_INPUT = _Zlib(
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


@dataclass(frozen=True)
class _Import:
    word: str
    replacement: Callable[..., types.ModuleType]


class ImportState(_ByName):
    """builtins.__import__: as it is, refusing every call, or all but
    zlib's."""

    @property
    def word(self) -> str:
        return self.value.word

    @property
    def replacement(self) -> Callable[..., types.ModuleType]:
        return self.value.replacement

    INTACT = _Import("intact", REAL_IMPORT)
    REFUSES = _Import("refuses", refusing_import)
    REFUSES_BUT_ZLIB = _Import("refuses-but-zlib", refusing_import_but_zlib)
