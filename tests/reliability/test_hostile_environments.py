"""Hostile surroundings: each case has its exact outcome, the process
survives it, and once the surroundings are restored the module imports in
the same process."""

from __future__ import annotations

import dataclasses

import pytest
from qmr_probe import (
    CIRCUIT,
    STATEMENTS,
    TOOLS,
    UTILS,
    ZLIB_MESSAGE,
    Statement,
    failed,
    version_warning,
)
from scenario_runner import run
from scenarios import hostile
from scenarios.environment import Environment
from scenarios.invariant import by_hand_as, succeeded
from scenarios.states import Breakage, DependencyState, ImportState, ZlibState

State = DependencyState
SUCCESS = succeeded(by_hand=True)
# A failure (its error the last of a chain that holds the context given
# before it) leaves its names bound, no name holding the module, which is
# freed, and a later import makes a new module, whole.
expected = by_hand_as


def broken(statement: Statement, state: DependencyState, name: str, *marks) -> object:
    breakage = Breakage(statement.module, state, name)
    return pytest.param(
        Environment(breakages=(breakage,)),
        expected(breakage.outcome),
        marks=marks,
        # The states that take no name away: the name is no part of the id.
        id="-".join([statement.module, state.word, *[name][: state.takes_name]]),
    )


ROWS = [
    *(broken(s, State.NONE, s.names[0], pytest.mark.memcheck) for s in STATEMENTS),
    *(broken(s, State.MISSING_NAME, s.names[-1], pytest.mark.memcheck) for s in STATEMENTS),
    *(
        broken(statement, state, name, pytest.mark.memcheck)
        for statement, state, name in [
            (UTILS, State.MISSING_NAME, "ParamValue"),
            (CIRCUIT, State.MISSING_NAME, "Connection"),
            (UTILS, State.RAISES_ON_IMPORT, "Param"),
            (UTILS, State.NON_MODULE, "Param"),
            (CIRCUIT, State.GETATTR_RAISES, "Signal"),
            (CIRCUIT, State.GETATTR_RAISES_FOR_ALL, "Signal"),
            (CIRCUIT, State.NAME_DELETED, "Signal"),
            (TOOLS, State.NAME_DELETED_NO_SUBMODULE, "netlist"),
            (TOOLS, State.NAME_DELETED_SUBMODULE_PRESENT, "netlist"),
        ]
    ),
    # A name that is no attribute falls back to a loaded submodule.
    broken(TOOLS, State.SUBMODULE_PRESENT, "netlist"),
    broken(TOOLS, State.RENAMED_SUBMODULE_PRESENT, "netlist"),
    broken(TOOLS, State.GETATTR_RAISES_SUBMODULE_PRESENT, "netlist"),
    broken(TOOLS, State.NAME_NOT_TEXT_SUBMODULE_PRESENT, "netlist"),
    # The submodules are registered: like the statements in Python, the
    # import never looks at their package.
    pytest.param(Environment(package_none=True), SUCCESS, id="package-none"),
    *(
        pytest.param(Environment(zlib=state), expected(state.outcome), id=f"zlib-{state.word}")
        for state in ZlibState
        if state is not ZlibState.INTACT
    ),
    # zlib is reached by name through the import system, which consults
    # __import__; the statements' own imports never do.
    pytest.param(
        Environment(dunder_import=ImportState.REFUSES),
        expected(failed("ImportError", ZLIB_MESSAGE, bound=[])),
        id="dunder-import-raises",
    ),
    # Not even for a dependency that the import system has to find.
    pytest.param(
        Environment(dunder_import=ImportState.REFUSES_BUT_ZLIB, provided=(TOOLS.module,)),
        SUCCESS,
        id="dunder-import-raises-but-for-zlib",
    ),
]


@pytest.mark.parametrize("environment, outcome", ROWS)
def test_hostile_environment(environment, outcome):
    assert run(hostile.load_in, environment) == outcome


# The filter that the README gives: protobuf 4's C extension warns about its
# own types on Python 3.12 while vlsir loads.
PROTOBUF_FILTER = "ignore:Type google._upb._message:DeprecationWarning"
PROTOBUF_WARNING = (
    "Type google._upb._message.MessageMapContainer uses PyType_Spec with a metaclass that has "
    "custom tp_new. This is deprecated and will no longer be allowed in Python 3.14."
)
# protobuf's C extension warns with an error of its own already set: what
# comes through is the interpreter's SystemError, the warning its context.
PROTOBUF_ERROR = "<class 'DeprecationWarning'> returned a result with an exception set"
VERSION_WARNING = failed("RuntimeWarning", version_warning("3.11"), bound=[])
# The version is checked before the texts are decoded.
WITHOUT_ZLIB = Environment(zlib=ZlibState.ABSENT)
ERRORS = ("error",)
RUNTIME_ERRORS = ("error::RuntimeWarning",)


# Users who turn warnings into errors: the module's own warning is the
# failure when the build targets another version, and nothing else is.
@pytest.mark.parametrize(
    "build, environment, outcome",
    [
        pytest.param(
            "",
            Environment(warning_options=ERRORS, real_dependencies=True),
            expected(
                failed("SystemError", PROTOBUF_ERROR, CIRCUIT.line, []),
                f"DeprecationWarning: {PROTOBUF_WARNING}",
            ),
            id="real-dependencies",
        ),
        pytest.param(
            "",
            Environment(warning_options=(*ERRORS, PROTOBUF_FILTER), real_dependencies=True),
            SUCCESS,
            id="real-dependencies-with-the-protobuf-filter",
        ),
        pytest.param("", Environment(warning_options=ERRORS), SUCCESS, id="matching-build"),
        pytest.param(
            "target-3.11",
            Environment(warning_options=RUNTIME_ERRORS),
            expected(VERSION_WARNING),
            id="3.11-target",
        ),
        pytest.param(
            "target-3.11",
            dataclasses.replace(WITHOUT_ZLIB, warning_options=RUNTIME_ERRORS),
            expected(VERSION_WARNING),
            id="3.11-target-without-zlib",
        ),
        pytest.param("", Environment(warning_options=RUNTIME_ERRORS), SUCCESS, id="3.12"),
        pytest.param(
            "",
            dataclasses.replace(WITHOUT_ZLIB, warning_options=RUNTIME_ERRORS),
            expected(ZlibState.ABSENT.outcome),
            id="3.12-without-zlib",
        ),
    ],
)
def test_warnings_as_errors(request, build, environment, outcome):
    if build:
        library = request.getfixturevalue("target_311_build")
        environment = dataclasses.replace(environment, library=library)
    assert run(hostile.load_in, environment, options=environment.interpreter_options) == outcome
