"""make dist's own checks: the refusal of a tree whose sdists would take files
that git does not know, on a scratch repository; a stub wheel holding its
stub package alone; the types extra against the stub distributions."""

import subprocess
import zipfile

import check_dist
import pytest
from build_dist import untracked_files
from conftest import ROOT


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


def wheel_of(path, names: list[str]):
    with zipfile.ZipFile(path, "w") as archive:
        for name in names:
            archive.writestr(name, "")
    return path


VLSIR_STUB_FILES = sorted(
    f"vlsir-stubs/{p.name}"
    for p in (ROOT / "stubs/quillmere-vlsir-stubs/vlsir-stubs").glob("*.pyi")
)
DIST_INFO = [
    f"quillmere_vlsir_stubs-7.0.0.1.dist-info/{n}"
    for n in ("METADATA", "WHEEL", "RECORD", "licenses/LICENSE")
]


@pytest.mark.parametrize(
    ("names", "problems"),
    [
        pytest.param(VLSIR_STUB_FILES + DIST_INFO, [], id="its stubs alone"),
        pytest.param(
            VLSIR_STUB_FILES + DIST_INFO + ["vlsir/__init__.py", "quillmere/py.typed"],
            ["holds unexpected quillmere/py.typed", "holds unexpected vlsir/__init__.py"],
            id="anything beside them",
        ),
        pytest.param(
            [n for n in VLSIR_STUB_FILES if not n.endswith("circuit_pb2.pyi")] + DIST_INFO,
            ["lacks vlsir-stubs/circuit_pb2.pyi"],
            id="a stub missing",
        ),
    ],
)
def test_a_stub_wheel_holds_its_stub_package_alone(tmp_path, names, problems):
    wheel = wheel_of(tmp_path / "quillmere_vlsir_stubs-7.0.0.1-py3-none-any.whl", names)
    found = check_dist.check_stub_wheel("quillmere-vlsir-stubs", wheel)
    assert [p.split(" ", 1)[1] for p in found] == problems


def test_the_types_extra_matches_the_stub_distributions_built():
    assert check_dist.check_extra() == []


@pytest.mark.parametrize(
    ("field", "value", "problems"),
    [
        pytest.param(
            "version",
            "7.0.1.0",
            [
                "quillmere[types] wants quillmere-vlsir-stubs<7.0.1,>=7.0.0, the build is 7.0.1.0",
                "quillmere-vlsir-stubs 7.0.1.0 types vlsir 7.0.1, quillmere pins vlsir==7.0.0",
            ],
            id="another release",
        ),
        pytest.param(
            "dependencies",
            ["vlsir==7.0.0", "types-protobuf"],
            ["quillmere-vlsir-stubs depends on ['vlsir==7.0.0'], which quillmere pins"],
            id="a dependency on the run time",
        ),
        pytest.param(
            "requires-python",
            ">=3.12,<3.13",
            ["quillmere-vlsir-stubs caps Python: >=3.12,<3.13"],
            id="an upper Python bound",
        ),
    ],
)
def test_the_types_extra_refuses_stubs_that_are_not_as_typeshed_ships_them(
    monkeypatch, field, value, problems
):
    plain = check_dist.project

    def project(folder: str = ".") -> dict:
        read = dict(plain(folder))
        if folder == "stubs/quillmere-vlsir-stubs":
            read[field] = value
        return read

    monkeypatch.setattr(check_dist, "project", project)
    assert check_dist.check_extra() == problems
