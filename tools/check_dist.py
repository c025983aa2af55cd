"""What only the built distributions can show, beyond what twine and the
tests run against each install look at: each sdist holds the project's files;
the types extra brings the stub distributions built beside it and no other
release's; each stub version names one content; quillmere's metadata admits
the one Python it builds for, and its wheel ships only what an install reads;
the stub distributions alone type a user's program; quillmere's sdist builds
its C++ tests.

Usage: python tools/check_dist.py DIST [--keep DIR]

DIST holds what tools/build_dist.py DIST makes. Run it from a git checkout
with the project's .venv interpreter after installing the dist group (make
dist does). Exits 1 and lists every problem.
"""

from __future__ import annotations

import argparse
import email.message
import email.parser
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tarfile
import tempfile
import tomllib
import zipfile
from dataclasses import dataclass
from pathlib import Path, PurePosixPath

from build_dist import STUB_DISTS as STUB_FOLDERS
from configure_preset import configure_and_build
from packaging.requirements import Requirement
from packaging.specifiers import SpecifierSet
from packaging.utils import canonicalize_name, parse_sdist_filename, parse_wheel_filename
from packaging.version import Version
from project_files import SDIST_OWN, project_files

ROOT = Path(__file__).resolve().parent.parent
# The content of every version of the stub distributions that was built:
# a version names one content, as typeshed's uploads bump the last
# component whenever a stub changes.
RELEASED = ROOT / "stubs" / "released.toml"
# What an environment of the stub distributions alone must type (make dist
# installs them without the test group, whose types-protobuf hides a lost
# dependency).
STUBS_ALONE = ROOT / "tests" / "typing" / "stubs_alone.py"


@dataclass(frozen=True)
class Stubs:
    """A stub distribution: its folder under stubs/ (named as it is), its
    stub-only package and the upstream distribution that package types."""

    name: str
    folder: str
    package: str
    upstream: str


def stub_dists() -> list[Stubs]:
    found = []
    for folder in STUB_FOLDERS:
        (package,) = (p.name for p in folder.iterdir() if p.name.endswith("-stubs"))
        found.append(
            Stubs(folder.name, f"stubs/{folder.name}", package, package.removesuffix("-stubs"))
        )
    return found


def run(command: list[str], **kwargs) -> subprocess.CompletedProcess[str]:
    print("+", " ".join(map(str, command)), flush=True)
    return subprocess.run(command, text=True, check=True, **kwargs)


def project(folder: str = ".") -> dict:
    with open(ROOT / folder / "pyproject.toml", "rb") as f:
        return tomllib.load(f)["project"]


def next_release(release: str) -> str:
    """7.0.0 -> 7.0.1: the first version that types another release."""
    *head, last = Version(release).release
    return ".".join(map(str, [*head, last + 1]))


def check_extra() -> list[str]:
    """quillmere[types] brings each stub distribution at the version built
    here, and admits no stubs of another upstream release than the one that
    quillmere pins (a stub's version is that release and a revision of its
    own); a plain install brings none of them. As typeshed's stubs, none
    depends on a package that the stubs type (installing types must not move
    the run time) or caps Python."""
    problems = []
    stubs = stub_dists()
    quillmere = project()
    extra = {
        Requirement(r).name: Requirement(r) for r in quillmere["optional-dependencies"]["types"]
    }
    pins = {Requirement(r).name: Requirement(r) for r in quillmere["dependencies"]}
    names = sorted(s.name for s in stubs)
    if sorted(extra) != names:
        problems.append(f"the types extra names {sorted(extra)}, not {names}")
    problems += [
        f"quillmere depends on {name} itself"
        for name in pins
        if name in names or name.endswith("-stubs") or name.startswith("types-")
    ]
    for stub in stubs:
        declared = project(stub.folder)
        if declared["name"] != stub.name:
            problems.append(f"{stub.folder} builds {declared['name']}, not {stub.name}")
        version = declared["version"]
        typed = ".".join(map(str, Version(version).release[:3]))
        wanted = SpecifierSet(f">={version},<{next_release(typed)}")
        if stub.name in extra and extra[stub.name].specifier != wanted:
            problems.append(
                f"quillmere[types] wants {extra[stub.name]}, not {stub.name}{wanted}: "
                f"the stubs built here ({version}) and no other release's"
            )
        pinned = [s.version for s in pins[stub.upstream].specifier if s.operator == "=="]
        if pinned != [typed]:
            problems.append(
                f"{stub.name} {version} types {stub.upstream} {typed}, "
                f"quillmere pins {pins[stub.upstream]}"
            )
        upstreams = {s.upstream for s in stubs}
        runtime = [r for r in declared.get("dependencies", []) if Requirement(r).name in upstreams]
        if runtime:
            problems.append(f"{stub.name} depends on {runtime}, which quillmere pins")
        if "<" in declared.get("requires-python", ""):
            problems.append(f"{stub.name} caps Python: {declared['requires-python']}")
    return problems


def content_hash(stub: Stubs) -> str:
    """The content of a stub distribution, its version aside: every file of
    its folder, its pyproject.toml as read (less the version)."""
    digest = hashlib.sha256()
    for path in sorted(project_files(stub.folder)):
        data = (ROOT / path).read_bytes()
        if path == f"{stub.folder}/pyproject.toml":
            table = tomllib.loads(data.decode())
            table["project"].pop("version")
            data = json.dumps(table, sort_keys=True).encode()
        name = path.removeprefix(stub.folder + "/")
        digest.update(f"{name}\0{len(data)}\0".encode() + data)
    return f"sha256:{digest.hexdigest()}"


def check_versions(released: Path = RELEASED) -> list[str]:
    """Each stub distribution's version names the content recorded for it:
    a change of content under an unchanged version would never reach a user
    who upgrades (pip keeps the installed files of that version)."""
    with open(released, "rb") as f:
        recorded = tomllib.load(f)
    problems = []
    for stub in stub_dists():
        version = project(stub.folder)["version"]
        content = content_hash(stub)
        versions = recorded.get(stub.name, {})
        if version not in versions:
            problems.append(
                f"{stub.name} {version} has no recorded content: add "
                f'"{version}" = "{content}" under [{stub.name}] in {released.name}'
            )
        elif versions[version] != content:
            problems.append(
                f"{stub.name} {version} holds other content than {released.name} records "
                f"for that version: give it a new one (the last component + 1) and record "
                f'"NEW" = "{content}"'
            )
        later = [v for v in versions if Version(v) > Version(version)]
        if later:
            problems.append(f"{stub.name} {version} is older than its recorded {later}")
    return problems


def metadata_of(path: Path) -> email.message.Message:
    """The core metadata of a wheel (METADATA) or an sdist (PKG-INFO)."""
    if path.suffix == ".whl":
        with zipfile.ZipFile(path) as archive:
            (name,) = (n for n in archive.namelist() if n.endswith(".dist-info/METADATA"))
            text = archive.read(name).decode()
    else:
        with tarfile.open(path) as archive:
            (member,) = (
                m
                for m in archive.getmembers()
                if m.name.count("/") == 1 and m.name.endswith("/PKG-INFO")
            )
            text = archive.extractfile(member).read().decode()
    return email.parser.Parser().parsestr(text)


def check_requires_python(path: Path) -> list[str]:
    """quillmere's metadata admits the one Python of .python-version and no
    other, so that an installer on another Python skips the release instead
    of building its sdist."""
    target = (ROOT / ".python-version").read_text().split()[0]
    major, minor = map(int, target.split("."))
    declared = metadata_of(path).get("Requires-Python")
    if declared is None:
        return [f"{path.name} names no Requires-Python"]
    spec = SpecifierSet(declared)
    admits = [v for v in (f"{major}.{minor - 1}.99", f"{major}.{minor + 1}.0") if v in spec]
    refuses = [v for v in (f"{target}.0", f"{target}.99") if v not in spec]
    return [f"{path.name} Requires-Python {declared} admits {v}" for v in admits] + [
        f"{path.name} Requires-Python {declared} refuses {v}" for v in refuses
    ]


# What an installed quillmere reads: its Python, its stubs and marker, the
# extension. The build's inputs (C++, the statement list) stay in the sdist.
INSTALLED = (".py", ".pyi", ".so", ".typed")


def check_wheel_files(wheel: Path) -> list[str]:
    with zipfile.ZipFile(wheel) as archive:
        files = [i.filename for i in archive.infolist() if not i.is_dir()]
    return [
        f"{wheel.name} ships {name}, which no installed code reads"
        for name in files
        if not name.split("/")[0].endswith((".dist-info", ".data")) and not name.endswith(INSTALLED)
    ]


def check_wheel_contents(wheels: dict[str, Path]) -> list[str]:
    """check-wheel-contents: one top-level entry a wheel, quillmere's or a
    stub-only package."""
    tops = {canonicalize_name("quillmere"): "quillmere"}
    tops |= {canonicalize_name(s.name): s.package for s in stub_dists()}
    problems = []
    for name, wheel in wheels.items():
        try:
            run(
                [
                    sys.executable,
                    "-m",
                    "check_wheel_contents",
                    "--toplevel",
                    tops[name],
                    str(wheel),
                ],
                capture_output=True,
            )
        except subprocess.CalledProcessError as error:
            problems.append(f"check-wheel-contents refuses {wheel.name}:\n{error.stdout}")
    return problems


def check_stubs_alone(dist: Path, work: Path) -> list[str]:
    """quillmere's wheel and the vlsirtools stubs, and nothing else, in a
    fresh environment: no test group, whose types-protobuf would stand in
    for a lost dependency, and not the types extra, which would bring the
    vlsir stubs itself. mypy --strict types a user's program there, each of
    its lines needing what one dependency of the stubs brings."""
    venv = work / "stubs-alone"
    python = str(venv / "bin" / "python")
    problems = []
    (quillmere,) = dist.glob("quillmere-*.whl")
    for wheel in map(str, dist.glob("quillmere_vlsirtools_stubs-*.whl")):
        shutil.rmtree(venv, ignore_errors=True)
        run([sys.executable, "-m", "venv", str(venv)])
        install = [python, "-m", "pip", "install", "--quiet", "--find-links", str(dist)]
        run([*install, str(quillmere), wheel])
        program = work / STUBS_ALONE.name
        shutil.copy(STUBS_ALONE, program)
        ran = subprocess.run(
            [
                sys.executable,
                "-m",
                "mypy",
                "--strict",
                "--warn-unused-ignores",
                f"--python-executable={python}",
                "--config-file",
                os.devnull,
                "--cache-dir",
                os.devnull,
                "--no-error-summary",
                program.name,
            ],
            cwd=work,
            capture_output=True,
            text=True,
        )
        if ran.returncode != 0:
            problems.append(
                f"mypy in an environment of {Path(wheel).name} alone:\n{ran.stdout}{ran.stderr}"
            )
    return problems


def check_sdist(sdist: Path, tree: str = ".", added: frozenset[str] = frozenset()) -> list[str]:
    """The sdist holds exactly the project's files in tree (what git tracks),
    and what its build backend adds."""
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
    expected = {str(PurePosixPath(p).relative_to(tree)) for p in project_files(tree)}
    expected |= {*SDIST_OWN, *added}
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
    try:
        configure_and_build("cpp-tests", work / "cpp-tests", source)
    except subprocess.CalledProcessError as error:
        return [f"building the sdist's C++ tests failed:\n{error.stdout}\n{error.stderr}"]
    return []


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("dist", type=Path)
    parser.add_argument("--keep", type=Path, help="work in DIR and leave it there")
    args = parser.parse_args()
    sdists = {parse_sdist_filename(p.name)[0]: p for p in args.dist.glob("*.tar.gz")}
    wheels = {parse_wheel_filename(p.name)[0]: p for p in args.dist.glob("*.whl")}
    stubs = stub_dists()
    wanted = {canonicalize_name("quillmere"), *(canonicalize_name(s.name) for s in stubs)}
    if set(sdists) != wanted or set(wheels) != wanted:
        print(
            f"{args.dist} must hold one sdist and one wheel of each of {sorted(wanted)}",
            file=sys.stderr,
        )
        return 2

    work = args.keep or Path(tempfile.mkdtemp(prefix="qmr-dist-"))
    work.mkdir(parents=True, exist_ok=True)
    quillmere = canonicalize_name("quillmere")
    try:
        problems = [*check_sdist(sdists[quillmere]), *check_extra(), *check_versions()]
        for stub in stubs:
            # hatchling always adds the ignore file it read, the checkout's
            problems += check_sdist(
                sdists[canonicalize_name(stub.name)], stub.folder, frozenset({".gitignore"})
            )
        for built in (sdists[quillmere], wheels[quillmere]):
            problems += check_requires_python(built)
        problems += check_wheel_files(wheels[quillmere])
        problems += check_wheel_contents(wheels)
        problems += check_stubs_alone(args.dist, work)
        problems += check_unit_tests_build(sdists[quillmere], work)
    finally:
        if args.keep is None:
            shutil.rmtree(work, ignore_errors=True)

    if problems:
        print("check_dist.py found problems:", *problems, sep="\n  ", file=sys.stderr)
        return 1
    print(f"check_dist.py: the distributions in {args.dist} hold and declare what they should")
    return 0


if __name__ == "__main__":
    sys.exit(main())
