"""What only the built distributions can show, beyond what twine,
check-wheel-contents and the tests run against each install look at: each
sdist holds the files that git tracks, the types extra brings the stub
distributions built beside it, and quillmere's sdist builds its C++ tests.

Usage: python tools/check_dist.py DIST [--keep DIR]

DIST holds what tools/build_dist.py DIST makes. Run it from a git checkout
with the project's .venv interpreter after installing the dist group (make
dist does). Exits 1 and lists every problem.
"""

from __future__ import annotations

import argparse
import shutil
import subprocess
import sys
import tarfile
import tempfile
import tomllib
from pathlib import Path, PurePosixPath

from packaging.requirements import Requirement
from packaging.utils import canonicalize_name, parse_sdist_filename
from packaging.version import Version

ROOT = Path(__file__).resolve().parent.parent
# The stub distributions by name, and the upstream distribution each types.
STUB_DISTS = {
    "quillmere-vlsir-stubs": "vlsir",
    "quillmere-vlsirtools-stubs": "vlsirtools",
}


def run(command: list[str], **kwargs) -> subprocess.CompletedProcess[str]:
    print("+", " ".join(map(str, command)), flush=True)
    return subprocess.run(command, text=True, check=True, **kwargs)


def source_files(tree: str = ".") -> set[str]:
    """The files of tree that git tracks: what the sdist takes (build_dist.py
    refuses a tree with untracked files)."""
    listed = run(
        ["git", "ls-files", "--cached", "-z", "--", tree], cwd=ROOT, capture_output=True
    ).stdout.split("\0")
    return {p for p in listed if p and (ROOT / p).is_file()}


def project(folder: str = ".") -> dict:
    with open(ROOT / folder / "pyproject.toml", "rb") as f:
        return tomllib.load(f)["project"]


def stub_folder(name: str) -> str:
    return f"stubs/{name}"


def check_extra() -> list[str]:
    """quillmere[types] brings each stub distribution at the version built
    here, each typing the upstream release that quillmere pins (a stub's
    version is that release and a revision of its own); a plain install
    brings none of them. As typeshed's stubs, none depends on a package
    that the stubs type (installing types must not move the run time) or
    caps Python."""
    problems = []
    quillmere = project()
    extra = {
        Requirement(r).name: Requirement(r) for r in quillmere["optional-dependencies"]["types"]
    }
    pins = {Requirement(r).name: Requirement(r) for r in quillmere["dependencies"]}
    if set(extra) != set(STUB_DISTS):
        problems.append(f"the types extra names {sorted(extra)}, not {sorted(STUB_DISTS)}")
    problems += [
        f"quillmere depends on {name} itself"
        for name in pins
        if name in STUB_DISTS or name.endswith("-stubs") or name.startswith("types-")
    ]
    for name, upstream in STUB_DISTS.items():
        stub = project(stub_folder(name))
        version = stub["version"]
        if name in extra and not extra[name].specifier.contains(version):
            problems.append(f"quillmere[types] wants {extra[name]}, the build is {version}")
        pinned = [s.version for s in pins[upstream].specifier if s.operator == "=="]
        typed = ".".join(map(str, Version(version).release[:3]))
        if pinned != [typed]:
            problems.append(
                f"{name} {version} types {upstream} {typed}, quillmere pins {pins[upstream]}"
            )
        runtime = [
            r for r in stub.get("dependencies", []) if Requirement(r).name in STUB_DISTS.values()
        ]
        if runtime:
            problems.append(f"{name} depends on {runtime}, which quillmere pins")
        if "<" in stub.get("requires-python", ""):
            problems.append(f"{name} caps Python: {stub['requires-python']}")
    return problems


def check_sdist(sdist: Path, tree: str = ".", added: frozenset[str] = frozenset()) -> list[str]:
    """The sdist holds exactly the files that git tracks in tree, and what
    its build backend adds."""
    name, version = parse_sdist_filename(sdist.name)
    top = f"{str(name).replace('-', '_')}-{version}"
    with tarfile.open(sdist) as archive:
        members = {m.name for m in archive.getmembers() if m.isfile()}
    problems = [
        f"{sdist.name} member outside {top}/: {m}"
        for m in members
        if PurePosixPath(m).parts[0] != top
    ]
    inside = {str(PurePosixPath(m).relative_to(top)) for m in members if m.startswith(f"{top}/")}
    expected = {str(PurePosixPath(p).relative_to(tree)) for p in source_files(tree)}
    expected |= {"PKG-INFO", *added}
    problems += [f"{sdist.name} lacks {n}" for n in sorted(expected - inside)]
    problems += [f"{sdist.name} holds unexpected {n}" for n in sorted(inside - expected)]
    return problems


def check_unit_tests_build(sdist: Path, work: Path) -> list[str]:
    """Builds the unpacked sdist from its cpp-tests preset: the sdist must
    hold what the C++ tests need."""
    if not Path("/usr/include/gtest/gtest.h").is_file():
        print("note: GoogleTest is not installed; the build of the C++ tests is skipped")
        return []
    with tarfile.open(sdist) as archive:
        archive.extractall(work / "unpacked", filter="data")
    (source,) = (work / "unpacked").iterdir()
    tools = str(Path(sys.executable).parent)
    cmake = shutil.which("cmake", path=tools) or "cmake"
    ninja = shutil.which("ninja", path=tools) or "ninja"
    build = work / "cpp-tests"
    try:
        run(
            [
                cmake,
                "--preset",
                "cpp-tests",
                "-S",
                str(source),
                "-B",
                str(build),
                f"-DCMAKE_MAKE_PROGRAM={ninja}",
                f"-DPython_EXECUTABLE={sys.executable}",
            ],
            cwd=source,
            capture_output=True,
        )
        run([cmake, "--build", str(build)], capture_output=True)
    except subprocess.CalledProcessError as error:
        return [f"building the sdist's C++ tests failed:\n{error.stdout}\n{error.stderr}"]
    return []


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("dist", type=Path)
    parser.add_argument("--keep", type=Path, help="work in DIR and leave it there")
    args = parser.parse_args()
    sdists = {parse_sdist_filename(p.name)[0]: p for p in args.dist.glob("*.tar.gz")}
    wanted = {canonicalize_name("quillmere"), *STUB_DISTS}
    if set(sdists) != wanted:
        print(f"{args.dist} must hold one sdist of each of {sorted(wanted)}", file=sys.stderr)
        return 2

    work = args.keep or Path(tempfile.mkdtemp(prefix="qmr-dist-"))
    work.mkdir(parents=True, exist_ok=True)
    try:
        problems = [*check_sdist(sdists["quillmere"]), *check_extra()]
        for name in STUB_DISTS:
            # hatchling always adds the ignore file it read, the checkout's
            problems += check_sdist(sdists[name], stub_folder(name), frozenset({".gitignore"}))
        problems += check_unit_tests_build(sdists["quillmere"], work)
    finally:
        if args.keep is None:
            shutil.rmtree(work, ignore_errors=True)

    if problems:
        print("check_dist.py found problems:", *problems, sep="\n  ", file=sys.stderr)
        return 1
    print(f"check_dist.py: the sdists in {args.dist} hold what git tracks and build their tests")
    return 0


if __name__ == "__main__":
    sys.exit(main())
