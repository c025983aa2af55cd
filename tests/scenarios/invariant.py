"""A failed execution in hostile surroundings, and what names reach the failed
module afterwards: imports of the module under its full name or another one
(nested, or from another thread) while it executes, keys that collide with
the names the clean-up and the report look up, an interrupt or an error of
each. One scenario for the tables and the property alike."""

from __future__ import annotations

import _imp
import enum
import importlib
import os
import shutil
import sys
import tempfile
import threading
import zlib
from dataclasses import dataclass
from typing import Any

from qmr_probe import ALIAS, BOUND_NAMES, CIRCUIT, MODULE, TOOLS, TWIN_SOURCE

from scenarios.failures import AliasFinder
from scenarios.loading import execute, spec_for
from scenarios.observing import bound_names, wrong_names
from scenarios.standins import ProvidingFinder, fake_module, fakes
from scenarios.surroundings import Step

PACKAGE, CHILD = MODULE.rsplit(".", 1)
ALIAS_PACKAGE = ALIAS.rsplit(".", 1)[0]
# What the scenario reports the executing module as, wherever it is seen.
EXECUTING = "the module being executed"
TWIN = "twin.qmr_vlsir"


class At(enum.Enum):
    """When an inner import runs: as the module's texts are being made
    (before it registers), from the finaliser of the decompressed texts as
    the module lets go of them (before it registers), or as the failing
    statement runs (before it raises)."""

    DECOMPRESS = "decompress"
    FINALISER = "finaliser"
    STATEMENT = "statement"


class Finalised(bytes):
    """The decompressed texts, whose finaliser runs when_released."""

    when_released: Any = None

    def __del__(self) -> None:
        if self.when_released is not None:
            self.when_released()


@dataclass(frozen=True)
class Inner:
    """An import of name while the load executes: nested in the same thread,
    or from another thread that the load waits for."""

    name: str
    thread: bool = False
    at: At = At.STATEMENT


class Table(enum.Enum):
    """The dictionary a key goes into, and the name it collides with:
    sys.modules (the full name), sys.modules (the module of the first
    statement), the module's own namespace (__name__, which making the
    traceback frame looks up), or the namespace of quillmere.core
    (qmr_vlsir)."""

    MODULES = "modules"
    DEPENDENCY = "dependency"
    NAMESPACE = "namespace"
    PACKAGE = "package"


@dataclass(frozen=True)
class ImportThen:
    """An answer that first runs the import of the full name (nested), then
    answers with kind (None: quietly)."""

    kind: type[BaseException] | None


# An answer of a key: None compares unequal; an exception type raises one.
Answer = type[BaseException] | ImportThen | None


@dataclass(frozen=True)
class Key:
    """A key with the hash of the name it collides with, put into its table.
    Armed at a step, its comparisons answer in turn."""

    where: Table
    answers: tuple[Answer, ...]
    armed_at: Step = Step.STATEMENT


@dataclass(frozen=True)
class Hostile:
    """A load of load_name, plain (an import statement) or by hand (the
    module made and executed from its spec), whose vlsirtools raises
    statement as it is imported. twin: the load
    is a plain import of the pure-Python twin instead (its name TWIN takes
    the place of the full name for the keys of sys.modules)."""

    load_name: str = MODULE
    by_hand: bool = False
    statement: type[BaseException] = RuntimeError
    inner: Inner | None = None
    keys: tuple[Key, ...] = ()
    twin: bool = False


@dataclass(frozen=True)
class Left:
    """What a failed load left. chain: the importer's exception and its
    __context__ chain, oldest first, each "Type: message"; raised: what the
    surroundings raised, in order, outside inner imports; dropped: those of
    them that were given up as the report's (an ordinary error of the frame's
    namespace key); inner: what the inner import got; holding: the
    sys.modules names whose entry holds the failed module; bound: the
    package attributes ("P.C") that hold it; after: a plain import of each
    name once the surroundings are repaired ("whole", or what went wrong);
    from_import_is_import: `from quillmere.core import qmr_vlsir` then
    gives the very module that `import quillmere.core.qmr_vlsir` gives."""

    chain: tuple[str, ...]
    raised: tuple[str, ...]
    inner: str | None
    holding: tuple[str, ...]
    bound: tuple[str, ...]
    after: tuple[tuple[str, str], ...]
    from_import_is_import: bool


def text(error: BaseException) -> str:
    return f"{type(error).__name__}: {error}"


def chain_of(error: BaseException | None) -> tuple[str, ...]:
    found: list[str] = []
    seen: set[int] = set()
    while error is not None and id(error) not in seen:
        seen.add(id(error))
        found.append(text(error))
        error = error.__context__
    return tuple(reversed(found))


class Log:
    """The log of what the surroundings raised, and the inner imports."""

    def __init__(self, case: Hostile) -> None:
        self.case = case
        self.raised: list[str] = []
        self.inner_depth = 0
        self.inner_got: str | None = None
        self.executing: Any = None
        # Made before anything is armed: finding it looks sys.modules up.
        self.spec = spec_for()
        self.load_spec = spec_for(name=case.load_name)

    def raise_(self, kind: type[BaseException], message: str) -> None:
        error = kind(message)
        if not self.inner_depth:
            self.raised.append(text(error))
        raise error

    def find_executing(self) -> None:
        # The create step hands back the recorded module, changing nothing.
        if self.executing is None:
            if self.case.twin:
                self.executing = sys.modules[TWIN]
            else:
                self.executing = _imp.create_dynamic(self.spec)

    def describe(self, got: object) -> str:
        if got is self.executing:
            return EXECUTING
        return text(got) if isinstance(got, BaseException) else repr(got)

    def import_(self, name: str, thread: bool) -> None:
        got: list[object] = []

        def run() -> None:
            try:
                got.append(importlib.import_module(name))
            except BaseException as error:  # reported
                got.append(error)

        self.inner_depth += 1
        try:
            if thread:
                worker = threading.Thread(target=run)
                worker.start()
                worker.join()
            else:
                run()
        finally:
            self.inner_depth -= 1
        if self.inner_got is None:
            self.inner_got = self.describe(got[0])


class HostileKey:
    """The key of Key, with the hash of text."""

    def __init__(self, key: Key, text: str, surroundings: Log) -> None:
        self.key, self.text, self.surroundings = key, text, surroundings
        self.answers = list(key.answers)
        self.armed = False

    def __hash__(self) -> int:
        return hash(self.text)

    def __eq__(self, other: object) -> bool:
        if not self.armed or not self.answers or self.surroundings.inner_depth:
            return NotImplemented
        answer = self.answers.pop(0)
        if isinstance(answer, ImportThen):
            self.armed = False
            self.surroundings.import_(MODULE, thread=False)
            self.armed = True
            answer = answer.kind
        if answer is not None:
            self.surroundings.raise_(answer, f"{self.key.where.value} compared")
        return NotImplemented


class RaisingTools(ProvidingFinder):
    """Provides vlsirtools; executing it runs the statement's hook, then
    raises."""

    def __init__(self, surroundings: Log, hook) -> None:
        super().__init__(TOOLS.module)
        self.surroundings, self.hook = surroundings, hook

    def fill(self, module) -> None:
        self.hook()
        self.surroundings.raise_(self.surroundings.case.statement, "statement")


def whole(module: object, dependencies) -> bool:
    return not wrong_names(module, dependencies) and bound_names(module) == BOUND_NAMES


def attempt(case: Hostile) -> Left:
    dependencies = fakes()
    tools = sys.modules.pop(TOOLS.module)
    surroundings = Log(case)
    folder = twin_folder() if case.twin else None
    if folder is not None:
        sys.path.insert(0, folder)
    origin = surroundings.spec.origin
    assert origin is not None
    sys.modules[ALIAS_PACKAGE] = fake_module(ALIAS_PACKAGE, __path__=[])
    sys.meta_path.insert(0, AliasFinder(origin))
    package = importlib.import_module(PACKAGE)
    keys: list[tuple[HostileKey, dict]] = []
    namespace_keys: list[HostileKey] = []
    for key in case.keys:
        if key.where is Table.MODULES:
            name = TWIN if case.twin else MODULE
            keys.append((HostileKey(key, name, surroundings), sys.modules))
        elif key.where is Table.DEPENDENCY:
            keys.append((HostileKey(key, CIRCUIT.module, surroundings), sys.modules))
        elif key.where is Table.PACKAGE:
            keys.append((HostileKey(key, CHILD, surroundings), vars(package)))
        else:
            namespace_keys.append(HostileKey(key, "__name__", surroundings))
    for hostile, table in keys:
        # Before the entry it collides with, if any: a lookup of that name
        # meets it first.
        entry = table.pop(hostile.text, None)
        table[hostile] = None
        if entry is not None:
            table[hostile.text] = entry
    every_key = [k for k, _ in keys] + namespace_keys

    def arm(step: Step) -> None:
        for hostile in every_key:
            if hostile.key.armed_at is step:
                hostile.armed = True

    inner = case.inner

    def at(moment: At) -> None:
        surroundings.find_executing()
        if inner is not None and inner.at is moment and surroundings.inner_got is None:
            surroundings.import_(inner.name, inner.thread)

    def on_statement() -> None:
        at(At.STATEMENT)
        arm(Step.STATEMENT)

    real_decompress = zlib.decompress
    poisoned: list[object] = []

    def decompress(data):
        surroundings.find_executing()
        if not poisoned:
            poisoned.append(surroundings.executing)
            namespace = vars(surroundings.executing)
            for hostile in namespace_keys:
                # Before __name__: the lookup of __name__ meets it first.
                name = namespace.pop("__name__")
                namespace[hostile] = None  # type: ignore[index]
                namespace["__name__"] = name
        at(At.DECOMPRESS)
        texts = Finalised(real_decompress(data))
        texts.when_released = lambda: at(At.FINALISER)
        return texts

    sys.meta_path.insert(0, RaisingTools(surroundings, on_statement))
    zlib.decompress = decompress  # type: ignore[assignment]
    arm(Step.START)
    error: BaseException | None = None
    if case.twin:
        try:
            importlib.import_module(TWIN)
        except BaseException as caught:  # reported
            error = caught
    elif case.by_hand:
        _, error = execute(surroundings.load_spec)
    else:
        try:
            importlib.import_module(case.load_name)
        except BaseException as caught:  # reported
            error = caught
    for hostile in every_key:
        hostile.armed = False
    zlib.decompress = real_decompress
    failed = surroundings.executing
    chain = chain_of(error)
    del error

    holding = tuple(sorted(str(name) for name, value in sys.modules.items() if value is failed))
    attributes = [(PACKAGE, CHILD), (ALIAS_PACKAGE, CHILD)]
    bound = tuple(
        f"{parent}.{child}"
        for parent, child in attributes
        if failed is not None and vars(sys.modules[parent]).get(child) is failed
    )

    # The repair: the surroundings restored, the entries left taken out (a
    # clean-up that raised leaves its entry, as importlib's own does), and
    # the attributes left when the package's key raised.
    for hostile, table in keys:
        del table[hostile]
    sys.meta_path[:] = [f for f in sys.meta_path if not isinstance(f, (RaisingTools, AliasFinder))]
    sys.meta_path.insert(0, AliasFinder(origin))
    sys.modules[TOOLS.module] = tools
    for name in holding:
        del sys.modules[name]
    for name in bound if any("package compared" in r for r in surroundings.raised) else ():
        parent, child = name.rsplit(".", 1)
        delattr(sys.modules[parent], child)

    after: list[tuple[str, str]] = []
    from quillmere.core import qmr_vlsir as from_import  # type: ignore[attr-defined]

    after.append(("from-import", verdict(from_import, failed, dependencies)))
    import quillmere.core.qmr_vlsir  # noqa: F401

    plain = sys.modules[MODULE]
    for name in (MODULE, ALIAS):
        try:
            module = importlib.import_module(name)
        except BaseException as caught:  # reported
            after.append((name, text(caught)))
        else:
            after.append((name, verdict(module, failed, dependencies)))
    if folder is not None:
        shutil.rmtree(folder)
    return Left(
        chain=chain,
        raised=tuple(surroundings.raised),
        inner=surroundings.inner_got,
        holding=holding,
        bound=bound,
        after=tuple(after),
        from_import_is_import=from_import is plain,
    )


def twin_folder() -> str:
    """A folder holding the package twin with the twin module."""
    folder = tempfile.mkdtemp()
    package = os.path.join(folder, "twin")
    os.mkdir(package)
    for name, source in (("__init__.py", ""), ("qmr_vlsir.py", TWIN_SOURCE)):
        with open(os.path.join(package, name), "w") as file:
            file.write(source)
    return folder


def verdict(module: object, failed: object, dependencies) -> str:
    if module is failed:
        return "the failed module"
    return "whole" if whole(module, dependencies) else "incomplete"
