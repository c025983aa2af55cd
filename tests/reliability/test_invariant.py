"""After a failed load no name reaches the failed module (no sys.modules
entry under any name, no package attribute), the importer's chain holds the
statement's exception and everything raised after it, and an import after
the repair is whole; and in any surroundings the module does no worse than
its pure-Python twin loaded by importlib in the same ones. The paths known,
as tables, and the invariant over drawn surroundings."""

from __future__ import annotations

from dataclasses import replace
from typing import Any

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st
from qmr_probe import (
    ALIAS,
    BOUND_NAMES,
    CIRCUIT,
    MODULE,
    TOOLS,
    entries,
    names_before_statement,
)
from scenario_runner import run, run_all
from scenarios import invariant
from scenarios.environment import (
    PACKAGE,
    Context,
    EntryChange,
    Environment,
    Inner,
    Key,
    Load,
    Package,
    Rebinding,
    Table,
)
from scenarios.invariant import Seen
from scenarios.states import Breakage, DependencyState, ZlibState
from scenarios.surroundings import (
    EXECUTING,
    Handling,
    ImportThen,
    LoadThen,
    Moment,
    PutThen,
    Reraise,
    StarveThen,
    Step,
)

INTERRUPTS = ("KeyboardInterrupt", "SystemExit")
BOUND = tuple(BOUND_NAMES)
WHOLE = (("from-import", "whole"), (MODULE, "whole"), (ALIAS, "whole"))
ATTRIBUTE = f"{PACKAGE}.qmr_vlsir"
ALIAS_ATTRIBUTE = ALIAS
STATEMENT = "RuntimeError: statement"
INTERRUPTED = "KeyboardInterrupt: statement"


def failing(
    load: Load = Load.PLAIN,
    load_name: str = "",
    statement: type[BaseException] = RuntimeError,
    **more: Any,
) -> Environment:
    """A load whose last statement fails: vlsirtools raises statement as it
    is imported."""
    return Environment(
        breakages=(Breakage(TOOLS.module, DependencyState.RAISES_ON_IMPORT),),
        import_raises=statement("statement"),
        load=load,
        load_name=load_name,
        **more,
    )


def compared(table: Table, *kinds: type[BaseException] | None) -> tuple[Any, ...]:
    """Answers of a key of table: None quiet, a kind raising "<table> compared"."""
    return tuple(None if kind is None else kind(f"{table.value} compared") for kind in kinds)


def key(table: Table, *kinds: type[BaseException] | None, armed_at: Step = Step.STATEMENT) -> Key:
    return Key(table, compared(table, *kinds), armed_at)


def attempt(environment: Environment) -> Seen:
    return run(invariant.attempt, environment)


def facts(seen: Seen) -> dict[str, Any]:
    """What the tables compare whole."""
    return {
        "chain": seen.chain,
        "raised": seen.raised,
        "inner": seen.inner,
        "holding": seen.holding,
        "attributes": seen.attributes,
        "after": seen.after,
        "from_import_is_import": seen.from_import_is_import,
    }


def left(
    *chain: str, inner: str | None = None, holding=(), attributes=(), raised=None
) -> dict[str, Any]:
    """A failed load whose chain is chain (oldest first; unless raised says
    otherwise, the surroundings raised each in that order) and whose repair
    gives whole modules."""
    return {
        "chain": chain,
        "raised": chain if raised is None else tuple(raised),
        "inner": inner,
        "holding": tuple(holding),
        "attributes": tuple(attributes),
        "after": WHOLE,
        "from_import_is_import": True,
    }


def the_statement_failed(seen: Seen) -> None:
    """The last statement failed with everything before it bound; the module
    is not registered unless its entry is one that stays."""
    assert seen.bound == tuple(names_before_statement(TOOLS)), seen
    if seen.chain[-1] in (STATEMENT, INTERRUPTED):
        # The statement's entry, unless making its frame raised.
        report_raised = any(r.endswith("namespace compared") for r in seen.raised)
        assert seen.entries == (() if report_raised else tuple(entries(TOOLS.line))), seen
    assert seen.registered == (MODULE in seen.holding), seen


# The statement at line 19 fails (its vlsirtools raises); meanwhile another
# import of the module is handed the module being executed and stored it.
HANDED_THE_EXECUTING_MODULE = [
    # The failed module stays importable under the other name, and as the
    # attribute of that name's package.
    pytest.param(failing(inner=Inner(ALIAS)), id="alias-nested-in-a-plain-import"),
    pytest.param(
        failing(inner=Inner(ALIAS, thread=True)), id="alias-from-a-thread-in-a-plain-import"
    ),
    pytest.param(failing(Load.BY_HAND, inner=Inner(ALIAS)), id="alias-nested-in-a-load-by-hand"),
    pytest.param(
        failing(load_name=ALIAS, inner=Inner(ALIAS)), id="alias-in-a-plain-import-of-the-alias-name"
    ),
    # A plain import inside the load, before it registers: importlib binds
    # the module as the attribute qmr_vlsir of quillmere.core.
    pytest.param(
        failing(Load.BY_HAND, inner=Inner(MODULE, at=Moment.DECOMPRESS)),
        id="full-name-nested-in-decompress",
    ),
    pytest.param(
        failing(Load.BY_HAND, inner=Inner(MODULE, thread=True, at=Moment.DECOMPRESS)),
        id="full-name-from-a-thread-in-decompress",
    ),
    pytest.param(
        failing(Load.BY_HAND, inner=Inner(MODULE, at=Moment.FINALISER)),
        id="full-name-from-a-finaliser",
    ),
    pytest.param(
        failing(Load.BY_HAND, inner=Inner(MODULE, thread=True, at=Moment.FINALISER)),
        id="full-name-from-a-thread-that-a-finaliser-starts",
    ),
    pytest.param(
        failing(Load.BY_HAND, inner=Inner(MODULE, thread=True)),
        id="full-name-from-a-thread-at-the-statement",
    ),
    pytest.param(
        failing(Load.BY_HAND, ALIAS, inner=Inner(MODULE, at=Moment.DECOMPRESS)),
        id="full-name-nested-in-a-load-under-the-alias",
    ),
    pytest.param(
        failing(Load.BY_HAND, ALIAS, inner=Inner(MODULE, thread=True, at=Moment.DECOMPRESS)),
        id="full-name-from-a-thread-in-decompress-in-a-load-under-the-alias",
    ),
    # In the import of zlib that the module makes (zlib out of sys.modules).
    pytest.param(
        failing(Load.BY_HAND, inner=Inner(MODULE, at=Moment.ZLIB_IMPORT)),
        id="full-name-nested-in-the-import-of-zlib",
    ),
    pytest.param(
        failing(Load.BY_HAND, ALIAS, inner=Inner(MODULE, at=Moment.ZLIB_IMPORT)),
        id="full-name-nested-in-the-import-of-zlib-in-a-load-under-the-alias",
    ),
    pytest.param(
        failing(inner=Inner(ALIAS, at=Moment.DECOMPRESS)),
        id="alias-nested-in-decompress-in-a-plain-import",
    ),
]


@pytest.mark.parametrize("environment", HANDED_THE_EXECUTING_MODULE)
def test_no_name_keeps_a_module_handed_to_another_import(environment):
    got = attempt(environment)
    assert facts(got) == left(STATEMENT, inner=EXECUTING)
    the_statement_failed(got)
    # Nor does any reference of the module's own: once the clean-up and the
    # imports after it are over, the half module (bound meanwhile as an
    # entry, or as the attribute of its package) is freed.
    assert got.freed, got


# A load by hand whose registration store is refused: the comparison of a
# key colliding with the full name imports the full name (which is handed
# the module and stores it), then raises.
@pytest.mark.memcheck
@pytest.mark.parametrize(
    "load_name", [pytest.param(MODULE, id="full-name"), pytest.param(ALIAS, id="another-name")]
)
def test_a_refused_registration_store_leaves_no_entry(load_name):
    refused = Key(
        Table.MODULES, (None, ImportThen(RuntimeError("modules compared"))), armed_at=Step.START
    )
    got = attempt(failing(Load.BY_HAND, load_name, keys=(refused,)))
    assert facts(got) == left("RuntimeError: modules compared", inner=EXECUTING)
    assert got.bound == () and not got.registered, got


# What the clean-up and the report raise, by where: "modules" is a key of
# sys.modules colliding with the full name (the clean-up's lookup, then its
# delete), "namespace" one of the module's namespace colliding with
# __name__ (the traceback frame), "package" one of quillmere.core colliding
# with qmr_vlsir (the clean-up's lookup of the attribute). Whatever the
# clean-up raises, and an interrupt of the report, goes on with what it
# interrupted as its context; an ordinary error of the report only costs the
# entry. A lookup or delete that raised leaves its entry or attribute, as
# importlib's own clean-up does.
RAISED_AFTER = [
    pytest.param(
        failing(
            Load.BY_HAND, statement=KeyboardInterrupt, keys=(key(Table.MODULES, KeyboardInterrupt),)
        ),
        left(INTERRUPTED, "KeyboardInterrupt: modules compared", holding=(MODULE,)),
        id="interrupt-then-interrupt-of-the-clean-up",
    ),
    pytest.param(
        failing(
            Load.BY_HAND,
            statement=KeyboardInterrupt,
            keys=(key(Table.NAMESPACE, KeyboardInterrupt),),
        ),
        left(INTERRUPTED, "KeyboardInterrupt: namespace compared"),
        id="interrupt-then-interrupt-of-the-report",
    ),
    pytest.param(
        failing(statement=KeyboardInterrupt, keys=(key(Table.NAMESPACE, SystemExit),)),
        left(INTERRUPTED, "SystemExit: namespace compared"),
        id="interrupt-then-exit-of-the-report-in-a-plain-import",
    ),
    pytest.param(
        failing(Load.BY_HAND, keys=(key(Table.NAMESPACE, KeyboardInterrupt),)),
        left(STATEMENT, "KeyboardInterrupt: namespace compared"),
        id="error-then-interrupt-of-the-report",
    ),
    pytest.param(
        failing(
            Load.BY_HAND, statement=KeyboardInterrupt, keys=(key(Table.MODULES, RuntimeError),)
        ),
        left(INTERRUPTED, "RuntimeError: modules compared", holding=(MODULE,)),
        id="interrupt-then-error-of-the-clean-up-lookup",
    ),
    pytest.param(
        failing(Load.BY_HAND, keys=(key(Table.MODULES, RuntimeError),)),
        left(STATEMENT, "RuntimeError: modules compared", holding=(MODULE,)),
        id="error-then-error-of-the-clean-up-lookup",
    ),
    pytest.param(
        failing(Load.BY_HAND, keys=(key(Table.MODULES, None, RuntimeError),)),
        left(STATEMENT, "RuntimeError: modules compared", holding=(MODULE,)),
        id="error-then-error-of-the-clean-up-delete",
    ),
    # importlib's own delete of its entry runs next, and succeeds.
    pytest.param(
        failing(keys=(key(Table.MODULES, RuntimeError),)),
        left(STATEMENT, "RuntimeError: modules compared"),
        id="error-of-the-clean-up-in-a-plain-import",
    ),
    pytest.param(
        failing(
            Load.BY_HAND,
            inner=Inner(MODULE, at=Moment.DECOMPRESS),
            keys=(key(Table.PACKAGE, RuntimeError),),
        ),
        left(STATEMENT, "RuntimeError: package compared", inner=EXECUTING, attributes=[ATTRIBUTE]),
        id="error-then-error-of-the-package-attribute-lookup",
    ),
    # An ordinary error of the report only costs the entry.
    pytest.param(
        failing(Load.BY_HAND, keys=(key(Table.NAMESPACE, RuntimeError),)),
        left(STATEMENT, raised=(STATEMENT, "RuntimeError: namespace compared")),
        id="error-then-error-of-the-report",
    ),
    # The lookup of the package's own entry raises (the clean-up looks the
    # package up to unbind the attribute that the inner import bound).
    pytest.param(
        failing(
            Load.BY_HAND,
            inner=Inner(MODULE, at=Moment.DECOMPRESS),
            keys=(key(Table.PACKAGE_ENTRY, RuntimeError),),
        ),
        left(
            STATEMENT,
            "RuntimeError: package-entry compared",
            inner=EXECUTING,
            attributes=[ATTRIBUTE],
        ),
        id="error-then-error-of-the-package-entry-lookup",
    ),
    # A plain import of the other name: the clean-up's lookup of that entry
    # raises; importlib's own delete of it runs next, and succeeds.
    pytest.param(
        failing(load_name=ALIAS, keys=(key(Table.ALIAS, RuntimeError),)),
        left(STATEMENT, "RuntimeError: alias compared"),
        id="error-then-error-of-the-clean-up-lookup-of-the-other-name",
    ),
    # Both the entry's drop and the attribute's unbinding raise: the chain in
    # the order the clean-up ran them.
    pytest.param(
        failing(
            Load.BY_HAND,
            inner=Inner(MODULE, at=Moment.DECOMPRESS),
            keys=(key(Table.MODULES, None, RuntimeError), key(Table.PACKAGE, KeyboardInterrupt)),
        ),
        left(
            STATEMENT,
            "RuntimeError: modules compared",
            "KeyboardInterrupt: package compared",
            inner=EXECUTING,
            holding=(MODULE,),
            attributes=[ATTRIBUTE],
        ),
        id="error-then-errors-of-the-entry-drop-and-of-the-unbinding",
    ),
    # A package whose __delattr__ refuses: the attribute goes all the same,
    # through the package's dict, and its hook never runs (importlib runs
    # none of a package's hooks when a load fails).
    pytest.param(
        failing(
            Load.BY_HAND,
            inner=Inner(MODULE, at=Moment.DECOMPRESS),
            package=Package.REFUSING_DELATTR,
        ),
        left(STATEMENT, inner=EXECUTING),
        id="error-then-refusing-delattr-never-asked",
    ),
    # The statement's exception carries a cycle in its context (which does
    # not pass through it), and the clean-up raises: the chain ends.
    pytest.param(
        failing(
            Load.BY_HAND, keys=(key(Table.MODULES, RuntimeError),), import_context=Context.CYCLE
        ),
        left(
            "ValueError: second of a cycle",
            "ValueError: first of a cycle",
            STATEMENT,
            "RuntimeError: modules compared",
            holding=(MODULE,),
            raised=(STATEMENT, "RuntimeError: modules compared"),
        ),
        id="error-with-a-cycle-in-its-context-then-error-of-the-clean-up",
    ),
    pytest.param(
        failing(Load.BY_HAND, keys=(key(Table.MODULES, RuntimeError),), import_context=Context.ONE),
        left(
            "ValueError: earlier",
            STATEMENT,
            "RuntimeError: modules compared",
            holding=(MODULE,),
            raised=(STATEMENT, "RuntimeError: modules compared"),
        ),
        id="error-with-a-context-then-error-of-the-clean-up",
    ),
]


@pytest.mark.memcheck
@pytest.mark.parametrize("environment, expected", RAISED_AFTER)
def test_what_the_clean_up_and_the_report_raise_goes_on_after_the_failure(environment, expected):
    got = attempt(environment)
    assert facts(got) == expected
    the_statement_failed(got)


# The lookup of the first statement's module in sys.modules (is it loaded
# with every name?) raises: the statement fails with that very error. Armed
# at the start alike for a plain import and a load by hand, under either name.
@pytest.mark.parametrize("kind", [RuntimeError, KeyboardInterrupt], ids=lambda kind: kind.__name__)
@pytest.mark.parametrize("load", Load, ids=lambda load: load.value)
@pytest.mark.parametrize("load_name", ["", ALIAS], ids=["full-name", "another-name"])
def test_a_failing_lookup_of_a_loaded_dependency_fails_its_statement(kind, load, load_name):
    lookup = key(Table.DEPENDENCY, kind, armed_at=Step.START)
    got = attempt(failing(load, load_name, keys=(lookup,)))
    assert facts(got) == left(f"{kind.__name__}: dependency compared")
    assert got.bound == () and got.entries == tuple(entries(CIRCUIT.line)), got


# Code the surroundings run inside the clean-up or the report, beside the
# failed module: each gets nothing of it, and leaves what is the user's.
def test_a_load_by_hand_inside_the_report_is_not_handed_the_failed_module():
    report = Key(Table.NAMESPACE, (LoadThen(None),))
    got = attempt(failing(Load.BY_HAND, keys=(report,)))
    assert got.loaded_by_hand not in (None, EXECUTING), got
    assert facts(got) == left(STATEMENT)


def test_a_users_object_put_where_the_module_stood_stays():
    # The clean-up's lookup of the entry puts a user's object in the entry
    # and in the package attribute that the inner import bound.
    put = Key(Table.MODULES, (PutThen(None),))
    got = attempt(failing(Load.BY_HAND, inner=Inner(MODULE, at=Moment.DECOMPRESS), keys=(put,)))
    assert got.user_object_kept is True, got
    assert (got.holding, got.attributes) == ((), ()), got


def test_decompress_failing_after_the_module_was_aliased_leaves_no_alias():
    environment = failing(
        Load.BY_HAND, inner=Inner(ALIAS, at=Moment.DECOMPRESS), zlib=ZlibState.DECOMPRESS_RAISES
    )
    got = attempt(environment)
    assert got.chain == ("ValueError: refused",) and got.inner == EXECUTING, got
    assert (got.holding, got.attributes, got.after) == ((), (), WHOLE), got


def test_a_module_stored_under_a_key_that_is_no_text_leaves_the_failure_alone():
    # The clean-up takes the entry away; importlib leaves it for the twin,
    # whose clean-up removes its own name alone.
    environment = failing(Load.BY_HAND, stores=(42,))
    got, twin = run_all(invariant.attempt, [environment, replace(environment, twin=True)])
    assert got.chain == twin.chain == (STATEMENT,), got
    assert (got.holding, twin.holding) == ((), ("42",)), (got, twin)


# A plain import, with a key of sys.modules colliding with the module's name
# that answers so in the clean-up: the importer gets the chain that the
# pure-Python twin of the module gives in the same surroundings, where
# importlib's own clean-up meets the key.
TWIN_CHAINS = [
    pytest.param(KeyboardInterrupt, (KeyboardInterrupt,), id="interrupt-then-interrupt"),
    pytest.param(KeyboardInterrupt, (RuntimeError,), id="interrupt-then-error"),
    pytest.param(RuntimeError, (KeyboardInterrupt,), id="error-then-interrupt"),
    pytest.param(RuntimeError, (RuntimeError,), id="error-then-error"),
    pytest.param(RuntimeError, (None,), id="error-then-quiet"),
]


@pytest.mark.parametrize("statement, answers", TWIN_CHAINS)
def test_the_chain_is_the_one_of_a_pure_python_twin(statement, answers):
    environment = failing(statement=statement, keys=(key(Table.MODULES, *answers),))
    got, twin = run_all(invariant.attempt, [environment, replace(environment, twin=True)])
    assert got.chain == twin.chain == twin.raised
    assert got.chain[0] == f"{statement.__name__}: statement"
    assert got.holding == got.attributes == ()


# ---- no worse than the twin: the surroundings that the old clean-up meets -

# Each surrounding, run for the module and for the twin: what the twin
# leaves, the module may leave; every exception of the twin's chain that the
# module's surroundings raised too is in the module's chain, the very
# object; the imports afterwards are whole.
THE_TWINS_SURROUNDINGS = [
    # The clean-up reads the package attribute with a full lookup, which
    # runs the package's lazy __getattr__ (an import of the module again).
    pytest.param(
        failing(load_name=ALIAS, package=Package.LAZY_GETATTR),
        id="package-with-a-lazy-getattr",
    ),
    pytest.param(
        failing(load_name=ALIAS, package=Package.RAISING_GETATTR),
        id="package-with-a-raising-getattr",
    ),
    # Code the clean-up runs raises while handling an exception of its own;
    # a bare raise in it re-raises the failure.
    pytest.param(
        failing(
            keys=(
                Key(
                    Table.MODULES,
                    (Handling(ValueError("its own"), RuntimeError("modules compared")),),
                ),
            )
        ),
        id="clean-up-raising-while-handling-its-own-exception",
    ),
    pytest.param(
        failing(keys=(Key(Table.MODULES, (Reraise(),)),)),
        id="clean-up-with-a-bare-raise",
    ),
    # sys.modules rebound: the alias entry that the inner import made is in
    # the mapping that sys.modules names.
    *[
        pytest.param(
            failing(inner=Inner(ALIAS), modules=rebinding),
            id=f"sys-modules-rebound-to-a-{rebinding.value}",
        )
        for rebinding in (Rebinding.DICT_SUBCLASS, Rebinding.COPY, Rebinding.USER_DICT)
    ],
    # Another thread is handed the executing module and finishes its plain
    # import of the other name after the failure's clean-up: the window that
    # the README names, open where the twin's is not.
    pytest.param(
        failing(inner=Inner(ALIAS, thread=True, finishes_after_the_load=True)),
        id="plain-import-of-the-alias-from-a-thread-finishing-after-the-clean-up",
        marks=pytest.mark.xfail(strict=True, reason="the window the README names"),
    ),
    # The entry goes before the failure: the package attribute that the
    # inner import bound stays unless the clean-up unbinds it by the name it
    # was handed out under.
    *[
        pytest.param(
            failing(
                Load.BY_HAND,
                name if name == ALIAS else "",
                inner=Inner(name, at=Moment.DECOMPRESS),
                entry_change=EntryChange(name, replaced),
            ),
            id=f"{'alias' if name == ALIAS else 'full-name'}-entry-"
            f"{'replaced' if replaced else 'deleted'}-before-the-failure",
        )
        for name in (MODULE, ALIAS)
        for replaced in (False, True)
    ],
    # Alike in the old clean-up, and must stay so.
    pytest.param(failing(), id="plain-import"),
    pytest.param(failing(Load.BY_HAND, inner=Inner(ALIAS)), id="alias-nested-in-a-load-by-hand"),
    pytest.param(
        failing(keys=(key(Table.MODULES, None, KeyboardInterrupt),)),
        id="interrupt-of-the-delete",
    ),
]


def guarded(got: Seen, environment: Environment) -> tuple[set[str], set[str]]:
    """The entries and the package attributes that may stay: those whose
    lookup or removal raised, as importlib's own clean-up leaves them."""
    raised = " ".join(got.raised)
    # A bare raise re-raises the failure itself: that lookup raised too.
    reraised = {
        key.table for key in environment.keys if any(isinstance(a, Reraise) for a in key.answers)
    }
    entries = {MODULE} if "modules compared" in raised or Table.MODULES in reraised else set()
    if "alias compared" in raised or Table.ALIAS in reraised:
        entries.add(ALIAS)
    # A key of the package's dict guards the full name's attribute; a key of
    # sys.modules colliding with the package's name guards that package's.
    attributes = {ATTRIBUTE} if "package compared" in raised else set()
    if "package-entry compared" in raised or "package delattr" in raised:
        attributes.add(f"{environment.package_name}.qmr_vlsir")
    return entries, attributes


def no_worse_than_the_twin(got: Seen, twin: Seen, environment: Environment) -> None:
    """The differential invariant: got (the module) against twin."""
    # Where a lookup raised, the entry or attribute it guards may stay, as
    # importlib's own clean-up leaves it.
    entries, attributes = guarded(got, environment)
    assert set(got.holding) <= set(twin.holding) | entries, (got, twin)
    assert set(got.attributes) <= set(twin.attributes) | attributes, (got, twin)
    if environment.fail_in_clean_up is not None:
        # The allocations after the failure differ: the chains do too.
        assert got.after == WHOLE and got.from_import_is_import, got
        return
    # Every exception of the twin's chain that the surroundings raised in the
    # module's run too is in its chain, the very object; the module adds no
    # exception of its own to what the twin's chain holds.
    for link in twin.chain:
        if link in got.raised:
            assert link in got.chain, (got, twin)
    assert set(got.chain) - set(twin.chain) <= set(got.raised), (got, twin)
    # The module runs no code of the package's that importlib would not run.
    getattr_ran = [r for r in got.raised if r.endswith("package getattr")]
    assert not getattr_ran or set(getattr_ran) <= set(twin.raised), (got, twin)
    assert got.after == WHOLE and got.from_import_is_import, got


@pytest.mark.parametrize("environment", THE_TWINS_SURROUNDINGS)
def test_no_worse_than_the_twin_in_the_same_surroundings(environment):
    got, twin = run_all(invariant.attempt, [environment, replace(environment, twin=True)])
    no_worse_than_the_twin(got, twin, environment)


# An allocation failing at each point after the statement's failure (the
# clean-up's snapshot, its lookups and deletes, the chaining): no entry of
# the module stays, and the next plain import is whole, never handed it.
# (After a plain import importlib's own clean-up drops the entry too.)
@pytest.mark.parametrize(
    "load",
    [
        pytest.param(Load.PLAIN, id="plain"),
        pytest.param(Load.BY_HAND, id="by-hand"),
    ],
)
def test_an_allocation_failing_in_the_clean_up_leaves_no_entry(load):
    environments = [failing(load, fail_in_clean_up=n) for n in range(80)]
    for environment, got in zip(
        environments, run_all(invariant.attempt, environments), strict=True
    ):
        assert got.holding == () and got.attributes == (), (environment.fail_in_clean_up, got)
        assert got.after == WHOLE, (environment.fail_in_clean_up, got)
        assert got.freed, (environment.fail_in_clean_up, got)


# The allocation of the clean-up's snapshot (the first after the
# registration's lookup, where a key colliding with the full name makes the
# next allocation fail; the snapshot allocates once it finds the module
# stored under a name of no record): its MemoryError goes on with the
# statement's failure in its chain, neither swallowed nor set back over by
# the failure. The name that only the snapshot would find stays.
@pytest.mark.parametrize("load", [Load.PLAIN, Load.BY_HAND], ids=lambda load: load.value)
@pytest.mark.parametrize(
    "load_name", [pytest.param("", id="full-name"), pytest.param(ALIAS, id="another-name")]
)
def test_the_snapshots_allocation_failure_follows_the_failure(load, load_name):
    starving = Key(Table.MODULES, (StarveThen(),))
    got = attempt(failing(load, load_name, stores=("elsewhere",), keys=(starving,)))
    assert facts(got) == left(
        STATEMENT, "MemoryError: ", holding=["elsewhere"], raised=[STATEMENT]
    ), got
    assert got.allocation_failed and got.freed, got


# A package of its own, held only by its sys.modules entry, whose
# __getattr__ drops that entry: the clean-up reads the package through its
# dict, so no __getattr__ runs and the package survives (were it held
# borrowed while one ran, the sanitizers and memcheck would see it freed).
@pytest.mark.memcheck
@pytest.mark.parametrize("load", [Load.PLAIN, Load.BY_HAND], ids=lambda load: load.value)
@pytest.mark.parametrize(
    "inner",
    [
        pytest.param(None, id="attribute-never-bound"),
        pytest.param(Inner(MODULE, at=Moment.DECOMPRESS), id="attribute-bound-meanwhile"),
    ],
)
def test_a_package_whose_getattr_drops_it_is_read_through_its_dict(load, inner):
    got = attempt(failing(load, package=Package.DROPPING_GETATTR, inner=inner))
    expected_inner = None if inner is None else EXECUTING
    assert facts(got) == left(STATEMENT, inner=expected_inner), got
    assert got.package_kept and got.freed, got


# A load run near the recursion limit: wherever the limit is met (zlib's
# import, a dependency that its finder serves), the load comes whole or
# fails leaving no name that holds the module, which is freed.
@pytest.mark.parametrize("load", [Load.PLAIN, Load.BY_HAND], ids=lambda load: load.value)
@pytest.mark.parametrize(
    "provided",
    [
        pytest.param((), id="dependencies-loaded"),
        pytest.param((TOOLS.module,), id="vlsirtools-found"),
    ],
)
def test_a_load_near_the_recursion_limit_leaves_nothing(load, provided):
    environments = [
        Environment(load=load, provided=provided, frames_to_spare=n) for n in range(2, 40, 2)
    ]
    outcomes = set()
    for environment, got in zip(
        environments, run_all(invariant.attempt, environments), strict=True
    ):
        outcomes.add(got.chain[-1:])
        if got.chain:
            assert (got.holding, got.attributes, got.registered) == ((), (), False), got
            assert got.after == WHOLE and got.freed, (environment.frames_to_spare, got)
        else:
            assert got.registered and got.bound == BOUND and got.wrong == (), got
    # The walk meets the limit and gets past it.
    assert () in outcomes and len(outcomes) > 1, outcomes


# ---- the invariant over drawn surroundings ---------------------------------

EXAMPLES = settings(max_examples=100)
KINDS: st.SearchStrategy[type[BaseException]] = st.sampled_from(
    [KeyboardInterrupt, RuntimeError, SystemExit]
)


def answers(table: Table, kinds=KINDS):
    """Quiet comparisons, then one that raises: the comparison drawn."""
    return st.tuples(st.integers(0, 2), kinds).map(lambda d: (None,) * d[0] + compared(table, d[1]))


@st.composite
def surroundings(draw) -> tuple[Environment, bool]:
    """An environment, and whether it keeps to what the absolute invariant
    (no entry but where a lookup raised, the chain as raised) holds for."""
    load = draw(st.sampled_from(Load))
    load_name = draw(st.sampled_from(["", ALIAS]))
    name = load_name or MODULE
    inner = None
    if draw(st.integers(0, 3)):
        moments = [Moment.DECOMPRESS, Moment.FINALISER, Moment.STATEMENT, Moment.ZLIB_IMPORT]
        inner = Inner(
            draw(st.sampled_from([MODULE, ALIAS])),
            draw(st.booleans()),
            draw(st.sampled_from(moments)),
        )
    if (
        inner is not None
        and inner.thread
        and (inner.at is Moment.STATEMENT or (load is Load.PLAIN and inner.name == name))
    ):
        # The twin's other thread would wait for the lock of vlsirtools (or
        # of the name that a plain import holds) while the load waits for
        # the thread: importlib itself deadlocks there.
        inner = replace(inner, thread=False)
    keys = [
        Key(table, draw(answers(table)))
        for table in (
            Table.MODULES,
            Table.ALIAS,
            Table.NAMESPACE,
            Table.PACKAGE,
            Table.PACKAGE_ENTRY,
        )
        if draw(st.booleans())
    ]
    if draw(st.integers(0, 5)) == 0:
        # The first statement fails instead, as it looks its module up.
        keys.append(Key(Table.DEPENDENCY, draw(answers(Table.DEPENDENCY)), Step.START))
    if load is Load.BY_HAND and draw(st.integers(0, 3)) == 0:
        # The registration store refused after an import inside it.
        refused = ImportThen(draw(KINDS)("modules compared"))
        keys.append(Key(Table.MODULES, (None, refused), Step.START))
        inner = None
    extra: dict[str, Any] = {
        # Not a cycle: raising while handling an exception whose context
        # holds one loops for ever in 3.12 itself, so the twin could not run.
        "import_context": draw(st.sampled_from([Context.NONE, Context.ONE])),
        "stores": draw(st.sampled_from([(), (42,)])),
    }
    if draw(st.integers(0, 4)) == 0:
        extra["package"] = Package.REFUSING_DELATTR
    classic = "package" not in extra
    if draw(st.booleans()):
        # Surroundings where the absolute invariant is not importlib's
        # either: only the twin is the reference there.
        classic = False
        if draw(st.integers(0, 3)) == 0:
            extra["package"] = draw(
                st.sampled_from([Package.LAZY_GETATTR, Package.RAISING_GETATTR])
            )
        if draw(st.integers(0, 3)) == 0:
            extra["modules"] = draw(st.sampled_from(list(Rebinding)[1:]))
        if draw(st.integers(0, 3)) == 0:
            extra["entry_change"] = EntryChange(
                draw(st.sampled_from([MODULE, ALIAS])), draw(st.booleans())
            )
        if draw(st.integers(0, 3)) == 0:
            extra["fail_in_clean_up"] = draw(st.integers(0, 80))
        if draw(st.integers(0, 4)) == 0:
            own = Handling(ValueError("its own"), draw(KINDS)("modules compared"))
            keys.append(Key(Table.MODULES, (draw(st.sampled_from([own, Reraise()])),)))
        if extra.get("modules") is not None and inner is not None:
            if inner.at is Moment.ZLIB_IMPORT:
                # A first import of zlib under a rebound sys.modules fails
                # for any extension that imports by name (see _rebind).
                inner = replace(inner, at=Moment.DECOMPRESS)
    environment = failing(load, load_name, draw(KINDS), inner=inner, keys=tuple(keys), **extra)
    return environment, classic


def given_up(raised: str) -> bool:
    """An ordinary error of the report: the entry is given up for it."""
    kind, where = raised.split(": ", 1)
    return where == "namespace compared" and kind not in INTERRUPTS


@EXAMPLES
@given(surroundings())
def test_no_name_reaches_a_failed_module_in_any_surroundings(case):
    environment, classic = case
    got, twin = run_all(invariant.attempt, [environment, replace(environment, twin=True)])
    no_worse_than_the_twin(got, twin, environment)
    if not classic:
        return
    context = {
        Context.NONE: (),
        Context.ONE: ("ValueError: earlier",),
        Context.CYCLE: ("ValueError: second of a cycle", "ValueError: first of a cycle"),
    }[environment.import_context]
    chain = got.chain[len(context) :] if got.chain[: len(context)] == context else got.chain
    assert chain == tuple(r for r in got.raised if not given_up(r)), got
    assert got.chain, got
    # An entry or attribute stays only where looking it up or taking it out
    # raised, as importlib's own clean-up leaves it; an entry under a key
    # that is no text stays as it does for the twin.
    entries, attributes = guarded(got, environment)
    assert set(got.holding) <= entries | ({"42"} if environment.stores else set()), got
    assert set(got.attributes) <= attributes, got
