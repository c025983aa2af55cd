"""One attempt, seen whole: a load of the environment's kind in its
surroundings (the module, or its pure-Python twin under the same names),
and everything the invariant speaks of: the importer's exception and its
chain by identity, the module's traceback entries, the names bound, every
sys.modules name and package attribute that holds the module, its
registration, and plain imports once the surroundings are undone. The tables
and the differential property alike read it."""

from __future__ import annotations

import contextlib
import dataclasses
import gc
import importlib
import sys
import warnings
import weakref
from collections.abc import Callable, Iterator
from dataclasses import dataclass
from typing import Any

from qmr_probe import ALIAS, BOUND_NAMES, MODULE, module_entries

from scenarios.environment import ALIAS_PACKAGE, CHILD, PACKAGE, Environment, ServingFinder
from scenarios.loading import installed_path
from scenarios.observing import after as plain_import_again
from scenarios.observing import bound_names, wrong_names
from scenarios.record import Outcome, TracebackEntry
from scenarios.standins import Dependencies, fake_module, fakes
from scenarios.surroundings import Surroundings


@dataclass(frozen=True)
class Seen:
    """What one attempt came to. chain: the importer's exception and its
    __context__ chain, oldest first, each "Type: message" (marked "(another
    object)" where the surroundings raised an exception of that text but
    this is not the very object); raised: what the surroundings raised, in
    order, outside inner imports; entries: the module's traceback entries on
    the importer's exception; bound: the names bound in the module, wrong:
    those that are not the very objects they stand for; warnings: the
    warnings shown meanwhile (every one, unless the interpreter was given
    warning options); inner,
    loaded_by_hand: what an inner import and a nested load by hand got;
    holding: the sys.modules names whose entry holds the module (the
    interpreter's own dict as "interpreter: name" where sys.modules is
    rebound); attributes: the package attributes ("P.C") that hold it;
    user_object_kept: a user's object put where the module stood is still
    there (None: none put); allocation_failed: the allocation failure armed
    as the statement failed came before the load was over (None: none
    armed); registered: sys.modules holds it under the full
    name; after: a plain import of each name once the surroundings are
    undone ("whole", or what went wrong); from_import_is_import: `from
    quillmere.core import qmr_vlsir` then gives the very module that `import
    quillmere.core.qmr_vlsir` gives; again: then a plain import with the
    full name's entry cleared ("same": the module of the attempt, whole;
    "new": another, whole; or what went wrong); freed: the failed module is
    freed once the attempt, its clean-up and the imports after it are over
    (None: the load succeeded); bound_before_inner, registered_before_inner:
    what the module had bound, and whether it was registered, as the inner
    import began; package_kept: a package of its own put in place is alive
    and still the entry of its name once the load is over (None: none put);
    context_entries: the module's traceback entries on the exception that
    the importer's carries as its context."""

    chain: tuple[str, ...]
    raised: tuple[str, ...]
    entries: tuple[TracebackEntry, ...]
    bound: tuple[str, ...]
    wrong: tuple[str, ...]
    warnings: tuple[str, ...]
    inner: str | None
    loaded_by_hand: str | None
    holding: tuple[str, ...]
    attributes: tuple[str, ...]
    user_object_kept: bool | None
    allocation_failed: bool | None
    registered: bool
    after: tuple[tuple[str, str], ...]
    from_import_is_import: bool
    again: str = ""
    freed: bool | None = None
    bound_before_inner: tuple[str, ...] | None = None
    registered_before_inner: bool | None = None
    package_kept: bool | None = None
    context_entries: tuple[TracebackEntry, ...] = ()


# Each import after a failed load, the surroundings undone and the failed
# module taken out of every place that holds it; after one that succeeded.
IMPORTS_WHOLE = (("from-import", "whole"), (MODULE, "whole"), (ALIAS, "whole"))
IMPORTS_KEPT = tuple((name, "the module of the attempt") for name, _ in IMPORTS_WHOLE)


def succeeded(
    raised: tuple[str, ...] = (), warnings: tuple[str, ...] = (), by_hand: bool = False
) -> Seen:
    """A load that comes whole (the surroundings raised raised meanwhile):
    registered, bound as the package's attribute unless loaded by hand, and
    handed back by every import afterwards."""
    return Seen(
        chain=(),
        raised=raised,
        entries=(),
        bound=tuple(BOUND_NAMES),
        wrong=(),
        warnings=warnings,
        inner=None,
        loaded_by_hand=None,
        holding=(MODULE,),
        attributes=() if by_hand else (f"{PACKAGE}.{CHILD}",),
        user_object_kept=None,
        allocation_failed=None,
        registered=True,
        after=IMPORTS_KEPT,
        from_import_is_import=True,
        again="same",
        freed=None,
    )


def failed_cleanly(
    chain: tuple[str, ...],
    entries: tuple[TracebackEntry, ...],
    bound: tuple[str, ...],
    raised: tuple[str, ...] | None = None,
    warnings: tuple[str, ...] = (),
) -> Seen:
    """A failed load that leaves nothing: no name holds the module, which is
    freed; every import afterwards is whole (unless raised says otherwise,
    the surroundings raised the chain)."""
    return Seen(
        chain=chain,
        raised=chain if raised is None else raised,
        entries=entries,
        bound=bound,
        wrong=(),
        warnings=warnings,
        inner=None,
        loaded_by_hand=None,
        holding=(),
        attributes=(),
        user_object_kept=None,
        allocation_failed=None,
        registered=False,
        after=IMPORTS_WHOLE,
        from_import_is_import=True,
        again="new",
        freed=True,
    )


def by_hand_as(failure: Outcome | None, *context: str) -> Seen:
    """The record of a load by hand whose outcome (the older record's error,
    entries and names bound; None: success) is failure, its error the last
    of a chain that holds context before it."""
    if failure is None:
        return succeeded(by_hand=True)
    assert failure.bound is not None
    return failed_cleanly(
        (*context, f"{failure.error}: {failure.message}"),
        tuple(failure.entries),
        tuple(failure.bound),
        raised=(),
    )


def text(error: BaseException) -> str:
    return f"{type(error).__name__}: {error}"


def chain_of(error: BaseException | None, raised: list[BaseException]) -> tuple[str, ...]:
    """error and its __context__ chain, oldest first; stops at a cycle."""
    texts = {text(r) for r in raised}
    found: list[str] = []
    seen: set[int] = set()
    while error is not None and id(error) not in seen:
        seen.add(id(error))
        described = text(error)
        if described in texts and not any(error is r for r in raised):
            described += " (another object)"
        found.append(described)
        error = error.__context__
    return tuple(reversed(found))


Arrange = Callable[[Surroundings], None]


def attempt(environment: Environment, arrange: Arrange | None = None) -> Seen:
    """One load in the environment's surroundings, seen whole; arrange, a
    family's own change to them (made through the Surroundings, so that it
    is undone; what it raises noted), runs just before the load."""
    return attempt_reading(environment, _nothing, arrange)[0]


def _nothing(module: Any, error: BaseException | None, surroundings: Surroundings) -> None:
    return None


def attempt_reading[T](
    environment: Environment,
    read: Callable[[Any, BaseException | None, Surroundings], T],
    arrange: Arrange | None = None,
    window: Callable[[Surroundings], tuple[Any, BaseException | None]] | None = None,
) -> tuple[Seen, T]:
    """attempt(), with what read (a family's own observer) finds in the
    module, the importer's exception and the surroundings once the load is
    over, before anything is repaired. window: a family's own load by hand
    in place of the environment's, whose allocations are counted exactly: it
    runs in the surroundings as the value breaks them, without what the
    whole attempt adds to them (the module served under the other name, the
    module being executed found), which moves its count."""
    origin = installed_path()
    with environment.applied(whole=window is None) as surroundings:
        if arrange is not None:
            arrange(surroundings)
        with warnings.catch_warnings(record=True) as recorded:
            if not environment.warning_options:
                warnings.simplefilter("always")
            module, error = surroundings.load() if window is None else window(surroundings)
        chain = chain_of(error, surroundings.raised)
        extra = read(module, error, surroundings)
        entries = tuple(module_entries(error)) if error is not None else ()
        context = None if error is None else error.__context__
        context_entries = () if context is None else tuple(module_entries(context))
        del context
        del error
        holding, attributes = holders(module, surroundings)
        user = surroundings.user_object
        kept = None if user is None else _still_there(user, surroundings)
        registered = module is not None and surroundings.interpreter_modules.get(MODULE) is module
        seen = Seen(
            chain=chain,
            raised=tuple(text(r) for r in surroundings.raised),
            entries=entries,
            bound=tuple(bound_names(module)),
            wrong=() if module is None else tuple(wrong_names(module, surroundings.dependencies)),
            warnings=tuple(f"{w.category.__name__}: {w.message}" for w in recorded),
            inner=surroundings.inner_got,
            bound_before_inner=surroundings.bound_before_inner,
            registered_before_inner=surroundings.registered_before_inner,
            package_kept=_package_kept(surroundings),
            context_entries=context_entries,
            loaded_by_hand=surroundings.loaded_by_hand,
            holding=holding,
            attributes=attributes,
            user_object_kept=kept,
            allocation_failed=surroundings.allocation_failed,
            registered=registered,
            after=(),
            from_import_is_import=False,
        )
        # What the surroundings raised stays theirs (a family's value keeps
        # it); its traceback's frames of the import system would keep the
        # module alive.
        for raised in (*surroundings.raised, *surroundings.held):
            raised.__traceback__ = None
        surroundings.raised.clear()
        succeeded = chain == ()
        if succeeded:
            # The module stays as it was bound, from what the surroundings
            # held: the import again is made in them.
            again = plain_import_again(module, surroundings.dependencies)
        # After a failure with the real dependencies (which stay half
        # imported), the imports afterwards are made with stand-ins.
        dependencies = surroundings.dependencies or (fakes() if not succeeded else {})
        if not succeeded:
            repair(module, surroundings)
        if user is not None:
            repair(user, surroundings)
    # What the surroundings kept of the load goes, so that only a leak of
    # the module's own keeps the failed module alive.
    surroundings.executing = surroundings.user_object = surroundings.inner_thread = None
    surroundings.held.clear()
    failed = None if succeeded or module is None else weakref.ref(module)
    if failed is not None:
        module = None
        gc.collect()
    after, from_import_is_import = imports_after(failed, module, dependencies, origin)
    if not succeeded:
        previous = None if failed is None else failed()
        again = plain_import_again(previous, dependencies)
        previous = None
        gc.collect()
    return dataclasses.replace(
        seen,
        after=after,
        from_import_is_import=from_import_is_import,
        again=again,
        freed=None if succeeded else failed is None or failed() is None,
    ), extra


def holders(module: Any, surroundings: Surroundings) -> tuple[tuple[str, ...], tuple[str, ...]]:
    """The sys.modules names and package attributes that hold module."""
    if module is None:
        return (), ()
    holding = {str(name) for name, value in list(sys.modules.items()) if value is module}
    own = surroundings.interpreter_modules
    if own is not sys.modules:
        holding |= {f"interpreter: {name}" for name, value in list(own.items()) if value is module}
    attributes = []
    for parent in (PACKAGE, ALIAS_PACKAGE):
        package = own.get(parent)
        if package is not None and vars(package).get(CHILD) is module:
            attributes.append(f"{parent}.{CHILD}")
    return tuple(sorted(holding)), tuple(attributes)


def _package_kept(surroundings: Surroundings) -> bool | None:
    if surroundings.own_package is None:
        return None
    package = surroundings.own_package()
    name = surroundings.environment.package_name
    return package is not None and surroundings.interpreter_modules.get(name) is package


def _still_there(user: object, surroundings: Surroundings) -> bool:
    package = surroundings.interpreter_modules.get(PACKAGE)
    return sys.modules.get(MODULE) is user or (
        package is not None and vars(package).get(CHILD) is user
    )


def repair(module: Any, surroundings: Surroundings) -> None:
    """Takes the failed module out of every place that holds it, as a user
    who meets what a clean-up left would."""
    if module is None:
        return
    for table in {
        id(sys.modules): sys.modules,
        id(surroundings.interpreter_modules): surroundings.interpreter_modules,
    }.values():
        for name in [name for name, value in list(table.items()) if value is module]:
            del table[name]
    for parent in (PACKAGE, ALIAS_PACKAGE):
        package = surroundings.interpreter_modules.get(parent)
        if package is not None and vars(package).get(CHILD) is module:
            del vars(package)[CHILD]


After = tuple[tuple[str, str], ...]


@contextlib.contextmanager
def served(origin: str) -> Iterator[None]:
    """The other name's package and finder, for the imports afterwards."""
    sys.modules[ALIAS_PACKAGE] = fake_module(ALIAS_PACKAGE, __path__=[])
    finder = ServingFinder(None, origin)
    sys.meta_path.insert(0, finder)  # type: ignore[arg-type]
    try:
        yield
    finally:
        sys.meta_path.remove(finder)  # type: ignore[arg-type]


def imports_after(
    failed: weakref.ref[Any] | None, kept: object, dependencies: Dependencies, origin: str
) -> tuple[After, bool]:
    """A from-import, then a plain import of each name: what each gives
    (kept: the module of an attempt that succeeded)."""
    after: list[tuple[str, str]] = []
    with served(origin):
        try:
            from quillmere.core import qmr_vlsir as from_import  # type: ignore[attr-defined]
        except BaseException as caught:  # reported
            return (("from-import", text(caught)),), False
        after.append(("from-import", verdict(from_import, failed, kept, dependencies)))
        plain = importlib.import_module(MODULE)
        for name in (MODULE, ALIAS):
            try:
                module = importlib.import_module(name)
            except BaseException as caught:  # reported
                after.append((name, text(caught)))
            else:
                after.append((name, verdict(module, failed, kept, dependencies)))
    return tuple(after), from_import is plain


def verdict(
    module: object, failed: weakref.ref[Any] | None, kept: object, dependencies: Dependencies
) -> str:
    if failed is not None and module is failed():
        return "the failed module"
    if kept is not None and module is kept:
        # A load that succeeded stays, bound from what its surroundings held
        # (and judged whole in them: bound, wrong, again).
        return "the module of the attempt"
    whole = not wrong_names(module, dependencies) and bound_names(module) == BOUND_NAMES
    return "whole" if whole else "incomplete"
