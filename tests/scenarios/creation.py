"""Creating the module object from its spec, before any execution."""

from __future__ import annotations

import sys
from dataclasses import dataclass, replace
from typing import Any

from qmr_probe import MODULE

from scenarios.environment import Environment, SpecReads
from scenarios.invariant import Seen, attempt_reading
from scenarios.loading import installed_path, spec_for
from scenarios.observing import described
from scenarios.record import Outcome
from scenarios.standins import fakes
from scenarios.surroundings import Surroundings

COPIED = ("__loader__", "__file__", "__package__", "__path__")


@dataclass(frozen=True)
class Documented:
    name: str
    doc: str | None
    # __loader__ and __file__ are the spec's.
    loader: bool
    file: bool
    package: str | None
    has_path: bool
    # Every key of the namespace is the interned text, as in a module that
    # Python executes: lookups by attribute name meet it by identity.
    keys_interned: bool


def documented() -> Documented:
    import quillmere.core.qmr_vlsir as module

    spec = module.__spec__
    return Documented(
        name=module.__name__,
        doc=module.__doc__,
        loader=module.__loader__ is spec.loader,
        file=module.__file__ == spec.origin,
        package=module.__package__,
        has_path=hasattr(module, "__path__"),
        keys_interned=all(key is sys.intern(key) for key in vars(module)),
    )


@dataclass(frozen=True)
class SpecRead:
    outcome: Outcome
    # Through the create step: the new module's name and what it copied.
    name: str | None = None
    copied: dict[str, Any] | None = None
    # The reads of the spec (the module's alone, through the create step).
    reads: list[str] | None = None
    # Through the whole import: the read that failed, and __file__ is the
    # installed origin.
    failed_read: str | None = None
    file: bool | None = None


def create_from_spec(reads: SpecReads) -> SpecRead:
    """The create step alone, from a spec whose reads are answered as reads
    says."""
    import _imp

    with Environment(spec=reads).applied() as surroundings:
        spec = surroundings.spec
        try:
            module = _imp.create_dynamic(spec)
        except BaseException as error:
            return SpecRead(described(error), reads=spec.module_reads)
        copied = {k: v for k, v in vars(module).items() if k in COPIED}
        return SpecRead(Outcome(), name=module.__name__, copied=copied, reads=spec.module_reads)


@dataclass(frozen=True)
class SpecImported:
    seen: Seen
    # The reads of the spec, the importer's and the module's (none raising).
    reads: list[str] | None = None
    # The read that failed, and __file__ is the installed origin.
    failed_read: str | None = None
    file: bool | None = None


def import_from_spec(reads: SpecReads) -> SpecImported:
    """The whole import by hand from such a spec, seen whole."""
    origin = installed_path()  # once the module is imported, its spec is this one
    reads = replace(reads, by_importer=True)

    def read(
        module: Any, error: BaseException | None, surroundings: Surroundings
    ) -> tuple[list[str] | None, str | None, bool | None]:
        spec = surroundings.spec
        file = None if error is not None else module.__file__ == origin
        if reads.fail_read is None:
            return spec.reads, None, file
        return None, spec.failed_read, file

    seen, (logged, failed_read, file) = attempt_reading(Environment(spec=reads), read)
    return SpecImported(seen, logged, failed_read, file)


@dataclass(frozen=True)
class Creations:
    outcome: Outcome
    # Two creations made two objects, a third hands back the executed one,
    # and the second, whose execution was refused, holds no name.
    distinct: bool
    recorded: bool
    second_untouched: bool


def creations_before_execution() -> Creations:
    import _imp

    fakes()
    spec = spec_for()
    first, second = _imp.create_dynamic(spec), _imp.create_dynamic(spec)
    _imp.exec_dynamic(first)
    try:
        _imp.exec_dynamic(second)
    except RuntimeError as error:
        outcome = described(error)
    else:
        outcome = Outcome()
    third = _imp.create_dynamic(spec)
    return Creations(
        replace(outcome, registered=sys.modules.get(MODULE) is first),
        distinct=first is not second,
        recorded=third is first,
        second_untouched="Connection" not in vars(second),
    )
