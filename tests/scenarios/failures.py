"""While the module reports a failure nothing is lost: poisoned dictionaries
and sys.modules entries that make one lookup or store fail."""

from __future__ import annotations

import gc
import sys
import types
from dataclasses import dataclass
from typing import Any

from qmr_probe import MODULE, module_frames

from scenarios.environment import Entry, Environment, Key, Load, Table
from scenarios.invariant import Seen, attempt, attempt_reading
from scenarios.loading import LoggingSpec, read_start
from scenarios.observing import described
from scenarios.record import Outcome
from scenarios.states import TAKEN_SIGNAL
from scenarios.surroundings import Colliding, Step, Surroundings


def registration_lookup_fails(error: BaseException) -> Seen:
    """The lookup of the module's name in sys.modules raises error."""
    return attempt(Environment(keys=(Key(Table.MODULES, (error,), Step.START),)))


def frame_failure(
    frame_error: BaseException, statement_raises: BaseException | None = None
) -> Environment:
    """The first statement fails (Signal is missing, or its lookup raises),
    and the frame of its entry cannot be made: the lookup of __name__ in the
    module's namespace, armed as the statement fails, raises."""
    return Environment(
        breakages=(TAKEN_SIGNAL,),
        statement_raises=statement_raises,
        keys=(Key(Table.NAMESPACE, (frame_error,), Step.STATEMENT),),
    )


def binding_store_fails(key: str) -> Seen:
    """The store of the binding key into the namespace raises."""
    return attempt(
        Environment(keys=(Key(Table.NAMESPACE, (RuntimeError("store refused"),), Step.START, key),))
    )


POISONED = "poisoned_qmr_vlsir"


class PoisoningSpec(LoggingSpec):
    """A logging spec whose answers that are functions are called: they
    answer the read, after poisoning the module being made."""

    def __getattribute__(self, attribute: str) -> Any:
        value = LoggingSpec.__getattribute__(self, attribute)
        return value() if isinstance(value, types.FunctionType) else value


@dataclass(frozen=True)
class StoreFailed:
    outcome: Outcome
    # The error carries a context.
    context: bool | None
    # The module's reads of the spec.
    reads: list[str]


def spec_attribute_store_fails(key: str) -> StoreFailed:
    """The store of the spec attribute key (__file__ or __path__) into the
    new module raises."""
    import _imp

    def poisoning(value: object):
        def answer() -> object:
            (made,) = [
                m
                for m in gc.get_objects()
                if isinstance(m, types.ModuleType) and vars(m).get("__name__") == POISONED
            ]
            poison = Colliding(key, [RuntimeError("store refused")])
            vars(made)[poison] = None  # type: ignore[index]
            return value

        return answer

    values = {
        "name": POISONED,
        "loader": None,
        "parent": "",
        "origin": poisoning("here") if key == "__file__" else "here",
        "submodule_search_locations": poisoning([]) if key == "__path__" else None,
    }
    spec = PoisoningSpec(values, read_start())
    try:
        _imp.create_dynamic(spec)
    except BaseException as error:
        return StoreFailed(described(error), error.__context__ is not None, spec.module_reads)
    return StoreFailed(Outcome(), None, spec.module_reads)


@dataclass(frozen=True)
class Left:
    seen: Seen
    # What sys.modules holds under the module's name once the load is over.
    left: str
    # The frame of the module's entry has the failed module's namespace as
    # its globals (observed where the module is seen).
    frame_globals: bool | None = None


@dataclass(frozen=True)
class Leaving:
    """A failed execution (Signal missing), made as load says (a plain
    import of load_name, or by hand), with what sys.modules holds under the
    module's name."""

    load: Load
    entry: Entry = Entry.NOTHING
    load_name: str = MODULE


def failed_execution_leaves(case: Leaving) -> Left:
    environment = Environment(
        breakages=(TAKEN_SIGNAL,),
        entry=case.entry,
        load=case.load,
        load_name="" if case.load_name == MODULE else case.load_name,
    )

    def read(module: Any, error: BaseException | None, surroundings: Surroundings) -> tuple:
        entry = sys.modules.get(MODULE)
        names = {id(None): "nothing", id(surroundings.entry): environment.entry.value}
        frame_globals = None
        if module is not None and error is not None:
            ((frame, _),) = module_frames(error)
            frame_globals = frame.f_globals is vars(module)
        return names.get(id(entry), repr(entry)), frame_globals

    seen, (left, frame_globals) = attempt_reading(environment, read)
    return Left(seen, left, frame_globals)
