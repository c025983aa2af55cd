"""Random combinations of hostile surroundings, one fresh interpreter per
example: the process survives, the outcome is the one the first broken
ingredient (in the module's order) calls for, or with an allocation failing
an outcome of that kind, and after restoring the module imports."""

from __future__ import annotations

from hypothesis import given, settings
from hypothesis import strategies as st
from qmr_probe import CIRCUIT_NAMES, UTILS_NAMES
from reliability_outcomes import (
    DECOMPRESS_SETUPS,
    DUNDER_IMPORT_REFUSES_BUT_ZLIB,
    error,
    known_failure,
)
from snippet_runner import run_snippet

DEPENDENCIES = [  # (variable in the setup, module name, names, line)
    ("circuit", "vlsir.circuit_pb2", CIRCUIT_NAMES, 5),
    ("utils", "vlsir.utils_pb2", UTILS_NAMES, 14),
    ("tools", "vlsirtools", ["netlist"], 19),
]


def dependency_setup(state: str, variable: str, module: str, name: str) -> str:
    return {
        "intact": "",
        "none": f"sys.modules[{module!r}] = None",
        "missing-name": f"del {variable}.{name}",
        # Fails for public names only: the import system's dunder lookups
        # see a plain miss, so the missing name is what is reported.
        "getattr-raises": f"del {variable}.{name}\n"
        f"{variable}.__getattr__ = c.raise_for_public_names",
        "name-deleted": f"del {variable}.__name__",
        "non-module": f"sys.modules[{module!r}] = c.Hostile()",
    }[state]


def dependency_outcome(state: str, module: str, name: str, line: int) -> dict | None:
    return {
        "none": error(
            "ModuleNotFoundError", f"import of {module} halted; None in sys.modules", line
        ),
        "missing-name": error("ImportError", f"cannot import name {name}", line),
        "getattr-raises": error("ImportError", f"cannot import name {name}", line),
        "non-module": error("RuntimeError", "hostile __path__", line),
    }.get(state)


@st.composite
def environments(draw):
    parts, expected = [], None
    zlib_state = draw(st.sampled_from(["intact", *DECOMPRESS_SETUPS]))
    if zlib_state != "intact":
        setup, expected = DECOMPRESS_SETUPS[zlib_state]
        parts.append(setup)
    for variable, module, names, line in DEPENDENCIES:
        state = draw(
            st.sampled_from(
                ["intact", "none", "missing-name", "getattr-raises", "name-deleted", "non-module"]
            )
        )
        name = draw(st.sampled_from(names))
        parts.append(dependency_setup(state, variable, module, name))
        if expected is None:
            expected = dependency_outcome(state, module, name, line)
    if draw(st.booleans()):
        # Must not matter: the statements never consult __import__.
        parts.append(DUNDER_IMPORT_REFUSES_BUT_ZLIB)
    return {
        "setup": "\n".join(part for part in parts if part),
        "expected": expected,
        "warnings_as_errors": draw(st.booleans()),
        "fail_allocation": draw(st.none() | st.integers(0, 120)),
    }


@settings(max_examples=40, deadline=None)
@given(environments())
def test_any_hostile_combination_is_survived(environment):
    werror = environment["warnings_as_errors"]
    outcome = run_snippet(
        """
        import qmr_probe
        report(qmr_probe.in_hostile_environment(*params))
    """,
        *(["-W", "error"] if werror else []),
        params=[environment["setup"], not werror, environment["fail_allocation"]],
    ).result
    expected = environment["expected"]
    got = outcome["error"]
    if environment["fail_allocation"] is None or got == expected:
        assert got == expected
    else:
        # An allocation failed: its own kind of outcome may take the place.
        assert got is not None and known_failure(got["type"], got["message"]), got
    if got is None:
        assert outcome["wrong"] == [] and outcome["after"]["same"]
    assert outcome["warnings"] == []
    assert outcome["after"]["ok"], outcome["after"]
