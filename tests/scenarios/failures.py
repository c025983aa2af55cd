"""While the module reports a failure nothing is lost: poisoned dictionaries
and sys.modules entries that make one lookup or store fail."""

from __future__ import annotations

import builtins
import gc
import importlib
import sys
import types
from dataclasses import dataclass
from typing import Any

from qmr_probe import CIRCUIT, FUNCTION, MODULE

from scenarios.harness import (
    LoggingSpec,
    after,
    bound_names,
    described,
    execute,
    fake_module,
    fakes,
    read_start,
    spec_for,
    wrong_names,
)
from scenarios.record import Outcome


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


def raised(kind: str, text: str) -> BaseException:
    return getattr(builtins, kind)(text)


def registration_lookup_fails(kind: str) -> Outcome:
    """The lookup of the module's name in sys.modules raises kind."""
    fakes()
    error = raised(kind, "compared")
    spec = spec_for()
    key = Colliding(MODULE, [error])
    sys.modules[key] = None  # type: ignore[index, assignment]
    module, failure = execute(spec)
    del sys.modules[key]  # type: ignore[arg-type]
    outcome = described(failure, error)
    del failure
    outcome.after = after(module, fakes())
    return outcome


@dataclass(frozen=True)
class FrameFailure:
    """The first statement fails ("missing": Signal is missing; else an
    exception of that kind raised while its presence is tested), and the
    frame of its entry cannot be made: the lookup of __name__ in the
    module's namespace raises frame_error."""

    statement: str
    frame_error: str


def frame_cannot_be_made(case: FrameFailure) -> Outcome:
    dependencies = fakes()
    circuit = dependencies[CIRCUIT.module]
    statement_error = None if case.statement == "missing" else raised(case.statement, "statement")
    key = Colliding("__name__", [raised(case.frame_error, "frame")], armed=False)
    signal = vars(circuit).pop("Signal")

    def serve(name: str) -> Any:
        # The frame of the entry looks __name__ up in the namespace: from here
        # on that lookup fails.
        if name == "Signal":
            key.armed = True
            if statement_error is not None:
                raise statement_error
        raise AttributeError(name)

    def poison(module: types.ModuleType) -> None:
        namespace = vars(module)
        name = namespace.pop("__name__")
        namespace[key] = None  # type: ignore[index]
        namespace["__name__"] = name

    circuit.__getattr__ = serve  # type: ignore[method-assign]
    _, failure = execute(spec_for(), poison)
    key.armed = False
    assert failure is not None
    outcome = described(failure, statement_error)
    context = failure.__context__
    outcome.seen = {"cause": None if context is None else type(context).__name__}
    del failure
    del circuit.__getattr__
    vars(circuit)["Signal"] = signal
    outcome.after = after(None, dependencies)
    return outcome


def binding_store_fails(key: str) -> Outcome:
    """The store of the binding key into the namespace raises."""
    dependencies = fakes()
    poison = Colliding(key, [RuntimeError("store refused")])
    module, failure = execute(spec_for(), lambda m: vars(m).__setitem__(poison, None))
    poison.armed = False
    outcome = described(failure)
    outcome.bound = bound_names(module)
    outcome.wrong = wrong_names(module, dependencies)
    del failure
    outcome.after = after(module, fakes())
    return outcome


POISONED = "poisoned_qmr_vlsir"


class PoisoningSpec(LoggingSpec):
    """A logging spec whose answers that are functions are called: they
    answer the read, after poisoning the module being made."""

    def __getattribute__(self, attribute: str) -> Any:
        value = LoggingSpec.__getattribute__(self, attribute)
        return value() if isinstance(value, types.FunctionType) else value


def spec_attribute_store_fails(key: str) -> Outcome:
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
        outcome = described(error)
        outcome.seen["context"] = error.__context__ is not None
    else:
        outcome = Outcome()
    outcome.seen["reads"] = spec.module_reads
    return outcome


class AliasFinder:
    """Finds the module under the name alias.qmr_vlsir too."""

    def __init__(self, origin: str):
        self.origin = origin

    def find_spec(self, name, path=None, target=None):
        return spec_for(self.origin, name) if name == "alias.qmr_vlsir" else None


def failed_execution_leaves(how: str) -> Outcome:
    """A failed execution (Signal missing) made by hand ("by-hand"), through
    another name ("alias"), by a plain import ("plain"), over an entry there
    before ("before") or replaced meanwhile ("meanwhile"); what sys.modules
    holds under the module's name afterwards."""
    dependencies = fakes()
    circuit = dependencies[CIRCUIT.module]
    signal = vars(circuit).pop("Signal")
    earlier, replacement = object(), object()
    spec = spec_for()

    def replace_entry(name: str) -> Any:
        if name == "Signal":
            sys.modules[MODULE] = replacement  # type: ignore[assignment]
        raise AttributeError(name)

    if how == "before":
        sys.modules[MODULE] = earlier  # type: ignore[assignment]
    if how == "meanwhile":
        circuit.__getattr__ = replace_entry  # type: ignore[method-assign]
    assert spec.origin is not None
    sys.meta_path.insert(0, AliasFinder(spec.origin))
    module = failure = None
    try:
        if how == "alias":
            sys.modules["alias"] = fake_module("alias", __path__=[])
            importlib.import_module("alias.qmr_vlsir")
        elif how == "plain":
            importlib.import_module(MODULE)
        else:
            module, failure = execute(spec)
            assert failure is not None
            raise failure
    except ImportError as caught:
        failure = caught
    outcome = described(failure)
    entry = sys.modules.get(MODULE)
    names = {id(None): "nothing", id(earlier): "earlier entry", id(replacement): "replacement"}
    outcome.seen["left"] = names.get(id(entry), repr(entry))
    if module is not None:
        assert failure is not None
        tb = failure.__traceback__
        while tb is not None and tb.tb_frame.f_code.co_name != FUNCTION:
            tb = tb.tb_next
        assert tb is not None
        outcome.seen["frame_globals"] = tb.tb_frame.f_globals is vars(module)
    del failure
    if entry is None:
        vars(circuit).pop("__getattr__", None)
        vars(circuit)["Signal"] = signal
        outcome.after = after(module, dependencies)
    return outcome
