"""make dist's own checks: the refusal of a tree whose sdists would take files
that git does not know, on a scratch repository; an sdist holding the
project's files; the types extra against the stub distributions; a stub
version naming one content; quillmere's Requires-Python and the files of its
wheel."""

import email.message
import subprocess
import tarfile
import zipfile

import check_dist
import pytest
from build_dist import untracked_files
from project_files import project_files


def test_only_files_git_neither_tracks_nor_ignores_stop_the_build(tmp_path):
    def git(*args: str) -> None:
        subprocess.run(["git", *args], cwd=tmp_path, check=True, capture_output=True)

    git("init", "-q")
    files = {
        ".gitignore": "/ignored/\n*.log\n",
        "tracked.txt": "",
        "src/tracked.py": "",
        "ignored/build.o": "",
        "run.log": "",
        "uv.lock": "",
        "src/scratch.py": "",
    }
    for name, text in files.items():
        (tmp_path / name).parent.mkdir(parents=True, exist_ok=True)
        (tmp_path / name).write_text(text)
    git("add", ".gitignore", "tracked.txt", "src/tracked.py")
    assert untracked_files(tmp_path) == ["src/scratch.py", "uv.lock"]


def sdist_of(path, names: list[str]):
    with tarfile.open(path, "w:gz") as archive:
        for name in names:
            archive.addfile(tarfile.TarInfo(name))
    return path


STUBS = "stubs/quillmere-vlsir-stubs"
TOP = f"quillmere_vlsir_stubs-{check_dist.project(STUBS)['version']}"
TRACKED = sorted(project_files(STUBS))
ADDED = ["PKG-INFO", ".gitignore"]


@pytest.mark.parametrize(
    ("names", "problems"),
    [
        pytest.param(
            [f"{TOP}/{p.removeprefix(STUBS + '/')}" for p in TRACKED]
            + [f"{TOP}/{n}" for n in ADDED],
            [],
            id="what git tracks",
        ),
        pytest.param(
            [
                f"{TOP}/{p.removeprefix(STUBS + '/')}"
                for p in TRACKED
                if not p.endswith("circuit_pb2.pyi")
            ]
            + [f"{TOP}/{n}" for n in ADDED],
            ["lacks vlsir-stubs/circuit_pb2.pyi"],
            id="a tracked file missing",
        ),
        pytest.param(
            [f"{TOP}/{p.removeprefix(STUBS + '/')}" for p in TRACKED]
            + [f"{TOP}/{n}" for n in [*ADDED, "uv.lock"]]
            + ["elsewhere/x.pyi"],
            [f"member outside {TOP}/: elsewhere/x.pyi", "holds unexpected uv.lock"],
            id="anything beside them",
        ),
    ],
)
def test_an_sdist_holds_what_git_tracks(tmp_path, names, problems):
    sdist = sdist_of(tmp_path / f"{TOP}.tar.gz", names)
    found = check_dist.check_sdist(sdist, STUBS, frozenset({".gitignore"}))
    assert [p.split(" ", 1)[1] for p in found] == problems


def test_the_types_extra_matches_the_stub_distributions_built():
    assert check_dist.check_extra() == []


@pytest.mark.parametrize(
    ("folder", "field", "value", "problems"),
    [
        pytest.param(
            "stubs/quillmere-vlsir-stubs",
            "version",
            "7.0.1.0",
            [
                "quillmere[types] wants quillmere-vlsir-stubs<7.0.1,>=7.0.0.2, not "
                "quillmere-vlsir-stubs<7.0.2,>=7.0.1.0: the stubs built here (7.0.1.0) and "
                "no other release's",
                "quillmere-vlsir-stubs 7.0.1.0 types vlsir 7.0.1, quillmere pins vlsir==7.0.0",
            ],
            id="stubs of another release",
        ),
        pytest.param(
            ".",
            "optional-dependencies",
            {"types": ["quillmere-vlsir-stubs>=7.0.0.2,<7.0.1"]},
            [
                "the types extra names ['quillmere-vlsir-stubs'], not "
                "['quillmere-vlsir-stubs', 'quillmere-vlsirtools-stubs']"
            ],
            id="a stub distribution left out",
        ),
        pytest.param(
            ".",
            "optional-dependencies",
            {
                "types": [
                    "quillmere-vlsir-stubs>=7.0.0.2,<7.0.1",
                    "quillmere-vlsirtools-stubs>=7.0.0.2,<7.1",
                ]
            },
            [
                "quillmere[types] wants quillmere-vlsirtools-stubs<7.1,>=7.0.0.2, not "
                "quillmere-vlsirtools-stubs<7.0.1,>=7.0.0.2: the stubs built here (7.0.0.2) "
                "and no other release's"
            ],
            id="an extra widened to another vlsirtools release's stubs",
        ),
        pytest.param(
            ".",
            "optional-dependencies",
            {
                "types": [
                    "quillmere-vlsir-stubs>=7.0.0,<7.0.1",
                    "quillmere-vlsirtools-stubs>=7.0.0.2,<7.0.1",
                ]
            },
            [
                "quillmere[types] wants quillmere-vlsir-stubs<7.0.1,>=7.0.0, not "
                "quillmere-vlsir-stubs<7.0.1,>=7.0.0.2: the stubs built here (7.0.0.2) "
                "and no other release's"
            ],
            id="an extra that an upgrade satisfies with older stubs",
        ),
        pytest.param(
            ".",
            "dependencies",
            ["vlsir==7.0.0", "vlsirtools==7.0.0", "quillmere-vlsir-stubs"],
            ["quillmere depends on quillmere-vlsir-stubs itself"],
            id="stubs in a plain install",
        ),
        pytest.param(
            ".",
            "dependencies",
            ["vlsir==7.0.0", "vlsirtools==7.0.0", "types-protobuf"],
            ["quillmere depends on types-protobuf itself"],
            id="protobuf's types in a plain install",
        ),
        pytest.param(
            "stubs/quillmere-vlsir-stubs",
            "dependencies",
            ["vlsir==7.0.0", "types-protobuf>=4.23"],
            ["quillmere-vlsir-stubs depends on ['vlsir==7.0.0'], which quillmere pins"],
            id="stubs that pin the run time",
        ),
        pytest.param(
            "stubs/quillmere-vlsirtools-stubs",
            "requires-python",
            ">=3.12,<3.13",
            ["quillmere-vlsirtools-stubs caps Python: >=3.12,<3.13"],
            id="stubs that cap Python",
        ),
    ],
)
def test_the_types_extra_refuses_what_does_not_match(monkeypatch, folder, field, value, problems):
    plain = check_dist.project

    def project(read_from: str = ".") -> dict:
        read = dict(plain(read_from))
        if read_from == folder:
            read[field] = value
        return read

    monkeypatch.setattr(check_dist, "project", project)
    assert check_dist.check_extra() == problems


def test_every_stub_version_names_the_content_recorded_for_it():
    assert check_dist.check_versions() == []


def edited(tmp_path, monkeypatch, stub_file: str, text: str) -> None:
    """The stub distributions' folders copied, one file of the vlsir stubs
    edited, read in place of the checkout's."""
    root = tmp_path / "root"
    for path in project_files("stubs"):
        (root / path).parent.mkdir(parents=True, exist_ok=True)
        (root / path).write_bytes((check_dist.ROOT / path).read_bytes())
    (root / STUBS / stub_file).write_text(text)
    monkeypatch.setattr(check_dist, "ROOT", root)


@pytest.mark.parametrize(
    ("edit", "problem"),
    [
        pytest.param(
            ("vlsir-stubs/utils_pb2.pyi", "x: int\n"),
            "quillmere-vlsir-stubs 7.0.0.2 holds other content than released.toml records",
            id="a stub changed under an unchanged version",
        ),
        pytest.param(
            ("pyproject.toml", None),
            "quillmere-vlsir-stubs 7.0.0.2 holds other content than released.toml records",
            id="a dependency dropped under an unchanged version",
        ),
        pytest.param(
            ("pyproject.toml", "7.0.0.3"),
            'quillmere-vlsir-stubs 7.0.0.3 has no recorded content: add "7.0.0.3" = "sha256:',
            id="a new version not recorded",
        ),
        pytest.param(
            ("pyproject.toml", "7.0.0.1"),
            "quillmere-vlsir-stubs 7.0.0.1 is older than its recorded ['7.0.0.2']",
            id="a version that goes back",
        ),
    ],
)
def test_a_stub_version_that_does_not_follow_its_content_is_refused(
    tmp_path, monkeypatch, edit, problem
):
    path, change = edit
    original = (check_dist.ROOT / STUBS / path).read_text()
    if path.endswith(".pyi"):
        text = original + change
    elif change is None:
        text = original.replace('    "types-protobuf>=4.23",\n', "")
        assert text != original
    else:
        text = original.replace('version = "7.0.0.2"', f'version = "{change}"')
    released = check_dist.RELEASED
    edited(tmp_path, monkeypatch, path, text)
    problems = check_dist.check_versions(released)
    vlsir = [p for p in problems if p.startswith("quillmere-vlsir-stubs ")]
    assert any(p.startswith(problem) for p in vlsir), problems


def metadata(requires_python: str | None) -> bytes:
    message = email.message.Message()
    message["Metadata-Version"] = "2.4"
    message["Name"] = "quillmere"
    if requires_python is not None:
        message["Requires-Python"] = requires_python
    return message.as_bytes()


@pytest.mark.parametrize(
    ("requires", "problems"),
    [
        pytest.param(">=3.12,<3.13", [], id="3.12 alone"),
        pytest.param(">=3.12", ["Requires-Python >=3.12 admits 3.13.0"], id="the cap dropped"),
        pytest.param(
            "<3.13", ["Requires-Python <3.13 admits 3.11.99"], id="the lower bound dropped"
        ),
        pytest.param(None, ["names no Requires-Python"], id="none"),
    ],
)
def test_quillmere_admits_the_one_python_it_builds_for(tmp_path, requires, problems):
    wheel = tmp_path / "quillmere-0.1.0-cp312-cp312-linux_x86_64.whl"
    with zipfile.ZipFile(wheel, "w") as archive:
        archive.writestr("quillmere-0.1.0.dist-info/METADATA", metadata(requires))
    found = check_dist.check_requires_python(wheel)
    assert [p.removeprefix(f"{wheel.name} ") for p in found] == problems


@pytest.mark.parametrize(
    ("shipped", "problems"),
    [
        pytest.param([], [], id="what an install reads"),
        pytest.param(
            ["quillmere/core/qmr_vlsir.statements.toml"],
            ["ships quillmere/core/qmr_vlsir.statements.toml, which no installed code reads"],
            id="the statement list",
        ),
        pytest.param(
            ["quillmere/core/qmr_vlsir.cpp", "quillmere/core/runtime/import_ops.h"],
            [
                "ships quillmere/core/qmr_vlsir.cpp, which no installed code reads",
                "ships quillmere/core/runtime/import_ops.h, which no installed code reads",
            ],
            id="the C++ sources",
        ),
    ],
)
def test_the_wheel_ships_only_what_an_install_reads(tmp_path, shipped, problems):
    wheel = tmp_path / "quillmere-0.1.0-cp312-cp312-linux_x86_64.whl"
    installed = [
        "quillmere/__init__.py",
        "quillmere/py.typed",
        "quillmere/core/qmr_vlsir.pyi",
        "quillmere/core/qmr_vlsir.cpython-312-x86_64-linux-gnu.so",
        "quillmere-0.1.0.dist-info/METADATA",
        "quillmere-0.1.0.dist-info/licenses/LICENSE",
        "quillmere-0.1.0.dist-info/RECORD",
    ]
    with zipfile.ZipFile(wheel, "w") as archive:
        for name in [*installed, *shipped]:
            archive.writestr(name, "")
    found = check_dist.check_wheel_files(wheel)
    assert [p.removeprefix(f"{wheel.name} ") for p in found] == problems
