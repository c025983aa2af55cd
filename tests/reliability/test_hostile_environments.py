"""Hostile surroundings: each case has its exact outcome, the process
survives it, and once the surroundings are restored the module imports in
the same process."""

from __future__ import annotations

import dataclasses

import pytest
from qmr_probe import (
    BOUND_NAMES,
    CIRCUIT,
    STATEMENTS,
    TOOLS,
    UTILS,
    ZLIB_MESSAGE,
    ZLIB_OUTCOMES,
    Statement,
    breakage_outcome,
    failed,
    version_warning,
)
from scenario_runner import run
from scenarios.environment import Breakage, Environment
from scenarios.record import Outcome

# A whole module, registered, and the same one back from a later import.
SUCCESS = Outcome(bound=BOUND_NAMES, wrong=[], registered=True, after="same")


def expected(failure: Outcome | None) -> Outcome:
    """A failure leaves its names bound, nothing registered, and a later
    import makes a new module."""
    if failure is None:
        return SUCCESS
    return dataclasses.replace(failure, wrong=[], registered=False, after="new")


# The states whose breakage takes no name away: the name is no part of the id.
WHOLE_MODULE = ("none", "raises-on-import", "non-module", "name-deleted")


def broken(statement: Statement, state: str, name: str, *marks) -> object:
    return pytest.param(
        Environment(breakages=(Breakage(statement.module, state, name),)),
        expected(breakage_outcome(state, statement, name)),
        marks=marks,
        id="-".join([statement.module, state, *[name][: state not in WHOLE_MODULE]]),
    )


ROWS = [
    *(broken(s, "none", s.names[0], pytest.mark.memcheck) for s in STATEMENTS),
    *(broken(s, "missing-name", s.names[-1], pytest.mark.memcheck) for s in STATEMENTS),
    *(
        broken(statement, state, name, pytest.mark.memcheck)
        for statement, state, name in [
            (UTILS, "missing-name", "ParamValue"),
            (CIRCUIT, "missing-name", "Connection"),
            (UTILS, "raises-on-import", "Param"),
            (UTILS, "non-module", "Param"),
            (CIRCUIT, "getattr-raises", "Signal"),
            (CIRCUIT, "getattr-raises-for-all", "Signal"),
            (CIRCUIT, "name-deleted", "Signal"),
            (TOOLS, "name-deleted-no-submodule", "netlist"),
            (TOOLS, "name-deleted-submodule-present", "netlist"),
        ]
    ),
    # A name that is no attribute falls back to a loaded submodule.
    broken(TOOLS, "submodule-present", "netlist"),
    broken(TOOLS, "renamed-submodule-present", "netlist"),
    broken(TOOLS, "getattr-raises-submodule-present", "netlist"),
    # The submodules are registered: like the statements in Python, the
    # import never looks at their package.
    pytest.param(Environment(package="none"), SUCCESS, id="package-none"),
    *(
        pytest.param(Environment(zlib=state), expected(outcome), id=f"zlib-{state}")
        for state, outcome in ZLIB_OUTCOMES.items()
    ),
    # zlib is reached by name through the import system, which consults
    # __import__; the statements' own imports never do.
    pytest.param(
        Environment(dunder_import="refuses"),
        expected(failed("ImportError", ZLIB_MESSAGE, bound=[])),
        id="dunder-import-raises",
    ),
    # Not even for a dependency that the import system has to find.
    pytest.param(
        Environment(dunder_import="refuses-but-zlib", provided=(TOOLS.module,)),
        SUCCESS,
        id="dunder-import-raises-but-for-zlib",
    ),
]


@pytest.mark.parametrize("environment, outcome", ROWS)
def test_hostile_environment(environment, outcome):
    assert run("hostile.attempt", environment) == outcome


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
WITHOUT_ZLIB = Environment(zlib="absent")
ERRORS = ("error",)
RUNTIME_ERRORS = ("error::RuntimeWarning",)


# Users who turn warnings into errors: the module's own warning is the
# failure when the build targets another version, and nothing else is.
@pytest.mark.parametrize(
    "build, environment, outcome",
    [
        (
            "",
            Environment(warning_options=ERRORS, real_dependencies=True),
            dataclasses.replace(
                expected(failed("SystemError", PROTOBUF_ERROR, CIRCUIT.line, [])),
                seen={"context": f"DeprecationWarning: {PROTOBUF_WARNING}"},
            ),
        ),
        (
            "",
            Environment(warning_options=(*ERRORS, PROTOBUF_FILTER), real_dependencies=True),
            SUCCESS,
        ),
        ("", Environment(warning_options=ERRORS), SUCCESS),
        ("target-3.11", Environment(warning_options=RUNTIME_ERRORS), expected(VERSION_WARNING)),
        (
            "target-3.11",
            dataclasses.replace(WITHOUT_ZLIB, warning_options=RUNTIME_ERRORS),
            expected(VERSION_WARNING),
        ),
        ("", Environment(warning_options=RUNTIME_ERRORS), SUCCESS),
        (
            "",
            dataclasses.replace(WITHOUT_ZLIB, warning_options=RUNTIME_ERRORS),
            expected(ZLIB_OUTCOMES["absent"]),
        ),
    ],
    ids=[
        "real-dependencies",
        "real-dependencies-with-the-protobuf-filter",
        "matching-build",
        "3.11-target",
        "3.11-target-without-zlib",
        "3.12",
        "3.12-without-zlib",
    ],
)
def test_warnings_as_errors(request, build, environment, outcome):
    if build:
        library = request.getfixturevalue("target_311_build")
        environment = dataclasses.replace(environment, library=library)
    assert run("hostile.attempt", environment, *environment.interpreter_options) == outcome
