"""The type stub: mypy accepts real use of the module and rejects what the run
time rejects, every public name is needed, and the stub agrees with the
vlsir and vlsirtools objects that it stands for."""

from __future__ import annotations

import ast
import re
import textwrap
from pathlib import Path

import mypy.api
import pytest
from conftest import ROOT
from qmr_probe import ALL_NAMES, CIRCUIT_NAMES, UTILS_NAMES
from snippet_runner import run_snippet

STUB = ROOT / "src" / "quillmere" / "core" / "qmr_vlsir.pyi"
SOURCES = {
    **{name: "vlsir.circuit_pb2" for name in CIRCUIT_NAMES},
    **{name: "vlsir.utils_pb2" for name in UTILS_NAMES},
    "netlist": "vlsirtools",
}
IMPORT_ALL = "from {module} import (\n    " + ",\n    ".join(ALL_NAMES) + ",\n)\n"
ERROR = re.compile(r"^(?P<file>[^:]+):(?P<line>\d+): error: (?P<text>.*)  \[(?P<code>[\w-]+)\]$")


def mypy_errors(work: Path, cache: Path, files: list[str], mypy_path: Path | None = None):
    """Runs mypy --strict on files (relative to work); returns its errors."""
    config = work / "mypy.ini"
    config.write_text("[mypy]\n" + (f"mypy_path = {mypy_path}\n" if mypy_path else ""))
    with pytest.MonkeyPatch.context() as patch:
        patch.chdir(work)  # nothing of the checkout may be found through the cwd
        stdout, stderr, status = mypy.api.run(
            [
                "--strict",
                "--config-file",
                str(config),
                "--cache-dir",
                str(cache),
                "--no-pretty",
                "--no-error-summary",
                "--show-error-codes",
                *files,
            ]
        )
    assert status in (0, 1), stderr
    errors = [m.groupdict() for m in map(ERROR.match, stdout.splitlines()) if m]
    return [{**e, "line": int(e["line"])} for e in errors]


@pytest.fixture(scope="module")
def mypy_cache(tmp_path_factory) -> Path:
    return tmp_path_factory.mktemp("mypy-cache")


# Real use of every public name, type-checked against the installed package
# and then run. assert_type fails on Any, so an untyped or loosened stub fails.
USE = """
import io
from typing import Literal, assert_type

from quillmere.core import qmr_vlsir
{imports}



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


names = ("vin", "vout", "gnd")
divider = Module(
    name="divider",
    ports=[Port(signal=name, direction=Port.Direction.INOUT) for name in names],
    signals=[Signal(name=name, width=1) for name in names],
    instances=[resistor("r_top", 1e3, "vin", "vout"), resistor("r_bottom", 1e3, "vout", "gnd")],
)
package = Package(domain="quillmere.typing", modules=[divider])
package.modules[0].signals.add(name="spare", width=4)

port = package.modules[0].ports[0]
assert_type(port.direction, Port.Direction.ValueType)
assert_type(Port.Direction.Name(port.direction), str)
assert_type(package.modules[0].signals[-1].width, int)
target = package.modules[0].instances[0].connections[0].target
assert_type(target.WhichOneof("stype"), Literal["sig", "slice", "concat"] | None)
assert_type(package.modules[0].instances[0].module.HasField("external"), bool)
assert_type(package.SerializeToString(), bytes)
assert_type(qmr_vlsir.__all__, list[str])
assert_type(qmr_vlsir.__test__, dict[str, object])

out = io.StringIO()
assert_type(netlist(package, out, fmt="spice"), None)
netlist(package, io.StringIO())
print(out.getvalue())
"""


def test_real_use_type_checks_clean_and_runs(tmp_path, mypy_cache):
    program = USE.format(imports=IMPORT_ALL.format(module="quillmere.core.qmr_vlsir"))
    (tmp_path / "use.py").write_text(program)
    assert mypy_errors(tmp_path, mypy_cache, ["use.py"]) == []
    ran = run_snippet(program)
    assert ran.returncode == 0, ran.stderr
    assert "divider" in ran.stdout and "r_bottom" in ran.stdout


# What both mypy and the run time refuse: (case, statements, mypy's error
# code, the exception at run time). A stub that let one through would be
# looser than the objects it describes.
REFUSED = [
    ("scalar of the wrong type", 'Signal(name="a", width="1")', "arg-type", "TypeError"),
    ("float field given text", 'ParamValue(double_value="1k")', "arg-type", "TypeError"),
    ("string field given int", "Reference(local=1)", "arg-type", "TypeError"),
    ("positional argument", 'Signal("a")', "call-arg", "TypeError"),
    ("unknown field", 'Signal(nam="a")', "call-arg", "ValueError"),
    (
        "repeated field of the wrong message",
        'Instance(name="i", connections=[Port()])',
        "list-item",
        "TypeError",
    ),
    (
        "repeated scalar of the wrong type",
        'Module(name="m").literals.append(1)',
        "arg-type",
        "TypeError",
    ),
    (
        "HasField on a field without presence",
        'Param(name="r").HasField("name")',
        "arg-type",
        "ValueError",
    ),
    (
        "WhichOneof of no oneof",
        'ConnectionTarget(sig="a").WhichOneof("kind")',
        "arg-type",
        "ValueError",
    ),
    (
        "assignment to a message field",
        'c = Connection(portname="p")\nc.target = ConnectionTarget(sig="a")',
        "misc",
        "AttributeError",
    ),
    (
        "assignment to a scalar of the wrong type",
        's = Signal()\ns.width = "3"',
        "assignment",
        "TypeError",
    ),
    (
        "netlist format that is no format",
        "netlist(Package(), io.StringIO(), fmt=3)",
        "arg-type",
        "TypeError",
    ),
    (
        "netlist to a binary stream",
        'netlist(Package(), io.BytesIO(), fmt="spice")',
        "arg-type",
        "TypeError",
    ),
]
REFUSED_IDS = [case for case, *_ in REFUSED]


def refused_program() -> tuple[str, dict[str, int]]:
    """One function a case; returns the source and the first line of each."""
    lines = ["import io", *IMPORT_ALL.format(module="quillmere.core.qmr_vlsir").splitlines()]
    first_lines = {}
    for number, (_, statements, _, _) in enumerate(REFUSED):
        lines.append(f"def case_{number}() -> None:")
        first_lines[REFUSED[number][0]] = len(lines) + 1
        lines += ["    " + s for s in statements.splitlines()]
    return "\n".join(lines) + "\n", first_lines


@pytest.fixture(scope="module")
def refused(tmp_path_factory, mypy_cache):
    work = tmp_path_factory.mktemp("refused")
    program, first_lines = refused_program()
    (work / "refused.py").write_text(program)
    errors = mypy_errors(work, mypy_cache, ["refused.py"])
    ran = run_snippet(
        program
        + textwrap.dedent(f"""
        raised = []
        for number in range({len(REFUSED)}):
            try:
                globals()[f"case_{{number}}"]()
                raised.append(None)
            except Exception as error:
                raised.append(type(error).__name__)
        report(raised)
    """)
    )
    return errors, first_lines, dict(zip(REFUSED_IDS, ran.result, strict=True))


@pytest.mark.parametrize(("case", "statements", "code", "exception"), REFUSED, ids=REFUSED_IDS)
def test_mypy_refuses_what_the_run_time_refuses(refused, case, statements, code, exception):
    errors, first_lines, raised = refused
    start = first_lines[case]
    span = range(start, start + len(statements.splitlines()))
    assert raised[case] == exception
    assert code in [e["code"] for e in errors if e["line"] in span], errors


def stub_without(name: str) -> str:
    """The stub's text with the top-level definition of name cut out."""
    text = STUB.read_text()
    lines = text.splitlines(keepends=True)
    (node,) = [
        n
        for n in ast.parse(text).body
        if isinstance(n, ast.ClassDef | ast.FunctionDef) and n.name == name
    ]
    return "".join(lines[: node.lineno - 1] + lines[node.end_lineno :])


@pytest.fixture(scope="module")
def checked_copies(tmp_path_factory, mypy_cache):
    """One mypy run over copies of the stub, each without one public name and
    each imported by a user file; the untouched copy is the control."""
    work = tmp_path_factory.mktemp("without")
    stubs = work / "stubs"
    stubs.mkdir()
    users = []
    for name in [None, *ALL_NAMES]:
        module = f"stub_without_{name}" if name else "stub_whole"
        text = stub_without(name) if name else STUB.read_text()
        (stubs / f"{module}.pyi").write_text(text)
        (work / f"use_{module}.py").write_text(IMPORT_ALL.format(module=module))
        users.append(f"use_{module}.py")
    errors = mypy_errors(work, mypy_cache, users, mypy_path=stubs)
    return lambda file: [e for e in errors if Path(e["file"]).name == file]


def test_the_whole_stub_checks_clean_under_strict(checked_copies):
    assert checked_copies("use_stub_whole.py") == []
    assert checked_copies("stub_whole.pyi") == []


@pytest.mark.parametrize("name", ALL_NAMES)
def test_a_name_missing_from_the_stub_is_reported(checked_copies, name):
    errors = checked_copies(f"use_stub_without_{name}.py")
    assert errors, f"mypy saw nothing wrong without {name}"
    assert all(e["code"] == "attr-defined" and f'"{name}"' in e["text"] for e in errors), errors


def stub_tree() -> ast.Module:
    return ast.parse(STUB.read_text())


def stub_classes() -> dict[str, ast.ClassDef]:
    """Top-level and nested classes of the stub by dotted name."""
    classes = {}
    for node in stub_tree().body:
        if isinstance(node, ast.ClassDef):
            classes[node.name] = node
            for inner in node.body:
                if isinstance(inner, ast.ClassDef):
                    classes[f"{node.name}.{inner.name}"] = inner
    return classes


def mirrored() -> dict[str, str]:
    """Run-time object path -> stub class, from each class's docstring."""
    return {
        ast.get_docstring(node): name
        for name, node in stub_classes().items()
        if ast.get_docstring(node)
    }


# Dumps, for each object path, the descriptor facts that the stub restates.
DESCRIBE = """
import dataclasses, enum, importlib, inspect, sys
import vlsirtools
from google.protobuf.descriptor import FieldDescriptor as F

def path_of(d):
    return d.file.package + "_pb2." + d.full_name.removeprefix(d.file.package + ".")

def describe(d):
    if not hasattr(d, "fields"):
        return {"kind": "enum", "values": [v.name for v in d.values]}
    fields = []
    for f in d.fields:
        if f.type == F.TYPE_MESSAGE:
            ref = ("message", path_of(f.message_type))
        elif f.type == F.TYPE_ENUM:
            ref = ("enum", path_of(f.enum_type))
        else:
            ref = ("scalar", {F.CPPTYPE_STRING: "bytes" if f.type == F.TYPE_BYTES else "str",
                              F.CPPTYPE_BOOL: "bool", F.CPPTYPE_DOUBLE: "float",
                              F.CPPTYPE_FLOAT: "float"}.get(f.cpp_type, "int"))
        fields.append({"name": f.name, "repeated": f.label == F.LABEL_REPEATED,
                       "presence": f.has_presence, "ref": ref})
    return {"kind": "message", "fields": fields,
            "oneofs": {o.name: [f.name for f in o.fields] for o in d.oneofs}}

out = {}
for path in PATHS:
    if "_pb2." in path:
        module, _, rest = path.partition("_pb2.")
        obj = importlib.import_module(module + "_pb2")
        for part in rest.split("."):
            obj = getattr(obj, part)
        out[path] = describe(obj.DESCRIPTOR)
        continue
    # the attribute vlsirtools.netlist is the function; the module is in sys.modules
    module, _, name = path.rpartition(".")
    obj = getattr(sys.modules[module], name)
    if issubclass(obj, enum.Enum):
        out[path] = {"kind": "py-enum", "members": {m.name: m.value for m in obj}}
    else:
        out[path] = {"kind": "dataclass",
                     "fields": [[f.name, f.default] for f in dataclasses.fields(obj)]}
sig = inspect.signature(vlsirtools.netlist)
out["netlist"] = [[p.name, p.kind.name, None if p.default is p.empty else [p.default]]
                  for p in sig.parameters.values()]
public = sorted(n for n in vars(importlib.import_module("quillmere.core.qmr_vlsir"))
                if not n.startswith("_"))
out["public"] = public
report(out)
"""


@pytest.fixture(scope="module")
def runtime() -> dict:
    paths = sorted(mirrored())
    return run_snippet(f"PATHS = {paths!r}\n" + DESCRIBE).result


def stub_name_of(ref: list, classes: dict[str, str]) -> str:
    kind, target = ref
    if kind == "scalar":
        return target
    assert target in classes, f"the stub declares no class for {target}"
    return classes[target] + (".ValueType" if kind == "enum" else "")


def literals(node: ast.AST | None) -> set[str]:
    return (
        {
            c.value
            for c in ast.walk(node)
            if isinstance(c, ast.Constant) and isinstance(c.value, str)
        }
        if node is not None
        else set()
    )


def methods(node: ast.ClassDef) -> dict[str, ast.FunctionDef]:
    return {n.name: n for n in node.body if isinstance(n, ast.FunctionDef)}


def test_public_names_are_the_modules_names(runtime):
    stub_public = sorted(
        n.name
        for n in stub_tree().body
        if isinstance(n, ast.ClassDef | ast.FunctionDef) and not n.name.startswith("_")
    )
    assert stub_public == runtime["public"] == sorted(ALL_NAMES)
    by_doc = mirrored()
    for name, module in SOURCES.items():
        if name != "netlist":
            assert by_doc.get(f"{module}.{name}") == name


def test_messages_match_their_descriptors(runtime):
    classes = stub_classes()
    by_doc = mirrored()
    messages = {
        path: facts
        for path, facts in runtime.items()
        if isinstance(facts, dict) and facts.get("kind") == "message"
    }
    assert len(messages) >= len(CIRCUIT_NAMES) + len(UTILS_NAMES)
    for path, facts in messages.items():
        node = classes[by_doc[path]]
        own = methods(node)
        init = own["__init__"]
        assert not init.args.args[1:] and not init.args.vararg, f"{path}: keywords only"
        declared = {a.arg: ast.unparse(a.annotation) for a in init.args.kwonlyargs}
        attributes = {
            n.target.id: ast.unparse(n.annotation)
            for n in node.body
            if isinstance(n, ast.AnnAssign)
        }
        properties = {
            n.name: ast.unparse(n.returns)
            for n in own.values()
            if any(ast.unparse(d) == "property" for d in n.decorator_list)
        }
        assert list(declared) == [f["name"] for f in facts["fields"]], path
        for field in facts["fields"]:
            name, kind = field["name"], field["ref"][0]
            element = stub_name_of(field["ref"], by_doc)
            if field["repeated"]:
                container = (
                    "RepeatedCompositeFieldContainer"
                    if kind == "message"
                    else "RepeatedScalarFieldContainer"
                )
                assert declared[name] == f"Iterable[{element}] | None", (path, name)
                assert properties.get(name) == f"{container}[{element}]", (path, name)
            else:
                assert declared[name] == f"{element} | None", (path, name)
                # protobuf refuses assignment to message fields: read-only there
                seen = properties if kind == "message" else attributes
                assert seen.get(name) == element, (path, name)
        oneofs = facts["oneofs"]
        present = {f["name"] for f in facts["fields"] if f["presence"] and not f["repeated"]}
        every = {f["name"] for f in facts["fields"]} | set(oneofs)
        has_field = own.get("HasField")
        assert (has_field is not None) == bool(present | set(oneofs)), path
        if has_field is not None:
            assert literals(has_field.args.args[1].annotation) == present | set(oneofs), path
        assert literals(own["ClearField"].args.args[1].annotation) == every, path
        which = own.get("WhichOneof")
        assert (which is not None) == bool(oneofs), path
        if which is not None:
            ((oneof, members),) = oneofs.items()
            assert literals(which.args.args[1].annotation) == {oneof}, path
            assert literals(which.returns) == set(members), path


def test_enums_match_their_descriptors(runtime):
    classes = stub_classes()
    by_doc = mirrored()
    enums = {p: f for p, f in runtime.items() if isinstance(f, dict) and f.get("kind") == "enum"}
    assert enums
    for path, facts in enums.items():
        node = classes[by_doc[path]]
        (metaclass,) = [k.value for k in node.keywords if k.arg == "metaclass"]
        wrapper = (
            classes.get(ast.unparse(metaclass))
            or classes[f"{by_doc[path].rpartition('.')[0]}.{ast.unparse(metaclass)}"]
        )
        values = [
            n.target.id
            for n in wrapper.body
            if isinstance(n, ast.AnnAssign) and n.target.id != "DESCRIPTOR"
        ]
        assert values == facts["values"], path


def test_netlist_and_its_helper_types_match_vlsirtools(runtime):
    (netlist,) = [
        n for n in stub_tree().body if isinstance(n, ast.FunctionDef) and n.name == "netlist"
    ]
    args = netlist.args
    positional = args.posonlyargs + args.args
    defaults = [None] * (len(positional) - len(args.defaults)) + args.defaults
    stub = [
        [a.arg, "POSITIONAL_OR_KEYWORD", None if d is None else [ast.literal_eval(d)]]
        for a, d in zip(positional, defaults, strict=True)
    ]
    assert not (args.posonlyargs or args.vararg or args.kwonlyargs or args.kwarg)
    assert stub == runtime["netlist"]
    by_doc = mirrored()
    classes = stub_classes()
    for path, facts in runtime.items():
        if not isinstance(facts, dict):
            continue
        node = classes[by_doc[path]]
        if facts["kind"] == "py-enum":
            members = {
                n.targets[0].id: ast.literal_eval(n.value)
                for n in node.body
                if isinstance(n, ast.Assign)
            }
            assert members == facts["members"], path
        elif facts["kind"] == "dataclass":
            init = methods(node)["__init__"]
            names = [a.arg for a in init.args.args[1:]]
            defaults = [ast.literal_eval(d) for d in init.args.defaults]
            assert [list(p) for p in zip(names, defaults, strict=True)] == facts["fields"], path
