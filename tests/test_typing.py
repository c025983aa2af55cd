"""The type stubs: generated from the installed vlsir, accepted by mypy --strict,
pyright and basedpyright in strict mode for real use, refusing what the run
time refuses, one type for one class whichever module names it, and showing
editors the module's own names and no others."""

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

SRC = ROOT / "src"
# What the wheel ships of each package, by the package's import name.
SHIPPED = {
    "quillmere": SRC / "quillmere",
    "vlsir": SRC / "vlsir-stubs",
    "vlsirtools": SRC / "vlsirtools-stubs",
}
GENERATOR = ROOT / "tools" / "gen_type_stubs.py"
IMPORT_ALL = "from quillmere.core.qmr_vlsir import (\n    " + ",\n    ".join(ALL_NAMES) + ",\n)\n"
MYPY_ERROR = re.compile(r"^(?P<file>[^:]+):(?P<line>\d+): error: .*  \[(?P<code>[\w-]+)\]$")


def check_stubs(*args: str) -> subprocess.CompletedProcess[str]:
    return subprocess.run(
        [sys.executable, str(GENERATOR), "--check", *args], capture_output=True, text=True
    )


def test_shipped_stubs_are_what_the_installed_vlsir_describes():
    checked = check_stubs()
    assert checked.returncode == 0, checked.stdout[-6000:] + checked.stderr


def test_every_schema_module_of_vlsir_has_its_stub():
    modules = run_snippet("""
        import pkgutil, vlsir
        report(sorted(m.name for m in pkgutil.iter_modules(vlsir.__path__)))
    """).result
    schema = {f"{m}.pyi" for m in modules if m.endswith("_pb2")}
    assert len(schema) == 8
    assert {p.name for p in SHIPPED["vlsir"].glob("*_pb2.pyi")} == schema


def test_check_reports_drift_in_every_stub(tmp_path):
    """Two stubs edited, one removed and one left over: --check fails and
    names each of them, not only the first."""
    stubs = tmp_path / "vlsir-stubs"
    shutil.copytree(SHIPPED["vlsir"], stubs)
    edited = {"circuit_pb2.pyi": "Port", "tetris_pb2.pyi": "Layout"}
    for name, word in edited.items():
        text = (stubs / name).read_text()
        assert f"class {word}(" in text
        (stubs / name).write_text(text.replace(f"class {word}(", f"class {word}Edited(", 1))
    (stubs / "spice_pb2.pyi").unlink()
    (stubs / "gone_pb2.pyi").write_text("")
    checked = check_stubs("--stubs", str(stubs))
    assert checked.returncode == 1
    for name in [*edited, "spice_pb2.pyi", "gone_pb2.pyi"]:
        assert re.search(rf"^(---|\+\+\+) \S+/{name}$", checked.stdout, re.M), name
    assert "4 of the stubs" in checked.stderr
    assert "+class PortEdited(" not in checked.stdout  # the diff goes to what is generated
    assert "-class PortEdited(" in checked.stdout


def mypy_errors(work: Path, python: str = sys.executable) -> dict[str, dict[int, set[str]]]:
    """mypy --strict over every .py file in work, for the packages of python:
    file -> line -> error codes."""
    with pytest.MonkeyPatch.context() as patch:
        patch.chdir(work)  # nothing of the checkout may be found through the cwd
        stdout, stderr, status = mypy.api.run(
            [
                "--strict",
                f"--python-executable={python}",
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


def pyright_report(checker: str, *args: str, cwd: Path, python: str = sys.executable) -> dict:
    """pyright's or basedpyright's JSON report, for the packages of python
    (by default the interpreter running the tests)."""
    command = shutil.which(checker, path=str(Path(sys.executable).parent))
    assert command, f"{checker} is not installed beside the interpreter"
    # node is not what the sanitizers watch, when the suite runs under them.
    env = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}
    # --verifytypes finds the packages through the python on PATH alone.
    env["PATH"] = os.pathsep.join([str(Path(sys.executable).parent), env.get("PATH", "")])
    ran = subprocess.run(
        [command, "--pythonpath", python, "--outputjson", *args],
        capture_output=True,
        text=True,
        cwd=cwd,
        env=env,
    )
    assert ran.returncode in (0, 1), ran.stdout[-4000:] + ran.stderr
    return json.loads(ran.stdout)


def pyright_errors(
    checker: str, work: Path, python: str = sys.executable
) -> dict[str, dict[int, set[str]]]:
    """pyright or basedpyright in strict mode over work: file -> line -> rules."""
    (work / "pyrightconfig.json").write_text(
        json.dumps({"typeCheckingMode": "strict", "pythonVersion": "3.12"})
    )
    errors: dict[str, dict[int, set[str]]] = {}
    for diagnostic in pyright_report(checker, cwd=work, python=python)["generalDiagnostics"]:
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

import quillmere
import vlsir
import vlsir.circuit_pb2
import vlsir.utils_pb2
import vlsirtools
from quillmere.core import qmr_vlsir
from vlsir.circuit_pb2 import ExternalModule, Slice, SpiceType
from vlsir.utils_pb2 import Prefixed, QualifiedName, SIPrefix
from vlsirtools.netlist import NetlistFormat, NetlistOptions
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

# What the module does not bind, from vlsir and vlsirtools themselves.
external = ExternalModule(
    name=QualifiedName(domain="vlsir.primitives", name="vsource"),
    ports=[Port(signal="p"), Port(signal="n")],
    spicetype=SpiceType.VSOURCE,
)
package.ext_modules.append(external)
assert_type(package.ext_modules[0].name.domain, str)
assert_type(external.spicetype, SpiceType.ValueType)
delay = Prefixed(prefix="NANO", double_value=1.5)
assert_type(delay.prefix, SIPrefix.ValueType)
assert delay.prefix == SIPrefix.NANO == vlsir.SIPrefix.NANO
assert_type(Slice(signal="bus", top=3, bot=0).top, int)
assert_type(vlsir.circuit.Module, type[vlsir.circuit_pb2.Module])
assert_type(vlsir.__version__, str)
assert_type(quillmere.__version__, str)


# One class, one type: an object from either place where the other's is expected.
def port_names(module: vlsir.circuit_pb2.Module) -> list[str]:
    return [port.signal for port in module.ports]


def first_port(package: qmr_vlsir.Package) -> Port:
    return package.modules[0].ports[0]


assert port_names(divider) == ["vin", "vout", "gnd"]
assert_type(first_port(vlsir.circuit_pb2.Package(modules=[divider])), vlsir.circuit_pb2.Port)
assert_type(Reference(local="divider"), vlsir.utils_pb2.Reference)
assert_type(vlsir.Param(name="w"), Param)
assert vlsirtools.netlist is netlist
spice = io.StringIO()
vlsirtools.netlist(vlsir.circuit_pb2.Package(modules=[divider]), spice, fmt=NetlistFormat.SPICE)
netlist(package, io.StringIO(), fmt=NetlistFormat.get("xyce"))
assert_type(NetlistFormat.SPICE.to_proto(), vlsir.netlist_pb2.NetlistFormat.ValueType)
assert spice.getvalue().startswith("* ") and NetlistOptions().width == 80
"""
)

# Wrong uses, one a line: (case, line, mypy's error codes, the rules of
# pyright and basedpyright, the exception at run time). A stub that let one through would be
# looser than the objects it describes. pyright also reports the
# unknown type of a name it cannot find, as its strict mode does.
UNKNOWN_NAME = {"reportAttributeAccessIssue", "reportUnknownVariableType"}
# An unknown member handed on as an argument, likewise.
UNKNOWN_MEMBER = {
    "reportAttributeAccessIssue",
    "reportUnknownMemberType",
    "reportUnknownArgumentType",
}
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
    (
        "a stub module that has no module at run time",
        "from quillmere.core._vlsir_utils_pb2 import SIPrefix as SIPrefix",
        {"import-not-found"},
        {"reportMissingImports", "reportUnknownVariableType"},
        "ModuleNotFoundError",
    ),
    (
        "repeated field given one message",
        'Module(name="m", ports=Port(signal="a"))',
        {"arg-type"},
        {"reportArgumentType"},
        "TypeError",
    ),
    (
        "text appended to repeated messages",
        'Module(name="m").ports.append("a")',
        {"arg-type"},
        {"reportArgumentType"},
        "TypeError",
    ),
    (
        "misspelt field read",
        "print(Signal().nme)",
        {"attr-defined"},
        UNKNOWN_MEMBER,
        "AttributeError",
    ),
    (
        "misspelt label of an enum the module does not bind",
        'ExternalModule(spicetype="VSOURSE")',
        {"arg-type"},
        {"reportArgumentType"},
        "ValueError",
    ),
    (
        "vlsirtools format enum member that does not exist",
        "netlist(Package(), io.StringIO(), fmt=NetlistFormat.SPICY)",
        {"attr-defined"},
        UNKNOWN_MEMBER,
        "AttributeError",
    ),
]
WRONG_IDS = [case for case, *_ in WRONG]
WRONG_HEADER = (
    "import io\n"
    "from vlsir.circuit_pb2 import ExternalModule\n"
    "from vlsirtools.netlist import NetlistFormat\n" + IMPORT_ALL
)
FIRST_WRONG_LINE = len(WRONG_HEADER.splitlines()) + 1
WRONG_PROGRAM = WRONG_HEADER + "".join(f"{statement}\n" for _, statement, *_ in WRONG)


PYRIGHTS = ["pyright", "basedpyright"]
CHECKERS = ["mypy", *PYRIGHTS]


@pytest.fixture(scope="module")
def checked(tmp_path_factory) -> dict[str, dict[str, dict[int, set[str]]]]:
    """Every checker over the user file, the wrong uses and the examples,
    copied out of the checkout so that only the installed package is seen."""
    work = tmp_path_factory.mktemp("checked")
    (work / "use.py").write_text(USE)
    (work / "wrong.py").write_text(WRONG_PROGRAM)
    for example in (ROOT / "examples").glob("*.py"):
        shutil.copy(example, work / f"example_{example.name}")
    return {
        "mypy": mypy_errors(work),
        **{checker: pyright_errors(checker, work) for checker in PYRIGHTS},
    }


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


FILES = ["use.py", *(f"example_{p.name}" for p in sorted((ROOT / "examples").glob("*.py")))]


@pytest.mark.parametrize("checker", CHECKERS)
@pytest.mark.parametrize("file", FILES)
def test_real_use_checks_clean(checked, checker, file):
    assert checked[checker].get(file, {}) == {}


@pytest.fixture(scope="module")
def editable_install(tmp_path_factory) -> str:
    """The checkout installed with pip install -e into a new environment, with
    protobuf and its stubs beside it and no other package (mypy finds the
    stubs of the google namespace only beside the package): the checkers can
    type the user file only through what the editable install points them to."""
    work = tmp_path_factory.mktemp("editable")
    subprocess.run([sys.executable, "-m", "venv", str(work / "venv")], check=True)
    python = str(work / "venv" / "bin" / "python")
    pinned = run_snippet(
        "import importlib.metadata as m; report([f'{n}=={m.version(n)}' for n in params])",
        params=["protobuf", "types-protobuf"],
    ).result
    pip = [python, "-m", "pip", "install", "--quiet", "--no-deps"]
    subprocess.run([*pip, *pinned], check=True, capture_output=True)
    subprocess.run(
        [*pip, "-C", f"build-dir={work / 'build'}", "-e", str(ROOT)],
        check=True,
        capture_output=True,
    )
    return python


@pytest.mark.parametrize("checker", CHECKERS)
def test_editable_install_is_typed_for_every_checker(editable_install, tmp_path, checker):
    (tmp_path / "use.py").write_text(USE)
    if checker == "mypy":
        errors = mypy_errors(tmp_path, editable_install)
    else:
        errors = pyright_errors(checker, tmp_path, editable_install)
    assert errors == {}


def test_real_use_runs():
    ran = run_snippet(USE)
    assert ran.returncode == 0, ran.stderr
    assert "rr_bottom" in ran.stdout and ".SUBCKT divider" in ran.stdout


@pytest.mark.parametrize(("case", "statement", "codes", "rules", "exception"), WRONG, ids=WRONG_IDS)
def test_wrong_use_is_refused_by_every_checker_and_the_run_time(
    checked, raised, case, statement, codes, rules, exception
):
    line = FIRST_WRONG_LINE + WRONG_IDS.index(case)
    assert WRONG_PROGRAM.splitlines()[line - 1] == statement
    assert checked["mypy"].get("wrong.py", {}).get(line) == codes
    for checker in PYRIGHTS:
        assert checked[checker].get("wrong.py", {}).get(line) == rules, checker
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
    report = pyright_report("basedpyright", "--verifytypes", "quillmere", cwd=tmp_path)[
        "typeCompleteness"
    ]
    exported = {
        symbol["name"].removeprefix("quillmere.core.qmr_vlsir.")
        for symbol in report["symbols"]
        if symbol["isExported"] and symbol["name"].startswith("quillmere.core.qmr_vlsir.")
    }
    bound = set(run_snippet(RUNTIME_NAMES).result)
    assert {n for n in exported if not n.startswith("_")} == set(ALL_NAMES)
    assert exported <= bound, "the stub offers names that the module does not bind"
    assert bound - exported <= {"__all__"}  # basedpyright never lists __all__ as a symbol


def stub(path: str) -> dict[str, ast.stmt]:
    """The top-level declarations of a shipped stub, by name."""
    tree = ast.parse((SRC / path).read_text())
    return {node.name: node for node in tree.body if hasattr(node, "name")}


# The declarations of the vlsirtools stubs are written by hand: vlsirtools is
# plain Python. They are compared with the installed vlsirtools.
VLSIRTOOLS_FACTS = """
import dataclasses, inspect
import vlsirtools
from vlsirtools.netlist import NetlistFormat, NetlistOptions
report({
    "netlist": [[p.name, p.kind.name, None if p.default is p.empty else [p.default]]
                for p in inspect.signature(vlsirtools.netlist).parameters.values()],
    "NetlistFormat": {m.name: m.value for m in NetlistFormat},
    "NetlistOptions": [[f.name, f.default] for f in dataclasses.fields(NetlistOptions)],
})
"""


def test_netlist_stub_matches_vlsirtools():
    facts = run_snippet(VLSIRTOOLS_FACTS).result
    main = stub("vlsirtools-stubs/netlist/main.pyi")
    args = main["netlist"].args
    assert not (args.posonlyargs or args.vararg or args.kwonlyargs or args.kwarg)
    defaults = [None] * (len(args.args) - len(args.defaults)) + args.defaults
    assert [
        [a.arg, "POSITIONAL_OR_KEYWORD", None if d is None else [ast.literal_eval(d)]]
        for a, d in zip(args.args, defaults, strict=True)
    ] == facts["netlist"]
    members = {
        n.targets[0].id: ast.literal_eval(n.value)
        for n in stub("vlsirtools-stubs/netlist/fmt.pyi")["NetlistFormat"].body
        if isinstance(n, ast.Assign)
    }
    assert members == facts["NetlistFormat"]
    init = next(n for n in main["NetlistOptions"].body if getattr(n, "name", "") == "__init__")
    options = [
        [a.arg, ast.literal_eval(d)]
        for a, d in zip(init.args.args[1:], init.args.defaults, strict=True)
    ]
    assert options == facts["NetlistOptions"]


def live_imports(tree: ast.Module) -> set[str]:
    """The modules a stub imports, outside the branches that a version check
    of 3.12 leaves dead (mypy-protobuf's typing_extensions for Python < 3.10)."""
    found: set[str] = set()

    def visit(body: list[ast.stmt]) -> None:
        for node in body:
            if isinstance(node, ast.Import):
                found.update(alias.name for alias in node.names)
            elif isinstance(node, ast.ImportFrom) and node.level == 0:
                found.add(node.module)
            elif isinstance(node, ast.If):
                test = ast.unparse(node.test)
                version = re.fullmatch(r"sys\.version_info >= \((\d+), (\d+)\)", test)
                if version is None:
                    visit(node.body)
                    visit(node.orelse)
                else:
                    live = (3, 12) >= (int(version[1]), int(version[2]))
                    visit(node.body if live else node.orelse)

    visit(tree.body)
    return found


def stub_module_name(package: str, path: Path) -> str:
    parts = [package, *path.relative_to(SHIPPED[package]).with_suffix("").parts]
    return ".".join(parts[:-1] if parts[-1] == "__init__" else parts)


def shipped_stub_modules() -> dict[str, set[str]]:
    """Each shipped .pyi by the module it stands for, with what it imports."""
    return {
        stub_module_name(package, path): live_imports(ast.parse(path.read_text()))
        for package, folder in SHIPPED.items()
        for path in sorted(folder.rglob("*.pyi"))
    }


FIND_MODULES = """
import importlib.util
found = {}
for name in params:
    try:
        found[name] = importlib.util.find_spec(name) is not None
    except ImportError:
        found[name] = False
report(found)
"""


def test_every_shipped_stub_names_a_module_of_the_run_time():
    """No stub module without a module of that name, and no stub importing a
    module that does not exist: each would type code that cannot run."""
    stubs = shipped_stub_modules()
    assert "vlsir.circuit_pb2" in stubs and "vlsirtools.netlist.main" in stubs
    named = set(stubs) | set().union(*stubs.values())
    found = run_snippet(FIND_MODULES, params=sorted(named)).result
    assert [name for name in sorted(named) if not found[name]] == []


# What `import vlsir` binds, against the names that its hand-written stub
# declares (the star import of utils_pb2 included).
VLSIR_NAMES = """
import vlsir
report(sorted(n for n in vars(vlsir) if not n.startswith("_")))
"""


def declared_names(path: str) -> set[str]:
    """The public names a stub binds at top level, by definition, assignment
    or `from . import`; mypy-protobuf's global___ aliases, which have no object
    at run time, left out."""
    names: set[str] = set()
    for node in ast.parse((SRC / path).read_text()).body:
        if isinstance(node, ast.ClassDef | ast.FunctionDef):
            names.add(node.name)
        elif isinstance(node, ast.AnnAssign):
            names.add(node.target.id)
        elif isinstance(node, ast.Assign):
            names.update(target.id for target in node.targets)
        elif isinstance(node, ast.ImportFrom) and node.module is None:
            names.update(alias.asname or alias.name for alias in node.names)
    return {n for n in names if not n.startswith(("_", "global___"))}


def test_vlsir_package_stub_declares_what_vlsir_binds():
    declared = declared_names("vlsir-stubs/__init__.pyi")
    declared |= declared_names("vlsir-stubs/utils_pb2.pyi")
    assert declared == set(run_snippet(VLSIR_NAMES).result)
