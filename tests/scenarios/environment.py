"""Hostile surroundings of an import, as values: which dependency breaks and
how, the state of zlib, a replaced __import__, an allocation to fail and the
interpreter's warning options. A value crosses into the fresh interpreter as
JSON; apply() breaks the surroundings it describes, restore() mends them."""

from __future__ import annotations

import builtins
import sys
import types
import zlib
from dataclasses import asdict, dataclass, field
from typing import Any

from qmr_probe import MODULE

from scenarios.harness import (
    Dependencies,
    Hostile,
    RaisingFinder,
    provide_by_finder,
    raise_for_public_names,
    raise_runtime_error,
)

REAL_DECOMPRESS = zlib.decompress


@dataclass(frozen=True)
class Breakage:
    """One dependency (a module the statements import) in one state of
    qmr_probe.BREAKAGE_STATES; name is the one of its names that the state
    takes away, where it takes one."""

    dependency: str
    state: str
    name: str = ""


@dataclass(frozen=True)
class Environment:
    breakages: tuple[Breakage, ...] = ()
    # "none": the package vlsir is None in sys.modules.
    package: str = "intact"
    # One of qmr_probe.ZLIB_OUTCOMES, or "intact".
    zlib: str = "intact"
    # "refuses": every call raises; "refuses-but-zlib": all but zlib's.
    dunder_import: str = "intact"
    # Dependencies taken out of sys.modules, provided by a finder instead.
    provided: tuple[str, ...] = ()
    # The number of the allocation that fails after the first n (None: none).
    fail_allocation: int | None = None
    # The interpreter's -W options; without any, every warning is recorded.
    warning_options: tuple[str, ...] = ()
    # The real vlsir and vlsirtools instead of stand-ins.
    real_dependencies: bool = False
    # The library to load (empty: the installed one).
    library: str = ""

    def to_json(self) -> dict[str, Any]:
        return asdict(self)

    @classmethod
    def from_json(cls, data: dict[str, Any]) -> Environment:
        values = {
            **data,
            "breakages": tuple(Breakage(**b) for b in data.get("breakages", ())),
            "provided": tuple(data.get("provided", ())),
            "warning_options": tuple(data.get("warning_options", ())),
        }
        return cls(**values)

    @property
    def interpreter_options(self) -> list[str]:
        return [option for value in self.warning_options for option in ("-W", value)]


def break_dependency(breakage: Breakage, dependencies: Dependencies) -> None:
    module, state, name = breakage.dependency, breakage.state, breakage.name
    fake = dependencies[module]
    if state in ("none", "raises-on-import", "non-module"):
        if state == "none":
            sys.modules[module] = None  # type: ignore[assignment]
        elif state == "non-module":
            sys.modules[module] = Hostile()  # type: ignore[assignment]
        else:
            sys.modules.pop(module)
            sys.meta_path.insert(0, RaisingFinder(module))
        return
    if state == "intact":
        return
    if state != "name-deleted":
        delattr(fake, name)
    if state == "getattr-raises":
        fake.__getattr__ = raise_for_public_names  # type: ignore[method-assign]
    elif state == "getattr-raises-for-all":
        fake.__getattr__ = raise_runtime_error  # type: ignore[method-assign]
    elif state in ("name-deleted", "name-deleted-no-submodule"):
        del fake.__name__
    elif state == "name-deleted-submodule-present":
        del fake.__name__
        sys.modules[f"{module}.{name}"] = object()  # type: ignore[assignment]
    elif state == "submodule-present":
        sys.modules[f"{module}.{name}"] = f"{name}, the submodule"  # type: ignore[assignment]
    elif state == "renamed-submodule-present":
        fake.__name__ = "renamed"
        sys.modules[f"renamed.{name}"] = f"{name} by its own name"  # type: ignore[assignment]
    elif state == "getattr-raises-submodule-present":
        sys.modules[f"{module}.{name}"] = f"{name}, the submodule"  # type: ignore[assignment]
        fake.__getattr__ = raise_for_public_names  # type: ignore[method-assign]
    else:
        assert state == "missing-name", state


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


DECOMPRESS = {
    "decompress-raises": refuse,
    "decompress-fails-on-a-damaged-stream": damaged,
    "decompress-returns-str": as_str,
    "decompress-returns-bytearray": as_bytearray,
    "decompress-returns-more": more,
    "decompress-returns-less": less,
    "decompress-returns-invalid-utf8": invalid_utf8,
    "decompress-returns-invalid-utf8-in-a-later-text": invalid_utf8_later,
    "decompress-returns-bytes-subclass": subclass,
    "decompress-writes-its-input": scribble,
}


def break_zlib(state: str) -> None:
    if state == "absent":
        sys.modules["zlib"] = None  # type: ignore[assignment]
    elif state == "without-decompress":
        sys.modules["zlib"] = types.ModuleType("zlib")
    elif state != "intact":
        zlib.decompress = DECOMPRESS[state]  # type: ignore[assignment]


REAL_IMPORT = builtins.__import__


def refusing_import(*args: Any, **kwargs: Any) -> types.ModuleType:
    raise RuntimeError("no import")


def refusing_import_but_zlib(name: str, *args: Any, **kwargs: Any) -> types.ModuleType:
    if name != "zlib":
        raise RuntimeError("no import")
    return REAL_IMPORT(name, *args, **kwargs)


@dataclass
class Saved:
    """What apply() changes besides the dependencies, as it was."""

    meta_path: list[Any] = field(default_factory=lambda: list(sys.meta_path))
    zlib_module: Any = field(default_factory=lambda: sys.modules.get("zlib"))


def apply(environment: Environment, dependencies: Dependencies) -> Saved:
    """Breaks the surroundings as environment says, all but the allocation
    failure and the warning filters (which belong to the attempt itself)."""
    saved = Saved()
    for name in environment.provided:
        provide_by_finder(name, dependencies)
    for breakage in environment.breakages:
        break_dependency(breakage, dependencies)
    if environment.package == "none":
        sys.modules["vlsir"] = None  # type: ignore[assignment]
    break_zlib(environment.zlib)
    if environment.dunder_import == "refuses":
        builtins.__import__ = refusing_import
    elif environment.dunder_import == "refuses-but-zlib":
        builtins.__import__ = refusing_import_but_zlib
    return saved


def restore_import() -> None:
    builtins.__import__ = REAL_IMPORT


def restore(saved: Saved) -> None:
    """Mends what apply() broke; the dependencies are dropped from sys.modules
    (the caller puts back what the next import is to find)."""
    restore_import()
    sys.meta_path[:] = saved.meta_path
    zlib.decompress = REAL_DECOMPRESS
    sys.modules["zlib"] = saved.zlib_module
    for name in [n for n in sys.modules if n.startswith(("vlsir", "renamed"))]:
        if name != MODULE:
            sys.modules.pop(name, None)
