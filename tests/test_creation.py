"""Creating the module object from its spec, before any execution: what it
copies from the spec, and every read of the spec that fails."""

from dataclasses import replace

import pytest
from qmr_probe import BOUND_NAMES, COPY_ORDER, MODULE, REINITIALISATION
from scenario_runner import run, run_all
from scenarios.creation import SpecCase
from scenarios.record import Outcome

FULL_SPEC = {
    "name": MODULE,
    "loader": "the loader",
    "origin": "/the/origin.so",
    "parent": "quillmere.core",
    "submodule_search_locations": None,
}
# A subclass of AttributeError counts as missing too.
ATTRIBUTE_ERROR_SUBCLASS = {"raises": "FrozenInstanceError", "text": "a subclass"}


def test_first_import_gives_the_documented_module():
    assert run("creation.documented") == Outcome(
        seen={
            "name": MODULE,
            "doc": "The imports from vlsirtools.",
            "loader": True,
            "file": True,
            "package": "quillmere.core",
            "has_path": False,
        }
    )


@pytest.mark.parametrize(
    "changes, copied",
    [
        (
            {},
            {
                "__loader__": "the loader",
                "__file__": "/the/origin.so",
                "__package__": "quillmere.core",
            },
        ),
        (
            {"submodule_search_locations": ["/a", "/b"]},
            {
                "__loader__": "the loader",
                "__file__": "/the/origin.so",
                "__package__": "quillmere.core",
                "__path__": ["/a", "/b"],
            },
        ),
        (
            {"parent": None, "origin": None},
            {"__loader__": "the loader", "__file__": None, "__package__": None},
        ),
        (
            {"origin": ATTRIBUTE_ERROR_SUBCLASS},
            {"__loader__": "the loader", "__package__": "quillmere.core"},
        ),
        (
            {"loader": None, "parent": ATTRIBUTE_ERROR_SUBCLASS},
            {"__loader__": None, "__file__": "/the/origin.so", "__package__": None},
        ),
    ],
    ids=[
        "plain",
        "search-locations",
        "none-values",
        "origin-missing",
        "parent-missing-keeps-default",
    ],
)
def test_spec_attributes_are_copied(changes, copied):
    outcome = run("creation.read_spec", SpecCase({**FULL_SPEC, **changes}))
    assert outcome == Outcome(seen={"name": MODULE, "copied": copied, "reads": COPY_ORDER})


def raising(kind: str) -> dict:
    return {"raises": kind, "text": "from the spec"}


# A read of the spec that fails, through the create step alone or through the
# whole import: the error comes through unchanged, with no entry; only a
# missing origin is passed over (the importer sets __file__ then).
def module_read(offset: int, kind: str) -> SpecCase:
    """The module's own read number offset raising kind, in a whole import."""
    return SpecCase(fail_read=offset, fail_kind=kind, from_module_start=True, through="import")


FAILED_CREATION = Outcome(bound=[], wrong=[], registered=False, after="new")


@pytest.mark.parametrize(
    "case, outcome",
    [
        pytest.param(
            SpecCase({k: v for k, v in FULL_SPEC.items() if k != "name"}),
            Outcome(error="AttributeError", message="name", seen={"reads": ["name"]}),
            id="name-missing",
        ),
        pytest.param(
            SpecCase({**FULL_SPEC, "loader": raising("RuntimeError")}),
            Outcome(error="RuntimeError", message="from the spec", seen={"reads": COPY_ORDER[:2]}),
            id="loader-raises",
        ),
        pytest.param(
            SpecCase({**FULL_SPEC, "origin": raising("KeyError")}),
            Outcome(error="KeyError", message="'from the spec'", seen={"reads": COPY_ORDER[:3]}),
            id="origin-raises-non-attribute-error",
        ),
        pytest.param(
            SpecCase({**FULL_SPEC, "submodule_search_locations": raising("ZeroDivisionError")}),
            Outcome(error="ZeroDivisionError", message="from the spec", seen={"reads": COPY_ORDER}),
            id="search-locations-raise",
        ),
        pytest.param(
            module_read(0, "RuntimeError"),
            replace(
                FAILED_CREATION,
                error="RuntimeError",
                message="read name",
                seen={"failed_read": "name"},
            ),
            id="imported-name-raises",
        ),
        pytest.param(
            module_read(1, "KeyError"),
            replace(
                FAILED_CREATION,
                error="KeyError",
                message="'read loader'",
                seen={"failed_read": "loader"},
            ),
            id="imported-loader-raises-non-attribute-error",
        ),
        pytest.param(
            SpecCase(
                fail_read=2, fail_kind="AttributeError", from_module_start=True, through="import"
            ),
            Outcome(
                bound=BOUND_NAMES,
                wrong=[],
                registered=True,
                after="same",
                seen={"failed_read": "origin", "file": True},
            ),
            id="imported-origin-missing",
        ),
    ],
)
def test_a_failing_spec_read(case, outcome):
    assert run("creation.read_spec", case) == outcome


@pytest.mark.parametrize("kind", ["RuntimeError", "AttributeError"])
def test_every_spec_read_that_raises_is_survived(kind):
    # The importer and the module read the spec; each read raises in turn.
    reads = run("creation.read_spec", SpecCase(through="import")).seen["reads"]
    cases = [SpecCase(fail_read=i, fail_kind=kind, through="import") for i in range(len(reads))]
    for index, outcome in enumerate(run_all("creation.read_spec", cases)):
        raised = replace(
            FAILED_CREATION,
            error=kind,
            message=f"read {reads[index]}",
            seen={"failed_read": reads[index]},
        )
        # Only a missing attribute may be passed over, and then the module is
        # whole.
        if kind == "AttributeError" and outcome.error is None:
            assert outcome.wrong == [] and outcome.after == "same", (index, reads[index])
        else:
            assert outcome == raised, (index, reads[index])


def test_creations_before_execution_are_distinct_and_only_the_first_executes():
    assert run("creation.creations_before_execution") == Outcome(
        error="RuntimeError",
        message=REINITIALISATION,
        registered=True,
        seen={"distinct": True, "recorded": True, "second_untouched": True},
    )
