"""The project's own checks of the built distributions, beyond what twine and
check-wheel-contents look at: the library's face to the loader, the exact
contents of every sdist and wheel (quillmere's wheel holds quillmere alone,
each stub wheel its stubs alone), the types extra against the stub
distributions built beside it, quillmere's sdist installed into a fresh
virtual environment without any stubs, and its wheel with the types extra
into another, type-checked there as a user's code would be, then left whole
by uninstalling the stubs.

Usage: python tools/check_dist.py DIST [--keep DIR]

DIST holds what tools/build_dist.py DIST makes. Run it from a git checkout
with the project's .venv interpreter after installing the dist group (make
dist does). The fresh environments get their other dependencies from the
package index, as a user's would. Exits 1 and lists every problem.
"""

from __future__ import annotations

import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import sysconfig
import tarfile
import tempfile
import tomllib
import zipfile
from pathlib import Path, PurePosixPath

from elf_checks import library_problems
from packaging.requirements import Requirement
from packaging.tags import sys_tags
from packaging.utils import canonicalize_name, parse_sdist_filename, parse_wheel_filename

ROOT = Path(__file__).resolve().parent.parent
# The module is built for one CPython version and its ABI only.
PYTHON_VERSION = tuple(int(n) for n in (ROOT / ".python-version").read_text().split()[0].split("."))
PYTHON_TAG = "cp{}{}".format(*PYTHON_VERSION)
EXTENSION = f"quillmere/core/qmr_vlsir{sysconfig.get_config_var('EXT_SUFFIX')}"
# The stub distributions by name: their folder, and the stub-only package
# inside, the one thing their wheel holds.
STUB_DISTS = {
    "quillmere-vlsir-stubs": "vlsir-stubs",
    "quillmere-vlsirtools-stubs": "vlsirtools-stubs",
}
# Written by the build backend from the project's version.
GENERATED_VERSION = "quillmere/_version.py"

# Run inside the fresh environment: every name is the object of its source,
# and the package's version comes without the extension.
USE_INSTALLED = """
import io, json, pathlib, sys
import quillmere
version = quillmere.__version__
extension_loaded_by_package = "quillmere.core.qmr_vlsir" in sys.modules
metadata_loaded_for_version = "importlib.metadata" in sys.modules
import importlib.metadata
import quillmere.core.qmr_vlsir as m
import vlsir.circuit_pb2 as circuit, vlsir.utils_pb2 as utils, vlsirtools
sources = {"netlist": vlsirtools}
sources.update({n: circuit for n in ("Connection", "ConnectionTarget", "Instance",
                                     "Module", "Package", "Port", "Signal")})
sources.update({n: utils for n in ("Param", "ParamValue", "Reference")})
here = pathlib.Path(m.__file__).parent
out = io.StringIO()
m.netlist(m.Package(domain="check", modules=[m.Module(name="empty")]), out, fmt="spice")
print(json.dumps({
    "file": m.__file__,
    "version": [version, importlib.metadata.version("quillmere")],
    "extension_loaded_by_package": extension_loaded_by_package,
    "metadata_loaded_for_version": metadata_loaded_for_version,
    "not_the_source": [n for n, src in sources.items() if getattr(m, n) is not getattr(src, n)],
    "typed": [(here / "qmr_vlsir.pyi").is_file(), (here.parent / "py.typed").is_file()],
    "netlist": "empty" in out.getvalue(),
}))
"""


def run(command: list[str], **kwargs) -> subprocess.CompletedProcess[str]:
    shown = ["<script>" if "\n" in str(part) else str(part) for part in command]
    print("+", " ".join(shown), flush=True)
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


def dist_info_files(name: str, version: str) -> set[str]:
    dist_info = f"{canonicalize_name(name).replace('-', '_')}-{version}.dist-info"
    return {f"{dist_info}/{n}" for n in ("METADATA", "WHEEL", "RECORD", "licenses/LICENSE")}


def check_extra() -> list[str]:
    """quillmere[types] brings each stub distribution at the version built
    here, and each types (its version's first three numbers) the very
    upstream release that quillmere pins. As typeshed's stubs, none depends on
    a package that quillmere pins (installing types must not move the run
    time) or caps Python."""
    problems = []
    extra = {
        Requirement(r).name: Requirement(r) for r in project()["optional-dependencies"]["types"]
    }
    pins = {Requirement(r).name: Requirement(r) for r in project()["dependencies"]}
    if set(extra) != set(STUB_DISTS):
        problems.append(f"the types extra names {sorted(extra)}, not {sorted(STUB_DISTS)}")
    for name, package in STUB_DISTS.items():
        stub = project(stub_folder(name))
        if name in extra and not extra[name].specifier.contains(stub["version"]):
            problems.append(f"quillmere[types] wants {extra[name]}, the build is {stub['version']}")
        upstream = package.removesuffix("-stubs")
        typed = ".".join(stub["version"].split(".")[:3])
        if str(pins[upstream].specifier) != f"=={typed}":
            pinned = pins[upstream]
            problems.append(
                f"{name} {stub['version']} types {upstream} {typed}, quillmere pins {pinned}"
            )
        runtime = [r for r in stub.get("dependencies", []) if Requirement(r).name in pins]
        if runtime:
            problems.append(f"{name} depends on {runtime}, which quillmere pins")
        if "<" in stub.get("requires-python", ""):
            problems.append(f"{name} caps Python: {stub['requires-python']}")
    return problems


def check_wheel(wheel: Path) -> list[str]:
    problems = []
    _, _, _, tags = parse_wheel_filename(wheel.name)
    installable = set(sys_tags())
    for tag in tags:
        if (tag.interpreter, tag.abi) != (PYTHON_TAG, PYTHON_TAG):
            problems.append(f"wheel tag {tag} is not {PYTHON_TAG}-{PYTHON_TAG}")
        if not tag.platform.startswith(("manylinux", "musllinux")):
            problems.append(f"wheel tag {tag} is not a repaired one")
    if not tags & installable:
        problems.append(f"no tag of {wheel.name} can be installed by this interpreter")

    with zipfile.ZipFile(wheel) as archive:
        names = {n for n in archive.namelist() if not n.endswith("/")}
        expected = dist_info_files("quillmere", project()["version"])
        expected |= {EXTENSION, GENERATED_VERSION}
        expected |= {
            str(PurePosixPath(p).relative_to("src"))
            for p in source_files("src/quillmere")
            if p.endswith((".py", ".pyi", "/py.typed"))
        }
        problems += [f"wheel lacks {n}" for n in sorted(expected - names)]
        problems += [f"wheel holds unexpected {n}" for n in sorted(names - expected)]
        if EXTENSION in names:
            problems += library_problems(archive.read(EXTENSION))
        if GENERATED_VERSION in names:
            written = archive.read(GENERATED_VERSION).decode()
            if written.strip() != f'__version__ = "{project()["version"]}"':
                problems.append(f"{GENERATED_VERSION} holds {written!r}")
    return problems


def check_stub_wheel(name: str, wheel: Path) -> list[str]:
    """The stub wheel holds its stub-only package and nothing else."""
    folder, package = stub_folder(name), STUB_DISTS[name]
    with zipfile.ZipFile(wheel) as archive:
        names = {n for n in archive.namelist() if not n.endswith("/")}
    expected = dist_info_files(name, project(folder)["version"])
    expected |= {
        str(PurePosixPath(p).relative_to(folder))
        for p in source_files(f"{folder}/{package}")
        if p.endswith(".pyi")
    }
    return [f"{wheel.name} lacks {n}" for n in sorted(expected - names)] + [
        f"{wheel.name} holds unexpected {n}" for n in sorted(names - expected)
    ]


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


def fresh_venv(work: Path) -> tuple[Path, Path]:
    """A new virtual environment in work, and an empty folder to run from,
    so that nothing of the checkout can be imported."""
    venv = work / "venv"
    run([sys.executable, "-m", "venv", str(venv)])
    python = venv / "bin" / "python"
    run([str(python), "-m", "pip", "install", "--quiet", "--upgrade", "pip"])
    (work / "empty").mkdir()
    return python, work / "empty"


def use_installed(python: Path, empty: Path) -> list[str]:
    used = run([str(python), "-I", "-c", USE_INSTALLED], cwd=empty, capture_output=True)
    facts = json.loads(used.stdout.strip().splitlines()[-1])
    venv = python.parent.parent
    problems = []
    if not Path(facts["file"]).resolve().is_relative_to(venv.resolve()):
        problems.append(f"imported {facts['file']}, not the module installed into {venv}")
    if facts["version"] != [project()["version"]] * 2:
        problems.append(f"quillmere.__version__ and the metadata say {facts['version']}")
    if facts["extension_loaded_by_package"]:
        problems.append("import quillmere loaded the extension")
    if facts["metadata_loaded_for_version"]:
        problems.append("quillmere.__version__ imported importlib.metadata")
    problems += [f"{n} is not the object of its source module" for n in facts["not_the_source"]]
    if facts["typed"] != [True, True]:
        problems.append("the installed package lacks qmr_vlsir.pyi or py.typed")
    if not facts["netlist"]:
        problems.append("netlist through the installed module wrote no netlist")
    return problems


# What only the types extra may bring: the stub packages, and protobuf's.
STUB_PACKAGES = (*STUB_DISTS.values(), "google-stubs")


def check_plain_install(sdist: Path, work: Path) -> list[str]:
    """The sdist, with its real dependencies and no extra, into a new venv:
    it works, and no stubs come with it."""
    python, empty = fresh_venv(work)
    run([str(python), "-m", "pip", "install", "--quiet", str(sdist)])
    problems = [f"plain install: {p}" for p in use_installed(python, empty)]
    (site,) = python.parent.parent.glob("lib/python*/site-packages")
    problems += [f"plain install brought {p}" for p in STUB_PACKAGES if (site / p).exists()]
    problems += [
        f"plain install: {p}"
        for p in check_installed_types(python, empty, PLAIN_USER_CODE, frozenset(), "standard")
    ]
    report_installed_sizes(python.parent.parent)
    return problems


def check_typed_install(wheel: Path, dist: Path, work: Path) -> list[str]:
    """The wheel with the types extra into a new venv, the stub distributions
    found in dist: a user's file type-checks there; the stubs uninstalled
    again leave quillmere whole and working."""
    python, empty = fresh_venv(work)
    run(
        [
            str(python),
            "-m",
            "pip",
            "install",
            "--quiet",
            "--find-links",
            str(dist),
            f"{wheel}[types]",
        ]
    )
    problems = check_installed_types(python, empty)
    run([str(python), "-m", "pip", "uninstall", "--quiet", "--yes", *STUB_DISTS])
    (site,) = python.parent.parent.glob("lib/python*/site-packages")
    problems += [
        f"uninstalling the stubs left {p}" for p in STUB_DISTS.values() if (site / p).exists()
    ]
    (record,) = site.glob("quillmere-*.dist-info/RECORD")
    gone = [
        line.split(",")[0]
        for line in record.read_text().splitlines()
        if line and not (site / line.split(",")[0]).exists()
    ]
    problems += [f"uninstalling the stubs removed quillmere's {p}" for p in gone]
    problems += [f"after uninstalling the stubs: {p}" for p in use_installed(python, empty)]
    return problems


def report_installed_sizes(venv: Path) -> None:
    """Prints what the install added: the README's figures come from here."""
    (site,) = venv.glob("lib/python*/site-packages")
    sizes: dict[str, int] = {}
    for path in site.rglob("*"):
        if path.is_file() and not path.is_symlink():
            top = path.relative_to(site).parts[0]
            if top not in ("pip", "__pycache__") and not top.startswith("pip-"):
                name = top.split("-")[0] if top.endswith(".dist-info") else top
                sizes[name] = sizes.get(name, 0) + path.stat().st_size
    total = sum(sizes.values())
    print(f"installed into a fresh environment (pip itself left out): {total / 1e6:.1f} MB")
    for name, size in sorted(sizes.items(), key=lambda item: -item[1]):
        if size >= 1e6 or name.startswith(("quillmere", "vlsir", "google", "types_protobuf")):
            print(f"  {name}: {size / 1e3:,.0f} kB")


# A user's file: clean only when the stubs of vlsir, vlsirtools and protobuf
# all come with the types extra; the last line is a mistake that each checker
# must report there, and nowhere else.
USER_CODE = """\
import sys
from typing import assert_type

from google.protobuf.internal.containers import RepeatedCompositeFieldContainer
from quillmere.core.qmr_vlsir import Module, Package, Port, netlist
from vlsir.circuit_pb2 import ExternalModule
from vlsirtools.netlist import NetlistFormat

package = Package(modules=[Module(name="m", ports=[Port(signal="a", direction="INPUT")])])
package.ext_modules.append(ExternalModule(spicetype="VSOURCE"))
assert_type(package.modules, RepeatedCompositeFieldContainer[Module])
assert_type(package.SerializeToString(), bytes)
netlist(package, sys.stdout, fmt=NetlistFormat.SPICE)
Module(name="m", ports=Port(signal="a"))
"""
WRONG_LINE = USER_CODE.count("\n")


# Without the types extra: the same names through the module are what the
# checker makes of an untyped vlsir, and no error (pyright in its standard
# mode, whose strict mode reports every unknown type).
PLAIN_USER_CODE = """\
import sys

from quillmere.core.qmr_vlsir import Module, Package, Port, netlist

package = Package(modules=[Module(name="m", ports=[Port(signal="a", direction="INPUT")])])
netlist(package, sys.stdout, fmt="spice")
"""


def check_installed_types(
    python: Path,
    work: Path,
    code: str = USER_CODE,
    wrong: frozenset[int] = frozenset({WRONG_LINE}),
    mode: str = "strict",
) -> list[str]:
    """mypy --strict, pyright and basedpyright (from this environment) over
    code, with the fresh environment's packages alone: errors on the lines
    wrong and no others."""
    (work / "user.py").write_text(code)
    (work / "pyrightconfig.json").write_text(json.dumps({"typeCheckingMode": mode}))
    scripts = Path(sys.executable).parent
    checkers = {
        "mypy": [
            sys.executable,
            "-m",
            "mypy",
            "--strict",
            "--no-incremental",
            "--config-file",
            os.devnull,
            f"--python-executable={python}",
            "user.py",
        ],
        "pyright": [str(scripts / "pyright"), f"--pythonpath={python}", "user.py"],
        "basedpyright": [str(scripts / "basedpyright"), f"--pythonpath={python}", "user.py"],
    }
    problems = []
    for checker, command in checkers.items():
        ran = subprocess.run(command, cwd=work, capture_output=True, text=True)
        lines = set(map(int, re.findall(r"user\.py:(\d+):", ran.stdout)))
        if lines != wrong:
            problems.append(
                f"{checker} on the installed package: errors on lines {sorted(lines)}, "
                f"expected on {sorted(wrong)} alone:\n{ran.stdout[-3000:]}"
            )
    return problems


def check_unit_test_configure(sdist: Path, work: Path) -> list[str]:
    """Configures the unpacked sdist with the C++ unit tests on: the sdist must
    hold what their CMake subdirectory needs."""
    if not Path("/usr/include/gtest/gtest.h").is_file():
        print("note: GoogleTest is not installed; the unit-test configure is skipped")
        return []
    with tarfile.open(sdist) as archive:
        archive.extractall(work / "unpacked", filter="data")
    (source,) = (work / "unpacked").iterdir()
    tools = str(Path(sys.executable).parent)
    cmake = shutil.which("cmake", path=tools) or "cmake"
    ninja = shutil.which("ninja", path=tools) or "ninja"
    try:
        run(
            [
                cmake,
                "--preset",
                "cpp-tests",
                "-S",
                str(source),
                "-B",
                str(work / "cpp-tests"),
                f"-DCMAKE_MAKE_PROGRAM={ninja}",
                f"-DPython_EXECUTABLE={sys.executable}",
            ],
            cwd=source,
            capture_output=True,
        )
    except subprocess.CalledProcessError as error:
        return [f"configuring the sdist from its cpp-tests preset failed:\n{error.stderr}"]
    return []


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("dist", type=Path)
    parser.add_argument("--keep", type=Path, help="work in DIR and leave it there")
    args = parser.parse_args()
    if sys.version_info[:2] != PYTHON_VERSION:
        wanted = ".".join(map(str, PYTHON_VERSION))
        print(f"check_dist.py needs Python {wanted}, not {sys.version.split()[0]}", file=sys.stderr)
        return 2
    built = {
        canonicalize_name(path.name.split("-")[0]): path
        for path in args.dist.iterdir()
        if path.suffix == ".whl"
    }
    sdists = {parse_sdist_filename(p.name)[0]: p for p in args.dist.glob("*.tar.gz")}
    wanted = {"quillmere", *STUB_DISTS}
    if set(built) != wanted or set(sdists) != wanted or len(list(args.dist.iterdir())) != 6:
        print(f"{args.dist} must hold one wheel and one sdist of each of {sorted(wanted)}")
        return 2
    wheel, sdist = built["quillmere"], sdists["quillmere"]

    work = args.keep or Path(tempfile.mkdtemp(prefix="qmr-dist-"))
    work.mkdir(parents=True, exist_ok=True)
    try:
        problems = [*check_wheel(wheel), *check_sdist(sdist), *check_extra()]
        for name in STUB_DISTS:
            problems += check_stub_wheel(name, built[name])
            # hatchling always adds the ignore file it read, the checkout's
            problems += check_sdist(sdists[name], stub_folder(name), frozenset({".gitignore"}))
        problems += check_unit_test_configure(sdist, work)
        problems += check_plain_install(sdist, work / "plain")
        problems += check_typed_install(wheel, args.dist, work / "typed")
    except subprocess.CalledProcessError as error:
        print(error.stdout or "", error.stderr or "", sep="\n", file=sys.stderr)
        problems = [f"command failed ({error.returncode}): {' '.join(map(str, error.cmd))}"]
    finally:
        if args.keep is None:
            shutil.rmtree(work, ignore_errors=True)

    if problems:
        print("check_dist.py found problems:", *problems, sep="\n  ", file=sys.stderr)
        return 1
    print(
        f"check_dist.py: the {len(built) * 2} distributions in {args.dist} are complete and install"
    )
    return 0


if __name__ == "__main__":
    sys.exit(main())
