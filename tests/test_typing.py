"""The types: the stubs of vlsir and vlsirtools (their own distributions, under
stubs/) and of quillmere, checked against the run time by mypy's stubtest,
against the installed vlsir by the generator's drift check and against
vlsirtools' own annotations by another; programs that run
checked clean by mypy, pyright and basedpyright, wrong uses refused by each of
them and by the run time, one class one type whichever module names it, and
editors shown the module's own names and no others.

The programs are files under tests/typing/: every checker runs once over all
of them, and each case's verdict is what the checkers report in its own
file. A wrong use states the errors it expects in the checkers' own terms, a
`# type: ignore[code]` for mypy and a `# pyright: ignore[rule]` for pyright
and basedpyright, and each checker reports an expected error that did not
come as an unused ignore (mypy's --warn-unused-ignores, pyright's
reportUnnecessaryTypeIgnoreComment): every file must check without a report."""

from __future__ import annotations

import json
import os
import re
import shutil
import subprocess
import sys
import sysconfig
from concurrent.futures import ThreadPoolExecutor
from dataclasses import dataclass
from pathlib import Path

import pytest
from conftest import ROOT
from qmr_probe import ALL_NAMES, STATEMENTS
from scenario_runner import PREFIX

TYPING = ROOT / "tests" / "typing"
VLSIR_STUBS = ROOT / "stubs" / "quillmere-vlsir-stubs" / "vlsir-stubs"
GENERATOR = ROOT / "tools" / "gen_type_stubs.py"
ALLOWLIST = TYPING / "stubtest_allowlist.txt"
VLSIRTOOLS_STUBS = ROOT / "stubs" / "quillmere-vlsirtools-stubs" / "vlsirtools-stubs"
ANNOTATION_ALLOWLIST = TYPING / "vlsirtools_annotation_allowlist.txt"
# The program that calls what the annotation allowlist lets differ.
VLSIRTOOLS_TYPES = TYPING / "programs" / "vlsirtools_types.py"
# Programs written as users of quillmere write them, checked in strict mode;
# the one-line uses of vlsir and vlsirtools that hdl21, gplugins and
# vlsirtools' own users write, checked as those projects check (the checkers'
# default modes).
STRICT = {
    "programs": sorted((TYPING / "programs").glob("*.py")),
    "examples": sorted((ROOT / "examples").glob("*.py")),
    "wrong": sorted((TYPING / "wrong_uses").glob("*.py")),
}
CLIENT_USES = sorted((TYPING / "client_uses").glob("*.py"))
README_EXAMPLE = "strict/readme_example.py"


def readme_example() -> str:
    """The README's first Python block."""
    blocks = re.findall(r"^```python\n(.*?)^```$", (ROOT / "README.md").read_text(), re.M | re.S)
    assert blocks, "the README shows no Python example"
    return blocks[0]


PYRIGHTS = ["pyright", "basedpyright"]
CHECKERS = ["mypy", *PYRIGHTS]


@dataclass(frozen=True)
class Diagnostic:
    """One error that a checker reports: the file (relative to the checked
    folder), the line, and mypy's error code or pyright's rule."""

    file: str
    line: int
    code: str
    message: str


def in_file(diagnostics: list[Diagnostic], name: str) -> list[Diagnostic]:
    return [d for d in diagnostics if d.file == name]


def by_line(diagnostics: list[Diagnostic]) -> dict[str, dict[int, set[str]]]:
    """By file, then line, the codes or rules reported."""
    found: dict[str, dict[int, set[str]]] = {}
    for d in diagnostics:
        found.setdefault(d.file, {}).setdefault(d.line, set()).add(d.code)
    return found


def in_env(checker: str) -> str:
    command = shutil.which(checker, path=str(Path(sys.executable).parent))
    assert command, f"{checker} is not installed beside the interpreter"
    return command


def checker_env() -> dict[str, str]:
    # node is not what the sanitizers watch, when the suite runs under them;
    # --verifytypes finds the packages through the python on PATH alone.
    env = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}
    env["PATH"] = os.pathsep.join([str(Path(sys.executable).parent), env.get("PATH", "")])
    return env


def mypy_errors(
    work: Path, files: list[str], *flags: str, python: str = sys.executable
) -> list[Diagnostic]:
    """mypy over files of work, for the packages of python: every error it
    reports, an unused ignore among them."""
    ran = subprocess.run(
        [
            sys.executable,
            "-m",
            "mypy",
            *flags,
            "--warn-unused-ignores",
            f"--python-executable={python}",
            "--config-file",
            os.devnull,
            "--cache-dir",
            os.devnull,
            "--output=json",
            *files,
        ],
        capture_output=True,
        text=True,
        cwd=work,  # nothing of the checkout may be found through the cwd
        env=checker_env(),
    )
    assert ran.returncode in (0, 1), ran.stdout[-4000:] + ran.stderr
    reports = [json.loads(line) for line in ran.stdout.splitlines() if line.startswith("{")]
    return [
        Diagnostic(r["file"], r["line"], r["code"], r["message"])
        for r in reports
        if r["severity"] == "error"
    ]


def pyright_report(checker: str, *args: str, cwd: Path, python: str = sys.executable) -> dict:
    ran = subprocess.run(
        [in_env(checker), "--pythonpath", python, "--outputjson", *args],
        capture_output=True,
        text=True,
        cwd=cwd,
        env=checker_env(),
    )
    assert ran.returncode in (0, 1), ran.stdout[-4000:] + ran.stderr
    return json.loads(ran.stdout)


def pyright_errors(checker: str, work: Path, python: str = sys.executable) -> list[Diagnostic]:
    """pyright or basedpyright over work, as its pyrightconfig.json says."""
    return [
        Diagnostic(
            Path(d["file"]).relative_to(work).as_posix(),
            d["range"]["start"]["line"] + 1,
            d.get("rule", d["message"]),
            d["message"],
        )
        for d in pyright_report(checker, cwd=work, python=python)["generalDiagnostics"]
        if d["severity"] == "error"
    ]


def lay_out(work: Path) -> dict[str, Path]:
    """The programs copied out of the checkout, so that only the installed
    packages are seen: strict/<group>_<name>.py and client/<name>.py (one
    folder of modules each, so every file name must be unique there). By
    checked name, the source file."""
    laid = {}
    for group, files in STRICT.items():
        for path in files:
            laid[f"strict/{group}_{path.name}"] = path
    for path in CLIENT_USES:
        laid[f"client/{path.name}"] = path
    for name, path in laid.items():
        (work / name).parent.mkdir(exist_ok=True)
        shutil.copy(path, work / name)
    # The index page's example, which users copy first.
    (work / README_EXAMPLE).write_text(readme_example())
    # Only pyright's own ignores are pyright's: a mypy code in a
    # `# type: ignore[...]` would silence every rule of the line.
    config = {
        "typeCheckingMode": "standard",
        "strict": ["strict"],
        "pythonVersion": "3.12",
        "enableTypeIgnoreComments": False,
        "reportUnnecessaryTypeIgnoreComment": "error",
    }
    (work / "pyrightconfig.json").write_text(json.dumps(config))
    return laid


def check_all(work: Path, python: str = sys.executable) -> dict[str, list[Diagnostic]]:
    """Every checker once over the laid-out folder, all at the same time."""
    strict = sorted(p.relative_to(work).as_posix() for p in (work / "strict").glob("*.py"))
    client = sorted(p.relative_to(work).as_posix() for p in (work / "client").glob("*.py"))
    with ThreadPoolExecutor() as pool:
        mypy_strict = pool.submit(mypy_errors, work, strict, "--strict", python=python)
        mypy_client = pool.submit(mypy_errors, work, client, python=python)
        pyrights = {c: pool.submit(pyright_errors, c, work, python) for c in PYRIGHTS}
        return {
            "mypy": [*mypy_strict.result(), *mypy_client.result()],
            **{checker: future.result() for checker, future in pyrights.items()},
        }


@dataclass(frozen=True)
class Ran:
    """A program's run: its exception's name (or None) and what it printed."""

    raised: str | None
    stdout: str


def run_programs(paths: list[Path]) -> dict[str, Ran]:
    """Each program run as __main__ in one fresh interpreter, under the
    suite's prefix, by path."""
    ran = subprocess.run(
        [*PREFIX, sys.executable, str(TYPING / "run_programs.py"), *map(str, paths)],
        capture_output=True,
        text=True,
        cwd=TYPING,
    )
    assert ran.returncode == 0, ran.stderr[-4000:]
    return {path: Ran(**outcome) for path, outcome in json.loads(ran.stdout).items()}


def module_classes_allowed() -> str:
    """The allowlist's entry for the module's classes, from the oracle's
    statements: the names it binds from vlsir's schema modules are vlsir's
    own classes, which its stub re-exports as aliases (a plain variable for
    mypy), and stubtest reads each as the class it names. That the module
    binds exactly these names is test_editors_see_exactly_the_modules_names'."""
    classes = [n for s in STATEMENTS if s.module.startswith("vlsir.") for n in s.names]
    return "quillmere\\.core\\.qmr_vlsir\\.(" + "|".join(classes) + ")(\\.\\w+)*\n"


def stubtest(cwd: Path) -> subprocess.CompletedProcess[str]:
    """mypy's stubtest over the installed stubs of vlsir, vlsirtools and
    quillmere; an allowlist entry that allows nothing fails the run."""
    allowlist = cwd / ALLOWLIST.name
    allowlist.write_text(ALLOWLIST.read_text() + module_classes_allowed())
    return subprocess.run(
        [
            *PREFIX,
            sys.executable,
            "-m",
            "mypy.stubtest",
            "vlsir",
            "vlsirtools",
            "quillmere",
            "--allowlist",
            str(allowlist),
            "--mypy-config-file",
            os.devnull,
        ],
        capture_output=True,
        text=True,
        cwd=cwd,
    )


@dataclass(frozen=True)
class Results:
    """Each checker's errors, each program's run by file name, stubtest."""

    checked: dict[str, list[Diagnostic]]
    ran: dict[str, Ran]
    stubtest: subprocess.CompletedProcess[str]


@pytest.fixture(scope="module")
def results(tmp_path_factory) -> Results:
    """The checkers, stubtest and the programs' runs, all at the same time."""
    work = tmp_path_factory.mktemp("checked")
    lay_out(work)
    strict_programs = [*STRICT["programs"], *STRICT["examples"], *STRICT["wrong"]]
    with ThreadPoolExecutor() as pool:
        stubtest_run = pool.submit(stubtest, tmp_path_factory.mktemp("stubtest"))
        runs = [
            pool.submit(run_programs, [*strict_programs, work / README_EXAMPLE]),
            pool.submit(run_programs, CLIENT_USES),
        ]
        checked = check_all(work)
        outcomes = {Path(path).name: o for run in runs for path, o in run.result().items()}
        return Results(checked, outcomes, stubtest_run.result())


@pytest.fixture(scope="module")
def checked(results: Results) -> dict[str, list[Diagnostic]]:
    return results.checked


@pytest.fixture(scope="module")
def ran(results: Results) -> dict[str, Ran]:
    return results.ran


# --- the stubs against the run time and against vlsir's descriptors


def test_stubtest_finds_the_stubs_true_to_the_run_time(results):
    """Every exception stubtest is told to allow has its reason in the
    allowlist (the test below)."""
    ran = results.stubtest
    assert ran.returncode == 0, ran.stdout[-8000:] + ran.stderr[-2000:]
    assert "Success: no issues found" in ran.stdout


@pytest.mark.parametrize("allowlist", [ALLOWLIST, ANNOTATION_ALLOWLIST], ids=lambda p: p.stem)
def test_every_allowlist_entry_says_why(allowlist):
    entries = allowlist.read_text().split("\n\n")
    for block in filter(str.strip, entries):
        lines = block.strip().splitlines()
        assert lines[0].startswith("#"), f"no reason above {lines[0]}"


def check_stubs(*args: str) -> subprocess.CompletedProcess[str]:
    return subprocess.run(
        [sys.executable, str(GENERATOR), "--check", *args], capture_output=True, text=True
    )


def test_shipped_stubs_are_what_the_installed_vlsir_describes():
    checked = check_stubs()
    assert checked.returncode == 0, checked.stdout[-6000:] + checked.stderr


def test_every_schema_module_of_vlsir_has_its_stub():
    import vlsir  # the installed one; the test process imports no quillmere

    schema = {f"{m.name}.pyi" for m in __import__("pkgutil").iter_modules(vlsir.__path__)}
    schema = {name for name in schema if name.endswith("_pb2.pyi")}
    assert len(schema) == 8
    assert {p.name for p in VLSIR_STUBS.glob("*_pb2.pyi")} == schema


def test_check_reports_drift_in_every_stub(tmp_path):
    """Two stubs edited, one removed and one left over: --check fails and
    names each of them, not only the first."""
    stubs = tmp_path / "vlsir-stubs"
    shutil.copytree(VLSIR_STUBS, stubs)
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


# --- the stubs of vlsirtools against vlsirtools' own annotations


def annotation_drift(stubs: Path) -> dict[str, dict]:
    """By name, each type that the stubs in stubs give, the installed
    vlsirtools' annotation of it and whether the two are one type."""
    ran = subprocess.run(
        [sys.executable, str(TYPING / "vlsirtools_annotations.py"), str(stubs)],
        capture_output=True,
        text=True,
        cwd=TYPING,
    )
    assert ran.returncode == 0, ran.stderr[-4000:]
    return json.loads(ran.stdout)


def allowed_differences() -> list[tuple[re.Pattern[str], str]]:
    """Each entry of the annotation allowlist, with its reason."""
    entries = []
    for block in ANNOTATION_ALLOWLIST.read_text().split("\n\n"):
        lines = block.strip().splitlines()
        reason = " ".join(line.lstrip("# ") for line in lines if line.startswith("#"))
        entries += [(re.compile(line), reason) for line in lines if not line.startswith("#")]
    return entries


@pytest.fixture(scope="module")
def vlsirtools_annotations() -> dict[str, dict]:
    return annotation_drift(VLSIRTOOLS_STUBS)


def test_vlsirtools_stubs_say_what_vlsirtools_annotates(vlsirtools_annotations):
    """Every type the stubs give is vlsirtools' own annotation, or differs as
    an allowlist entry says; every entry allows a difference there is."""
    differ = {name: e for name, e in vlsirtools_annotations.items() if not e["same"]}
    allowed = allowed_differences()
    unexplained = {n: e for n, e in differ.items() if not any(p.fullmatch(n) for p, _ in allowed)}
    assert unexplained == {}
    assert [p.pattern for p, _ in allowed if not any(map(p.fullmatch, differ))] == []


def test_every_allowed_difference_is_called_by_the_program(vlsirtools_annotations):
    """What the allowlist lets differ is held by a real call with assert_type
    instead, unless its reason says why no program can make the call."""
    program = VLSIRTOOLS_TYPES.read_text()
    uncalled = []
    for pattern, reason in allowed_differences():
        if "No program" in reason:
            continue
        for name in filter(pattern.fullmatch, vlsirtools_annotations):
            owner, _, member = re.sub(r"(->|\(\w+\))$", "", name).rpartition(".")
            member = owner.rpartition(".")[2] if member == "__init__" else member
            if not re.search(rf"\b{member}\b", program):
                uncalled.append(name)
    assert uncalled == []


# The types the drift check holds by itself, from the source's own
# annotations: one changed in a copy of the stubs is seen.
DRIFTS = [
    (
        "netlist/base.pyi",
        "def get(self, key: str) -> str:",
        "def get(self, key: str) -> str | None:",
        "vlsirtools.netlist.base.ResolvedParams.get->",
    ),
    (
        "spice/spice.pyi",
        "def default() -> SupportedSimulators | None:",
        "def default() -> SupportedSimulators:",
        "vlsirtools.spice.spice.default->",
    ),
    (
        "netlist/main.pyi",
        '    fmt: NetlistFormatSpec = "spectre",',
        '    fmt: NetlistFormat = "spectre",',
        "vlsirtools.netlist.main.netlist(fmt)",
    ),
    (
        "spice/sim_data.pyi",
        "    data: Mapping[str, np.ndarray]\n    measurements",
        "    data: Mapping[str, float]\n    measurements",
        "vlsirtools.spice.sim_data.DcResult.data",
    ),
]


@pytest.mark.parametrize(
    ("stub", "before", "after", "name"), DRIFTS, ids=[d[-1].partition(".")[2] for d in DRIFTS]
)
def test_drift_check_sees_a_changed_type(
    vlsirtools_annotations, tmp_path, stub, before, after, name
):
    assert vlsirtools_annotations[name]["same"]
    stubs = tmp_path / "vlsirtools-stubs"
    shutil.copytree(VLSIRTOOLS_STUBS, stubs)
    text = (stubs / stub).read_text()
    assert before in text
    (stubs / stub).write_text(text.replace(before, after, 1))
    drifted = annotation_drift(stubs)
    assert {n for n, e in drifted.items() if not e["same"]} - {
        n for n, e in vlsirtools_annotations.items() if not e["same"]
    } == {name}


# --- programs that run: clean under every checker


@pytest.mark.parametrize("checker", CHECKERS)
@pytest.mark.parametrize(
    "name",
    [
        *(f"{group}_{p.name}" for group in ("programs", "examples") for p in STRICT[group]),
        Path(README_EXAMPLE).name,
    ],
)
def test_real_use_checks_clean(checked, checker, name):
    assert in_file(checked[checker], f"strict/{name}") == []


def test_real_use_runs(ran):
    outcome = ran["real_use.py"]
    assert outcome.raised is None
    assert "rr_bottom" in outcome.stdout and ".SUBCKT divider" in outcome.stdout
    assert ran["divider.py"].raised is None
    assert "rr_top" in ran["divider.py"].stdout
    assert ran["readme_example.py"].raised is None
    assert ran["vlsirtools_types.py"] == Ran(None, "vlsirtools types held\n")
    assert ran["every_use.py"] == Ran(None, "every use ran\n")
    assert ".SUBCKT divider" in ran["readme_example.py"].stdout


CLIENT_IDS = [p.stem for p in CLIENT_USES]


@pytest.mark.parametrize("use", CLIENT_IDS)
def test_client_use_runs_and_checks_clean(checked, ran, use):
    """What users of hdl21, gplugins and vlsirtools write, one use a file:
    it runs, and no checker reports an error in it."""
    assert ran[f"{use}.py"].raised is None
    for checker in CHECKERS:
        assert in_file(checked[checker], f"client/{use}.py") == [], checker


# --- wrong uses: refused by every checker and by the run time

# By file, the exception at run time. What each checker must report is the
# file's own last line: its ignores name the codes and rules expected there.
WRONG = {
    "misspelt_field": "ValueError",
    "misspelt_enum_label": "ValueError",
    "subclassed_message": "TypeError",
    "wrong_field_type": "TypeError",
    "a_vlsir_class_that_the_module_does_not_bind": "ImportError",
    "an_enum_of_the_generated_stubs_that_the_module_does_not_bind": "ImportError",
    "enum_label_in_the_wrong_case": "ValueError",
    "positional_argument": "TypeError",
    "float_field_given_text": "TypeError",
    "string_field_given_int": "TypeError",
    "repeated_field_of_the_wrong_message": "TypeError",
    "repeated_scalar_of_the_wrong_type": "TypeError",
    "has_field_on_a_field_without_presence": "ValueError",
    "which_oneof_of_no_oneof": "ValueError",
    "assignment_to_a_message_field": "AttributeError",
    "netlist_format_that_is_no_format": "TypeError",
    "a_stub_module_that_has_no_module_at_run_time": "ModuleNotFoundError",
    "repeated_field_given_one_message": "TypeError",
    "text_appended_to_repeated_messages": "TypeError",
    "misspelt_field_read": "AttributeError",
    "misspelt_label_of_an_enum_the_module_does_not_bind": "ValueError",
    "vlsirtools_format_enum_member_that_does_not_exist": "AttributeError",
    "unknown_enum_label_assigned": "ValueError",
    "none_assigned_to_an_enum_field": "TypeError",
    "default_simulator_used_without_a_none_check": "AttributeError",
}
EXPECTED = re.compile(r"  # type: ignore\[[\w, -]+\]  # pyright: ignore\[[\w, ]+\]$")


def test_every_wrong_use_file_is_in_the_table():
    assert sorted(WRONG) == sorted(p.stem for p in STRICT["wrong"])


@pytest.mark.parametrize("case", list(WRONG))
def test_a_wrong_use_expects_its_errors_on_its_last_line_alone(case):
    """Each checker is told what to refuse, there and nowhere else: without
    the ignores a file would check clean by refusing nothing."""
    lines = (TYPING / "wrong_uses" / f"{case}.py").read_text().splitlines()
    assert EXPECTED.search(lines[-1])
    assert not any("ignore[" in line for line in lines[:-1])


@pytest.mark.parametrize("checker", CHECKERS)
@pytest.mark.parametrize("case", list(WRONG))
def test_wrong_use_is_refused_by_every_checker(checked, checker, case):
    assert in_file(checked[checker], f"strict/wrong_{case}.py") == []


@pytest.mark.parametrize("case", list(WRONG))
def test_wrong_use_is_refused_by_the_run_time(ran, case):
    assert ran[f"{case}.py"].raised == WRONG[case]


# --- editors, and editable installs


def test_editors_see_exactly_the_modules_names(tmp_path):
    """basedpyright's --verifytypes lists the names that the package exports
    to its users (what completion offers); they are the module's own."""
    report = pyright_report("basedpyright", "--verifytypes", "quillmere", cwd=tmp_path)
    exported = {
        symbol["name"].removeprefix("quillmere.core.qmr_vlsir.")
        for symbol in report["typeCompleteness"]["symbols"]
        if symbol["isExported"] and symbol["name"].startswith("quillmere.core.qmr_vlsir.")
    }
    outcome = run_programs([TYPING / "runtime_names.py"])
    (names,) = outcome.values()
    bound = set(json.loads(names.stdout))
    assert {n for n in exported if not n.startswith("_")} == set(ALL_NAMES)
    assert exported <= bound, "the stub offers names that the module does not bind"
    assert bound - exported <= {"__all__"}  # basedpyright never lists __all__ as a symbol


@pytest.fixture(scope="module")
def editable_install(tmp_path_factory) -> str:
    """The checkout installed with pip install -e into a new environment, with
    protobuf, its stubs and the stub distributions beside it and no other
    package: the checkers can type the user file only through what the
    editable install points them to."""
    from importlib.metadata import version

    work = tmp_path_factory.mktemp("editable")
    subprocess.run([sys.executable, "-m", "venv", str(work / "venv")], check=True)
    python = str(work / "venv" / "bin" / "python")
    pinned = [f"{name}=={version(name)}" for name in ("protobuf", "types-protobuf")]
    pip = [python, "-m", "pip", "install", "--quiet", "--no-deps"]
    subprocess.run([*pip, *pinned], check=True, capture_output=True)
    # The stub packages as the stub distributions installed them here (a
    # build of each would only repeat that).
    (site,) = (work / "venv").glob("lib/python*/site-packages")
    for stubs in ("vlsir-stubs", "vlsirtools-stubs"):
        shutil.copytree(Path(sysconfig.get_path("purelib")) / stubs, site / stubs)
    subprocess.run(
        [*pip, "-C", f"build-dir={work / 'build'}", "-e", str(ROOT)],
        check=True,
        capture_output=True,
    )
    return python


def test_editable_install_is_typed_for_every_checker(editable_install, tmp_path):
    shutil.copy(TYPING / "programs" / "real_use.py", tmp_path / "real_use.py")
    (tmp_path / "pyrightconfig.json").write_text(
        json.dumps({"typeCheckingMode": "strict", "pythonVersion": "3.12"})
    )
    with ThreadPoolExecutor() as pool:
        mypy = pool.submit(
            mypy_errors, tmp_path, ["real_use.py"], "--strict", python=editable_install
        )
        pyrights = {c: pool.submit(pyright_errors, c, tmp_path, editable_install) for c in PYRIGHTS}
        found = {"mypy": mypy.result(), **{c: f.result() for c, f in pyrights.items()}}
    assert found == {checker: [] for checker in CHECKERS}
