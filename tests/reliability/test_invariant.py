"""After a failed execution no name reaches the failed module (no sys.modules
entry under any name, no package attribute), the importer's chain holds the
statement's exception and every interrupt and clean-up error after it, and
an import after the repair is whole: the paths known, as a table, and the
invariant over drawn surroundings."""

from __future__ import annotations

from dataclasses import replace

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st
from qmr_probe import MODULE
from scenario_runner import run
from scenarios import invariant
from scenarios.invariant import (
    ALIAS,
    EXECUTING,
    PACKAGE,
    At,
    Hostile,
    ImportThen,
    Inner,
    Key,
    Left,
    Table,
)
from scenarios.surroundings import Step

INTERRUPTS = ("KeyboardInterrupt", "SystemExit")
WHOLE = (("from-import", "whole"), (MODULE, "whole"), (ALIAS, "whole"))
ATTRIBUTE = f"{PACKAGE}.qmr_vlsir"


def attempt(case: Hostile) -> Left:
    return run(invariant.attempt, case)


def left(*chain: str, inner: str | None = None, holding: tuple[str, ...] = (), bound=()) -> Left:
    """A failed load whose chain is chain (oldest first; the surroundings
    raised each in that order) and whose repair gives whole modules."""
    return Left(chain, chain, inner, tuple(holding), tuple(bound), WHOLE, True)


STATEMENT = "RuntimeError: statement"
INTERRUPTED = "KeyboardInterrupt: statement"

# The statement at line 19 fails (its vlsirtools raises); meanwhile another
# import of the module is handed the module being executed and stored it.
HANDED_THE_EXECUTING_MODULE = [
    # The failed module stays importable under the other name, and as the
    # attribute of that name's package.
    pytest.param(Hostile(inner=Inner(ALIAS)), id="alias-nested-in-a-plain-import"),
    pytest.param(
        Hostile(inner=Inner(ALIAS, thread=True)), id="alias-from-a-thread-in-a-plain-import"
    ),
    pytest.param(Hostile(by_hand=True, inner=Inner(ALIAS)), id="alias-nested-in-a-load-by-hand"),
    pytest.param(
        Hostile(ALIAS, inner=Inner(ALIAS)), id="alias-in-a-plain-import-of-the-alias-name"
    ),
    # A plain import inside the load, before it registers: importlib binds
    # the module as the attribute qmr_vlsir of quillmere.core.
    pytest.param(
        Hostile(by_hand=True, inner=Inner(MODULE, at=At.DECOMPRESS)),
        id="full-name-nested-in-decompress",
    ),
    pytest.param(
        Hostile(by_hand=True, inner=Inner(MODULE, thread=True, at=At.DECOMPRESS)),
        id="full-name-from-a-thread-in-decompress",
    ),
    pytest.param(
        Hostile(by_hand=True, inner=Inner(MODULE, at=At.FINALISER)),
        id="full-name-from-a-finaliser",
    ),
    pytest.param(
        Hostile(by_hand=True, inner=Inner(MODULE, thread=True, at=At.FINALISER)),
        id="full-name-from-a-thread-that-a-finaliser-starts",
    ),
    pytest.param(
        Hostile(by_hand=True, inner=Inner(MODULE, thread=True)),
        id="full-name-from-a-thread-at-the-statement",
    ),
    pytest.param(
        Hostile(ALIAS, by_hand=True, inner=Inner(MODULE, at=At.DECOMPRESS)),
        id="full-name-nested-in-a-load-under-the-alias",
    ),
]


@pytest.mark.parametrize("case", HANDED_THE_EXECUTING_MODULE)
def test_no_name_keeps_a_module_handed_to_another_import(case):
    assert attempt(case) == left(STATEMENT, inner=EXECUTING)


# A load by hand whose registration store is refused: the comparison of a
# key colliding with the full name imports the full name (which is handed
# the module and stores it), then raises.
@pytest.mark.memcheck
@pytest.mark.parametrize(
    "load_name", [pytest.param(MODULE, id="full-name"), pytest.param(ALIAS, id="another-name")]
)
def test_a_refused_registration_store_leaves_no_entry(load_name):
    case = Hostile(
        load_name,
        by_hand=True,
        keys=(Key(Table.MODULES, (None, ImportThen(RuntimeError)), armed_at=Step.START),),
    )
    assert attempt(case) == left("RuntimeError: modules compared", inner=EXECUTING)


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
        Hostile(
            statement=KeyboardInterrupt,
            keys=(Key(Table.MODULES, (KeyboardInterrupt,)),),
            by_hand=True,
        ),
        left(INTERRUPTED, "KeyboardInterrupt: modules compared", holding=(MODULE,)),
        id="interrupt-then-interrupt-of-the-clean-up",
    ),
    pytest.param(
        Hostile(
            statement=KeyboardInterrupt,
            keys=(Key(Table.NAMESPACE, (KeyboardInterrupt,)),),
            by_hand=True,
        ),
        left(INTERRUPTED, "KeyboardInterrupt: namespace compared"),
        id="interrupt-then-interrupt-of-the-report",
    ),
    pytest.param(
        Hostile(statement=KeyboardInterrupt, keys=(Key(Table.NAMESPACE, (SystemExit,)),)),
        left(INTERRUPTED, "SystemExit: namespace compared"),
        id="interrupt-then-exit-of-the-report-in-a-plain-import",
    ),
    pytest.param(
        Hostile(keys=(Key(Table.NAMESPACE, (KeyboardInterrupt,)),), by_hand=True),
        left(STATEMENT, "KeyboardInterrupt: namespace compared"),
        id="error-then-interrupt-of-the-report",
    ),
    pytest.param(
        Hostile(
            statement=KeyboardInterrupt, keys=(Key(Table.MODULES, (RuntimeError,)),), by_hand=True
        ),
        left(INTERRUPTED, "RuntimeError: modules compared", holding=(MODULE,)),
        id="interrupt-then-error-of-the-clean-up-lookup",
    ),
    pytest.param(
        Hostile(keys=(Key(Table.MODULES, (RuntimeError,)),), by_hand=True),
        left(STATEMENT, "RuntimeError: modules compared", holding=(MODULE,)),
        id="error-then-error-of-the-clean-up-lookup",
    ),
    pytest.param(
        Hostile(keys=(Key(Table.MODULES, (None, RuntimeError)),), by_hand=True),
        left(STATEMENT, "RuntimeError: modules compared", holding=(MODULE,)),
        id="error-then-error-of-the-clean-up-delete",
    ),
    # importlib's own delete of its entry runs next, and succeeds.
    pytest.param(
        Hostile(keys=(Key(Table.MODULES, (RuntimeError,)),)),
        left(STATEMENT, "RuntimeError: modules compared"),
        id="error-of-the-clean-up-in-a-plain-import",
    ),
    pytest.param(
        Hostile(
            inner=Inner(MODULE, at=At.DECOMPRESS),
            keys=(Key(Table.PACKAGE, (RuntimeError,)),),
            by_hand=True,
        ),
        left(STATEMENT, "RuntimeError: package compared", inner=EXECUTING, bound=[ATTRIBUTE]),
        id="error-then-error-of-the-package-attribute-lookup",
    ),
]


@pytest.mark.memcheck
@pytest.mark.parametrize("case, expected", RAISED_AFTER)
def test_what_the_clean_up_and_the_report_raise_goes_on_after_the_failure(case, expected):
    assert attempt(case) == expected


# The lookup of the first statement's module in sys.modules (is it loaded
# with every name?) raises: the statement fails with that very error.
@pytest.mark.parametrize("kind", [RuntimeError, KeyboardInterrupt], ids=lambda kind: kind.__name__)
def test_a_failing_lookup_of_a_loaded_dependency_fails_its_statement(kind):
    case = Hostile(by_hand=True, keys=(Key(Table.DEPENDENCY, (kind,), armed_at=Step.START),))
    assert attempt(case) == left(f"{kind.__name__}: dependency compared")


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
    case = Hostile(statement=statement, keys=(Key(Table.MODULES, answers),))
    got, twin = attempt(case), attempt(replace(case, twin=True))
    assert got.chain == twin.chain == twin.raised
    assert got.chain[0] == f"{statement.__name__}: statement"
    assert got.holding == got.bound == ()


def test_an_ordinary_error_of_the_report_only_costs_the_entry():
    got = attempt(Hostile(keys=(Key(Table.NAMESPACE, (RuntimeError,)),), by_hand=True))
    assert got == Left(
        (STATEMENT,), (STATEMENT, "RuntimeError: namespace compared"), None, (), (), WHOLE, True
    )


# ---- the invariant over drawn surroundings ---------------------------------

# The examples as conftest's profile draws them.
EXAMPLES = settings(max_examples=100)
KINDS: st.SearchStrategy[type[BaseException]] = st.sampled_from(
    [KeyboardInterrupt, RuntimeError, SystemExit]
)


def answers(kinds=KINDS):
    """Quiet comparisons, then one that raises: the comparison drawn."""
    return st.tuples(st.integers(0, 2), kinds).map(lambda d: (None,) * d[0] + (d[1],))


@st.composite
def surroundings(draw) -> Hostile:
    by_hand = draw(st.booleans())
    load_name = draw(st.sampled_from([MODULE, ALIAS]))
    inner = None
    if draw(st.integers(0, 3)):
        inner = draw(
            st.builds(
                Inner,
                st.sampled_from([MODULE, ALIAS]),
                st.booleans(),
                st.sampled_from(list(At)),
            )
        )
    if inner is not None and inner.thread and not by_hand and inner.name == load_name:
        # The other thread would wait for the lock of the name that this
        # import holds while it waits for the thread.
        inner = Inner(inner.name, False, inner.at)
    keys = [
        Key(where, draw(answers()))
        for where in (Table.MODULES, Table.NAMESPACE, Table.PACKAGE)
        if draw(st.booleans())
    ]
    if draw(st.integers(0, 5)) == 0:
        # The first statement fails instead, as it looks its module up.
        keys.append(Key(Table.DEPENDENCY, draw(answers()), armed_at=Step.START))
    if by_hand and draw(st.integers(0, 3)) == 0:
        # The registration store refused after an import inside it.
        keys.append(Key(Table.MODULES, (None, ImportThen(draw(KINDS))), armed_at=Step.START))
        inner = None
    return Hostile(load_name, by_hand, draw(KINDS), inner, tuple(keys))


def given_up(raised: str) -> bool:
    """An ordinary error of the report: the entry is given up for it."""
    kind, where = raised.split(": ", 1)
    return where == "namespace compared" and kind not in INTERRUPTS


@EXAMPLES
@given(surroundings())
def test_no_name_reaches_a_failed_module_in_any_surroundings(case):
    got = attempt(case)
    assert got.chain == tuple(r for r in got.raised if not given_up(r)), got
    assert got.chain, got
    # An entry or attribute stays only where looking it up or taking it out
    # raised, as importlib's own clean-up leaves it.
    allowed = {MODULE} if any("modules compared" in r for r in got.raised) else set()
    assert set(got.holding) <= allowed, got
    allowed = {ATTRIBUTE} if any("package compared" in r for r in got.raised) else set()
    assert set(got.bound) <= allowed, got
    assert got.after == WHOLE and got.from_import_is_import, got
