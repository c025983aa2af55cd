"""Creating the module object from its spec, before any execution: what it
copies from the spec, and every read of the spec that fails."""

import dataclasses
from dataclasses import replace

import pytest
from qmr_probe import COPY_ORDER, MODULE, REINITIALISATION
from scenario_runner import run, run_all
from scenarios import creation
from scenarios.creation import Creations, Documented, SpecImported, SpecRead
from scenarios.environment import SpecReads
from scenarios.invariant import Seen, failed_cleanly, succeeded
from scenarios.record import Outcome

FULL_SPEC = {
    "name": MODULE,
    "loader": "the loader",
    "origin": "/the/origin.so",
    "parent": "quillmere.core",
    "submodule_search_locations": None,
}
# A subclass of AttributeError counts as missing too.
ATTRIBUTE_ERROR_SUBCLASS = dataclasses.FrozenInstanceError("a subclass")


def test_first_import_gives_the_documented_module():
    assert run(creation.documented) == Documented(
        name=MODULE,
        doc="The imports from vlsirtools.",
        loader=True,
        file=True,
        package="quillmere.core",
        has_path=False,
        keys_interned=True,
    )


@pytest.mark.parametrize(
    "changes, copied",
    [
        pytest.param(
            {},
            {
                "__loader__": "the loader",
                "__file__": "/the/origin.so",
                "__package__": "quillmere.core",
            },
            id="plain",
        ),
        pytest.param(
            {"submodule_search_locations": ["/a", "/b"]},
            {
                "__loader__": "the loader",
                "__file__": "/the/origin.so",
                "__package__": "quillmere.core",
                "__path__": ["/a", "/b"],
            },
            id="search-locations",
        ),
        pytest.param(
            {"parent": None, "origin": None},
            {"__loader__": "the loader", "__file__": None, "__package__": None},
            id="none-values",
        ),
        pytest.param(
            {"origin": ATTRIBUTE_ERROR_SUBCLASS},
            {"__loader__": "the loader", "__package__": "quillmere.core"},
            id="origin-missing",
        ),
        pytest.param(
            {"loader": None, "parent": ATTRIBUTE_ERROR_SUBCLASS},
            {"__loader__": None, "__file__": "/the/origin.so", "__package__": None},
            id="parent-missing-keeps-default",
        ),
    ],
)
def test_spec_attributes_are_copied(changes, copied):
    read = run(creation.create_from_spec, SpecReads({**FULL_SPEC, **changes}))
    assert read == SpecRead(Outcome(), name=MODULE, copied=copied, reads=COPY_ORDER)


# A read of the spec that fails, through the create step alone or through the
# whole import: the error comes through unchanged, with no entry; only a
# missing origin is passed over (the importer sets __file__ then).
def module_read(offset: int, kind: type[BaseException]) -> SpecReads:
    """The module's own read number offset raising kind, in a whole import."""
    return SpecReads(fail_read=offset, fail_kind=kind, from_module_start=True)


def failed_creation(error: str) -> Seen:
    """A spec read that raised before the module was made: nothing made,
    nothing left, every import afterwards whole."""
    return failed_cleanly((error,), (), (), raised=())


@pytest.mark.parametrize(
    "scenario, reads, read",
    [
        pytest.param(
            creation.create_from_spec,
            SpecReads({k: v for k, v in FULL_SPEC.items() if k != "name"}),
            SpecRead(Outcome(error="AttributeError", message="name"), reads=["name"]),
            id="name-missing",
        ),
        pytest.param(
            creation.create_from_spec,
            SpecReads({**FULL_SPEC, "loader": RuntimeError("from the spec")}),
            SpecRead(Outcome(error="RuntimeError", message="from the spec"), reads=COPY_ORDER[:2]),
            id="loader-raises",
        ),
        pytest.param(
            creation.create_from_spec,
            SpecReads({**FULL_SPEC, "origin": KeyError("from the spec")}),
            SpecRead(Outcome(error="KeyError", message="'from the spec'"), reads=COPY_ORDER[:3]),
            id="origin-raises-non-attribute-error",
        ),
        pytest.param(
            creation.create_from_spec,
            SpecReads(
                {**FULL_SPEC, "submodule_search_locations": ZeroDivisionError("from the spec")}
            ),
            SpecRead(Outcome(error="ZeroDivisionError", message="from the spec"), reads=COPY_ORDER),
            id="search-locations-raise",
        ),
        pytest.param(
            creation.import_from_spec,
            module_read(0, RuntimeError),
            SpecImported(failed_creation("RuntimeError: read name"), failed_read="name"),
            id="imported-name-raises",
        ),
        pytest.param(
            creation.import_from_spec,
            module_read(1, KeyError),
            SpecImported(failed_creation("KeyError: 'read loader'"), failed_read="loader"),
            id="imported-loader-raises-non-attribute-error",
        ),
        pytest.param(
            creation.import_from_spec,
            module_read(2, AttributeError),
            SpecImported(succeeded(by_hand=True), failed_read="origin", file=True),
            id="imported-origin-missing",
        ),
    ],
)
def test_a_failing_spec_read(scenario, reads, read):
    assert run(scenario, reads) == read


@pytest.mark.parametrize("kind", [RuntimeError, AttributeError], ids=lambda kind: kind.__name__)
def test_every_spec_read_that_raises_is_survived(kind):
    # The importer and the module read the spec; each read raises in turn.
    reads = run(creation.import_from_spec, SpecReads()).reads
    assert reads
    cases = [SpecReads(fail_read=i, fail_kind=kind) for i in range(len(reads))]
    for index, read in enumerate(run_all(creation.import_from_spec, cases)):
        raised = SpecImported(
            failed_creation(f"{kind.__name__}: {kind(f'read {reads[index]}')}"),
            failed_read=reads[index],
        )
        # Only a missing attribute may be passed over, and then the module is
        # whole.
        if kind is AttributeError and read.seen.chain == ():
            passed_over = SpecImported(succeeded(by_hand=True), failed_read=reads[index])
            assert replace(read, file=None) == passed_over, (index, reads[index])
        else:
            assert read == raised, (index, reads[index])


def test_creations_before_execution_are_distinct_and_only_the_first_executes():
    assert run(creation.creations_before_execution) == Creations(
        Outcome(error="RuntimeError", message=REINITIALISATION, registered=True),
        distinct=True,
        recorded=True,
        second_untouched=True,
    )
