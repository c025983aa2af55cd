"""Creating the module object from its spec, before any execution."""

from __future__ import annotations

import builtins
import dataclasses
import sys
from dataclasses import dataclass
from typing import Any

from qmr_probe import MODULE

from scenarios.harness import (
    LoggingSpec,
    after,
    described,
    execute,
    fakes,
    installed_path,
    observe,
    read_start,
    spec_for,
)
from scenarios.record import Outcome

COPIED = ("__loader__", "__file__", "__package__", "__path__")


def documented() -> Outcome:
    import quillmere.core.qmr_vlsir as module

    spec = module.__spec__
    return Outcome(
        seen={
            "name": module.__name__,
            "doc": module.__doc__,
            "loader": module.__loader__ is spec.loader,
            "file": module.__file__ == spec.origin,
            "package": module.__package__,
            "has_path": hasattr(module, "__path__"),
        }
    )


def answer(value: Any) -> Any:
    """A spec's answer: {"raises": kind, "text": ...} raises kind(text);
    FrozenInstanceError stands for a subclass of AttributeError."""
    if not isinstance(value, dict):
        return value
    if value["raises"] == "FrozenInstanceError":
        return dataclasses.FrozenInstanceError(value["text"])
    return getattr(builtins, value["raises"])(value["text"])


@dataclass(frozen=True)
class SpecCase:
    """A spec whose reads by the module are answered from answers (None: as
    the real spec; an attribute absent from them is missing), read number
    fail_read (counted from the module's first read when from_module_start)
    raising fail_kind; run through the create step alone, or through the
    whole import followed by a plain one."""

    answers: dict[str, Any] | None = None
    fail_read: int | None = None
    fail_kind: str = "RuntimeError"
    from_module_start: bool = False
    through: str = "create"


def read_spec(case: SpecCase) -> Outcome:
    import _imp

    dependencies = fakes()
    start = read_start()
    fail_at: tuple[int, str] | None = None
    if case.fail_read is not None:
        offset = read_start(case.through == "import") if case.from_module_start else 0
        fail_at = (case.fail_read + offset, case.fail_kind)
    answers = None if case.answers is None else {k: answer(v) for k, v in case.answers.items()}
    spec = LoggingSpec(answers, start, fail_at)
    if case.through == "create":
        try:
            module = _imp.create_dynamic(spec)
        except BaseException as error:
            outcome = described(error)
        else:
            copied = {k: v for k, v in vars(module).items() if k in COPIED}
            outcome = Outcome(seen={"name": module.__name__, "copied": copied})
        outcome.seen["reads"] = spec.module_reads
        return outcome
    origin = installed_path()  # once the module is imported, its spec is this one
    module, failure = execute(spec)
    outcome = observe(module, failure, dependencies)
    if failure is not None:
        sys.modules.pop(MODULE, None)
        dependencies = fakes()
    else:
        outcome.seen["file"] = module.__file__ == origin
    if fail_at is None:
        outcome.seen["reads"] = spec.reads
    else:
        outcome.seen["failed_read"] = spec.reads[fail_at[0]]
    del failure
    outcome.after = after(module, dependencies)
    return outcome


def creations_before_execution() -> Outcome:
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
    outcome.registered = sys.modules.get(MODULE) is first
    outcome.seen = {
        "distinct": first is not second,
        "recorded": third is first,
        "second_untouched": "Connection" not in vars(second),
    }
    return outcome
