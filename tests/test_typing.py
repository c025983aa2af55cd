"""The type stubs: generated from the installed vlsir, accepted by mypy --strict
and basedpyright in strict mode for real use, refusing what the run time
refuses, and showing editors the module's own names and no others."""

from __future__ import annotations

import ast
import json
import os
import re
import shutil
import subprocess
import sys
import textwrap
from pathlib import Path

import mypy.api
import pytest
from conftest import ROOT
from qmr_probe import ALL_NAMES
from snippet_runner import run_snippet

CORE = ROOT / "src" / "quillmere" / "core"
IMPORT_ALL = "from quillmere.core.qmr_vlsir import (\n    " + ",\n    ".join(ALL_NAMES) + ",\n)\n"
MYPY_ERROR = re.compile(r"^(?P<file>[^:]+):(?P<line>\d+): error: .*  \[(?P<code>[\w-]+)\]$")


def test_shipped_stubs_are_what_the_installed_vlsir_describes():
    checked = subprocess.run(
        [sys.executable, str(ROOT / "tools" / "gen_type_stubs.py"), "--check"],
        capture_output=True,
        text=True,
    )
    assert checked.returncode == 0, checked.stdout[-6000:] + checked.stderr


def mypy_errors(work: Path) -> dict[str, dict[int, set[str]]]:
    """mypy --strict over every .py file in work: file -> line -> error codes."""
    with pytest.MonkeyPatch.context() as patch:
        patch.chdir(work)  # nothing of the checkout may be found through the cwd
        stdout, stderr, status = mypy.api.run(
            [
                "--strict",
                "--config-file",
                os.devnull,
                "--cache-dir",
                str(work / ".mypy_cache"),
                "--no-pretty",
                "--no-error-summary",
                "--show-error-codes",
                *sorted(p.name for p in work.glob("*.py")),
            ]
        )
    assert status in (0, 1), stdout + stderr
    errors: dict[str, dict[int, set[str]]] = {}
    for match in filter(None, map(MYPY_ERROR.match, stdout.splitlines())):
        lines = errors.setdefault(match["file"], {})
        lines.setdefault(int(match["line"]), set()).add(match["code"])
    return errors


def basedpyright(*args: str, cwd: Path) -> dict:
    """basedpyright's JSON report, run for the interpreter running the tests."""
    command = shutil.which("basedpyright", path=str(Path(sys.executable).parent))
    assert command, "basedpyright is not installed beside the interpreter"
    # node is not what the sanitizers watch, when the suite runs under them.
    env = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}
    # --verifytypes finds the packages through the python on PATH alone.
    env["PATH"] = os.pathsep.join([str(Path(sys.executable).parent), env.get("PATH", "")])
    ran = subprocess.run(
        [command, "--pythonpath", sys.executable, "--outputjson", *args],
        capture_output=True,
        text=True,
        cwd=cwd,
        env=env,
    )
    assert ran.returncode in (0, 1), ran.stdout[-4000:] + ran.stderr
    return json.loads(ran.stdout)


def pyright_errors(work: Path) -> dict[str, dict[int, set[str]]]:
    """basedpyright in strict mode over work: file -> line -> rules."""
    (work / "pyrightconfig.json").write_text(
        json.dumps({"typeCheckingMode": "strict", "pythonVersion": "3.12"})
    )
    errors: dict[str, dict[int, set[str]]] = {}
    for diagnostic in basedpyright(cwd=work)["generalDiagnostics"]:
        if diagnostic["severity"] != "error":
            continue
        lines = errors.setdefault(Path(diagnostic["file"]).name, {})
        line = diagnostic["range"]["start"]["line"] + 1
        lines.setdefault(line, set()).add(diagnostic.get("rule", diagnostic["message"]))
    return errors


# Real use of every public name, string enum labels included, checked against
# the installed package and then run. assert_type fails on Any, so an untyped
# or loosened stub fails.
USE = (
    """
import io
from typing import Literal, assert_type

from quillmere.core import qmr_vlsir
"""
    + IMPORT_ALL
    + """

def resistor(name: str, ohms: float, p: str, n: str) -> Instance:
    primitive = Reference()
    primitive.external.domain = "vlsir.primitives"  # filled in place: no assignment
    primitive.external.name = "resistor"
    return Instance(
        name=name,
        module=primitive,
        parameters=[Param(name="r", value=ParamValue(double_value=ohms))],
        connections=[
            Connection(portname=port, target=ConnectionTarget(sig=signal))
            for port, signal in (("p", p), ("n", n))
        ],
    )


divider = Module(
    name="divider",
    ports=[
        Port(signal="vin", direction="INPUT"),
        Port(signal="vout", direction="OUTPUT"),
        Port(signal="gnd", direction=Port.Direction.INOUT),
    ],
    signals=[Signal(name=name, width=1) for name in ("vin", "vout", "gnd")],
    instances=[resistor("r_top", 1e3, "vin", "vout"), resistor("r_bottom", 1e3, "vout", "gnd")],
)
package = Package(domain="quillmere.typing", modules=[divider])
package.modules[0].signals.add(name="spare", width=4)

ports = package.modules[0].ports
assert_type(ports[0].direction, Port.Direction.ValueType)
assert ports[0].direction == Port.INPUT and ports[1].direction == Port.Direction.OUTPUT
assert_type(Port.Direction.Name(ports[2].direction), str)
assert_type(Port.Direction.Value("NONE"), Port.Direction.ValueType)
assert_type(package.modules[0].signals[-1].width, int)
target = package.modules[0].instances[0].connections[0].target
assert_type(target.WhichOneof("stype"), Literal["sig", "slice", "concat"] | None)
assert_type(package.modules[0].instances[0].HasField("module"), bool)
assert_type(package.SerializeToString(), bytes)
assert_type(qmr_vlsir.__all__, list[str])
assert_type(qmr_vlsir.__test__, dict[str, object])

out = io.StringIO()
assert_type(netlist(package, out, fmt="spice"), None)
netlist(package, io.StringIO())
print(out.getvalue())
"""
)

# Wrong uses, one a line: (case, line, mypy's error codes, basedpyright's
# rules, the exception at run time). A stub that let one through would be
# looser than the objects it describes. basedpyright also reports the
# unknown type of a name it cannot find, as its strict mode does.
UNKNOWN_NAME = {"reportAttributeAccessIssue", "reportUnknownVariableType"}
WRONG = [
    ("misspelt field", 'Signal(nam="a")', {"call-arg"}, {"reportCallIssue"}, "ValueError"),
    (
        "misspelt enum label",
        'Port(signal="a", direction="INPTU")',
        {"arg-type"},
        {"reportArgumentType"},
        "ValueError",
    ),
    (
        "subclassed message",
        "class Pin(Port): ...",
        {"misc"},
        {"reportGeneralTypeIssues"},
        "TypeError",
    ),
    (
        "wrong field type",
        'Signal(name="a", width="1")',
        {"arg-type"},
        {"reportArgumentType"},
        "TypeError",
    ),
    (
        "a vlsir class that the module does not bind",
        "from quillmere.core.qmr_vlsir import QualifiedName as QualifiedName",
        {"attr-defined"},
        UNKNOWN_NAME,
        "ImportError",
    ),
    (
        "an enum of the generated stubs that the module does not bind",
        "from quillmere.core.qmr_vlsir import SpiceType as SpiceType",
        {"attr-defined"},
        UNKNOWN_NAME,
        "ImportError",
    ),
    (
        "enum label in the wrong case",
        'Port(signal="a", direction="input")',
        {"arg-type"},
        {"reportArgumentType"},
        "ValueError",
    ),
    ("positional argument", 'Signal("a")', {"call-arg"}, {"reportCallIssue"}, "TypeError"),
    (
        "float field given text",
        'ParamValue(double_value="1k")',
        {"arg-type"},
        {"reportArgumentType"},
        "TypeError",
    ),
    (
        "string field given int",
        "Reference(local=1)",
        {"arg-type"},
        {"reportArgumentType"},
        "TypeError",
    ),
    (
        "repeated field of the wrong message",
        'Instance(name="i", connections=[Port()])',
        {"list-item"},
        {"reportArgumentType"},
        "TypeError",
    ),
    (
        "repeated scalar of the wrong type",
        'Module(name="m").literals.append(1)',
        {"arg-type"},
        {"reportArgumentType"},
        "TypeError",
    ),
    (
        "HasField on a field without presence",
        'Param(name="r").HasField("name")',
        {"arg-type"},
        {"reportArgumentType"},
        "ValueError",
    ),
    (
        "WhichOneof of no oneof",
        'ConnectionTarget(sig="a").WhichOneof("kind")',
        {"arg-type"},
        {"reportArgumentType"},
        "ValueError",
    ),
    (
        "assignment to a message field",
        'Connection(portname="p").target = ConnectionTarget(sig="a")',
        {"misc"},
        {"reportAttributeAccessIssue"},
        "AttributeError",
    ),
    (
        "netlist format that is no format",
        "netlist(Package(), io.StringIO(), fmt=3)",
        {"arg-type"},
        {"reportArgumentType"},
        "TypeError",
    ),
]
WRONG_IDS = [case for case, *_ in WRONG]
WRONG_HEADER = "import io\n" + IMPORT_ALL
FIRST_WRONG_LINE = len(WRONG_HEADER.splitlines()) + 1
WRONG_PROGRAM = WRONG_HEADER + "".join(f"{statement}\n" for _, statement, *_ in WRONG)


@pytest.fixture(scope="module")
def checked(tmp_path_factory) -> dict[str, dict[str, dict[int, set[str]]]]:
    """Both checkers over the user file, the wrong uses and the examples,
    copied out of the checkout so that only the installed package is seen."""
    work = tmp_path_factory.mktemp("checked")
    (work / "use.py").write_text(USE)
    (work / "wrong.py").write_text(WRONG_PROGRAM)
    for example in (ROOT / "examples").glob("*.py"):
        shutil.copy(example, work / f"example_{example.name}")
    return {"mypy": mypy_errors(work), "basedpyright": pyright_errors(work)}


@pytest.fixture(scope="module")
def raised() -> dict[str, str | None]:
    """Each wrong use run on its own after the header: the exception's name."""
    ran = run_snippet(
        f"HEADER = {WRONG_HEADER!r}\nCASES = {[s for _, s, *_ in WRONG]!r}\n"
        + textwrap.dedent("""
        raised = []
        for statement in CASES:
            try:
                exec(HEADER + statement, {})
                raised.append(None)
            except Exception as error:
                raised.append(type(error).__name__)
        report(raised)
        """)
    )
    return dict(zip(WRONG_IDS, ran.result, strict=True))


CHECKERS = ["mypy", "basedpyright"]
FILES = ["use.py", *(f"example_{p.name}" for p in sorted((ROOT / "examples").glob("*.py")))]


@pytest.mark.parametrize("checker", CHECKERS)
@pytest.mark.parametrize("file", FILES)
def test_real_use_checks_clean(checked, checker, file):
    assert checked[checker].get(file, {}) == {}


def test_real_use_runs():
    ran = run_snippet(USE)
    assert ran.returncode == 0, ran.stderr
    assert "rr_bottom" in ran.stdout and ".SUBCKT divider" in ran.stdout


@pytest.mark.parametrize(("case", "statement", "codes", "rules", "exception"), WRONG, ids=WRONG_IDS)
def test_wrong_use_is_refused_by_both_checkers_and_the_run_time(
    checked, raised, case, statement, codes, rules, exception
):
    line = FIRST_WRONG_LINE + WRONG_IDS.index(case)
    assert WRONG_PROGRAM.splitlines()[line - 1] == statement
    assert checked["mypy"].get("wrong.py", {}).get(line) == codes
    assert checked["basedpyright"].get("wrong.py", {}).get(line) == rules
    assert raised[case] == exception


@pytest.mark.parametrize("checker", CHECKERS)
def test_wrong_uses_have_no_other_errors(checked, checker):
    lines = set(checked[checker].get("wrong.py", {}))
    assert lines == set(range(FIRST_WRONG_LINE, FIRST_WRONG_LINE + len(WRONG)))


# The module's names at run time: public ones and the dunders it binds itself.
RUNTIME_NAMES = """
import importlib.util, types
from quillmere.core import qmr_vlsir
empty = vars(types.ModuleType("empty"))
# Set from the spec by the import system, or bound for the module's own
# frames: no stub declares them.
unstubbed = {"__file__", "__loader__", "__spec__", "__package__", "__path__", "__cached__",
             "__builtins__"}
report(sorted(n for n in vars(qmr_vlsir) if n not in empty and n not in unstubbed))
"""


def test_editors_see_exactly_the_modules_names(tmp_path):
    """basedpyright's --verifytypes lists the names that the package exports
    to its users (what completion offers); they are the module's own."""
    report = basedpyright("--verifytypes", "quillmere", cwd=tmp_path)["typeCompleteness"]
    exported = {
        symbol["name"].removeprefix("quillmere.core.qmr_vlsir.")
        for symbol in report["symbols"]
        if symbol["isExported"] and symbol["name"].startswith("quillmere.core.qmr_vlsir.")
    }
    bound = set(run_snippet(RUNTIME_NAMES).result)
    assert {n for n in exported if not n.startswith("_")} == set(ALL_NAMES)
    assert exported <= bound, "the stub offers names that the module does not bind"
    assert bound - exported <= {"__all__"}  # basedpyright never lists __all__ as a symbol


def stub_netlist() -> ast.Module:
    return ast.parse((CORE / "_vlsirtools_netlist.pyi").read_text())


# The declarations of netlist's stub are written by hand: vlsirtools is plain
# Python. They are compared with the installed vlsirtools.
VLSIRTOOLS_FACTS = """
import dataclasses, inspect, sys
import vlsirtools
netlist_module = sys.modules["vlsirtools.netlist"]
report({
    "netlist": [[p.name, p.kind.name, None if p.default is p.empty else [p.default]]
                for p in inspect.signature(vlsirtools.netlist).parameters.values()],
    "NetlistFormat": {m.name: m.value for m in netlist_module.NetlistFormat},
    "NetlistOptions": [[f.name, f.default]
                       for f in dataclasses.fields(netlist_module.NetlistOptions)],
})
"""


def test_netlist_stub_matches_vlsirtools():
    facts = run_snippet(VLSIRTOOLS_FACTS).result
    body = {node.name: node for node in stub_netlist().body if hasattr(node, "name")}
    args = body["netlist"].args
    assert not (args.posonlyargs or args.vararg or args.kwonlyargs or args.kwarg)
    defaults = [None] * (len(args.args) - len(args.defaults)) + args.defaults
    assert [
        [a.arg, "POSITIONAL_OR_KEYWORD", None if d is None else [ast.literal_eval(d)]]
        for a, d in zip(args.args, defaults, strict=True)
    ] == facts["netlist"]
    members = {
        n.targets[0].id: ast.literal_eval(n.value)
        for n in body["NetlistFormat"].body
        if isinstance(n, ast.Assign)
    }
    assert members == facts["NetlistFormat"]
    init = next(n for n in body["NetlistOptions"].body if getattr(n, "name", "") == "__init__")
    options = [
        [a.arg, ast.literal_eval(d)]
        for a, d in zip(init.args.args[1:], init.args.defaults, strict=True)
    ]
    assert options == facts["NetlistOptions"]
