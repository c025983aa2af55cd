"""make dist's own checks: the refusal of a tree whose sdists would take files
that git does not know, on a scratch repository; an sdist holding what git
tracks; the types extra against the stub distributions."""

import subprocess
import tarfile

import check_dist
import pytest
from build_dist import untracked_files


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
TOP = "quillmere_vlsir_stubs-7.0.0.1"
TRACKED = sorted(check_dist.source_files(STUBS))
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
            [
                "member outside quillmere_vlsir_stubs-7.0.0.1/: elsewhere/x.pyi",
                "holds unexpected uv.lock",
            ],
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
                "quillmere[types] wants quillmere-vlsir-stubs<7.0.1,>=7.0.0, the build is 7.0.1.0",
                "quillmere-vlsir-stubs 7.0.1.0 types vlsir 7.0.1, quillmere pins vlsir==7.0.0",
            ],
            id="stubs of another release",
        ),
        pytest.param(
            ".",
            "optional-dependencies",
            {"types": ["quillmere-vlsir-stubs>=7.0.0,<7.0.1"]},
            [
                "the types extra names ['quillmere-vlsir-stubs'], not "
                "['quillmere-vlsir-stubs', 'quillmere-vlsirtools-stubs']"
            ],
            id="a stub distribution left out",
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
