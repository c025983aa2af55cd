"""Stand-ins for the dependencies, and the finders and objects that stand
where a dependency should be."""

from __future__ import annotations

import importlib.util
import sys
import types
from typing import Any

from qmr_probe import DEPENDENCIES, STATEMENTS

Dependencies = dict[str, types.ModuleType]


def fake_module(name: str, **attributes: object) -> types.ModuleType:
    module = types.ModuleType(name)
    module.__dict__.update(attributes)
    return module


def fakes() -> Dependencies:
    """Puts small stand-ins for vlsir and vlsirtools into sys.modules and
    returns them by module name. Each attribute is a fresh object, so that
    an outcome can tell which object got bound."""
    vlsir = fake_module("vlsir", __path__=[])
    made = {s.module: fake_module(s.module, **{n: object() for n in s.names}) for s in STATEMENTS}
    for name, module in made.items():
        package, _, child = name.rpartition(".")
        if package == vlsir.__name__:
            setattr(vlsir, child, module)
    sys.modules.update({"vlsir": vlsir, **made})
    return made


def drop_dependencies() -> None:
    for name in ("vlsir", *DEPENDENCIES):
        sys.modules.pop(name, None)


def raise_runtime_error(name: str):
    raise RuntimeError(f"no {name}")


def raise_for_public_names(name: str):
    """A module-level __getattr__ that fails for public names only, so the
    import system's dunder lookups still see a plain miss."""
    if name.startswith("__"):
        raise AttributeError(name)
    raise RuntimeError(f"no {name}")


class ProvidingFinder:
    """A meta path finder that provides one module; executing it runs
    fill(module), which by default sets the given attributes."""

    def __init__(self, name: str, attributes: dict | None = None):
        self.name, self.attributes = name, attributes or {}

    def find_spec(self, name, path=None, target=None):
        # A loader by protocol: create_module and exec_module.
        loader: Any = self
        return importlib.util.spec_from_loader(name, loader) if name == self.name else None

    def create_module(self, spec):
        return None

    def exec_module(self, module):
        self.fill(module)

    def fill(self, module):
        module.__dict__.update(self.attributes)


class RaisingFinder(ProvidingFinder):
    """Provides a module that raises when it is executed: error (the very
    object), or a RuntimeError; runs on_import first."""

    def __init__(self, name: str, error: BaseException | None = None, on_import=None):
        super().__init__(name)
        self.error, self.on_import = error, on_import

    def fill(self, module):
        if self.on_import is not None:
            self.on_import()
        if self.error is not None:
            raise self.error
        raise RuntimeError(f"{self.name} is broken")


class Hostile:
    """Stands in sys.modules where a module should be; every lookup fails."""

    def __getattribute__(self, name):
        raise RuntimeError(f"hostile {name}")
