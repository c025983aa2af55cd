"""The project's own checks of a built sdist and wheel, beyond what twine and
check-wheel-contents look at: the library's face to the loader, the exact
contents of both, the release metadata, and the sdist installed into a fresh
virtual environment, used from there and type-checked there as a user's code
would be.

Usage: python tools/check_dist.py DIST [--keep DIR]

DIST holds one sdist and one wheel (tools/build_dist.py DIST makes them). Run
it from a git checkout with the project's .venv interpreter after installing
the dist group (make dist does). The fresh environment gets its dependencies
from the package index, as a user's would. Exits 1 and lists every problem.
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
from email.parser import HeaderParser
from pathlib import Path, PurePosixPath

from elf_checks import library_problems
from packaging.requirements import Requirement
from packaging.tags import sys_tags
from packaging.utils import parse_sdist_filename, parse_wheel_filename

ROOT = Path(__file__).resolve().parent.parent
# The module is built for one CPython version and its ABI only.
PYTHON_VERSION = tuple(int(n) for n in (ROOT / ".python-version").read_text().split()[0].split("."))
PYTHON_TAG = "cp{}{}".format(*PYTHON_VERSION)
EXTENSION = f"quillmere/core/qmr_vlsir{sysconfig.get_config_var('EXT_SUFFIX')}"
LICENSE = "BSD-3-Clause"
# The wheel's top-level folders: the package and the stub-only packages of
# the modules whose classes it hands out.
SHIPPED_PACKAGES = ("quillmere", "vlsir-stubs", "vlsirtools-stubs")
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


def project() -> dict:
    with open(ROOT / "pyproject.toml", "rb") as f:
        return tomllib.load(f)["project"]


def check_metadata(text: str, where: str) -> list[str]:
    meta = HeaderParser().parsestr(text)
    declared = project()
    problems = []
    if meta["Version"] != declared["version"]:
        problems.append(f"{where}: version {meta['Version']}, pyproject says {declared['version']}")
    if meta["License-Expression"] != LICENSE:
        problems.append(f"{where}: License-Expression is {meta['License-Expression']}")
    if meta.get_all("License-File") != ["LICENSE"]:
        problems.append(f"{where}: License-File is {meta.get_all('License-File')}")
    requires = {str(Requirement(r)) for r in meta.get_all("Requires-Dist") or []}
    wanted = {str(Requirement(r)) for r in declared["dependencies"]}
    if requires != wanted:
        problems.append(f"{where}: Requires-Dist {sorted(requires)}, expected {sorted(wanted)}")
    # The development tools live in dependency groups, which are not published.
    if meta.get_all("Provides-Extra"):
        problems.append(f"{where}: publishes extras {meta.get_all('Provides-Extra')}")
    if "Typing :: Typed" not in (meta.get_all("Classifier") or []):
        problems.append(f"{where}: lacks the Typing :: Typed classifier")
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
        dist_info = f"quillmere-{project()['version']}.dist-info"
        expected = {f"{dist_info}/{n}" for n in ("METADATA", "WHEEL", "RECORD", "licenses/LICENSE")}
        expected |= {EXTENSION, GENERATED_VERSION}
        expected |= {
            str(PurePosixPath(p).relative_to("src"))
            for package in SHIPPED_PACKAGES
            for p in source_files(f"src/{package}")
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
        if f"{dist_info}/METADATA" in names:
            problems += check_metadata(archive.read(f"{dist_info}/METADATA").decode(), "wheel")
    return problems


def check_sdist(sdist: Path) -> list[str]:
    name, version = parse_sdist_filename(sdist.name)
    top = f"{name}-{version}"
    with tarfile.open(sdist) as archive:
        members = {m.name: m for m in archive.getmembers() if m.isfile()}
        pkg_info = (
            archive.extractfile(members[f"{top}/PKG-INFO"])
            if f"{top}/PKG-INFO" in members
            else None
        )
        pkg_info_text = pkg_info.read().decode() if pkg_info else ""
    problems = [
        f"sdist member outside {top}/: {m}" for m in members if PurePosixPath(m).parts[0] != top
    ]
    inside = {str(PurePosixPath(m).relative_to(top)) for m in members if m.startswith(f"{top}/")}
    expected = source_files() | {"PKG-INFO"}
    problems += [f"sdist lacks {n}" for n in sorted(expected - inside)]
    problems += [f"sdist holds unexpected {n}" for n in sorted(inside - expected)]
    problems += (
        check_metadata(pkg_info_text, "sdist") if pkg_info_text else ["sdist lacks PKG-INFO"]
    )
    return problems


def check_installed_sdist(sdist: Path, work: Path) -> list[str]:
    """Installs the sdist, with its real dependencies, into a new venv."""
    venv = work / "venv"
    run([sys.executable, "-m", "venv", str(venv)])
    python = venv / "bin" / "python"
    run([str(python), "-m", "pip", "install", "--quiet", "--upgrade", "pip"])
    run([str(python), "-m", "pip", "install", "--quiet", str(sdist)])
    # From an empty directory, so that nothing of the checkout can be imported.
    empty = work / "empty"
    empty.mkdir()
    used = run([str(python), "-I", "-c", USE_INSTALLED], cwd=empty, capture_output=True)
    facts = json.loads(used.stdout.strip().splitlines()[-1])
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
    problems += check_installed_types(python, empty)
    report_installed_sizes(venv)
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
# (types-protobuf, a dependency) all come with the install; the last line is
# a mistake that each checker must report there, and nowhere else.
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


def check_installed_types(python: Path, work: Path) -> list[str]:
    """mypy --strict, pyright and basedpyright strict (from this environment)
    over USER_CODE, with the fresh environment's packages alone."""
    (work / "user.py").write_text(USER_CODE)
    (work / "pyrightconfig.json").write_text('{"typeCheckingMode": "strict"}')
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
        if lines != {WRONG_LINE}:
            problems.append(
                f"{checker} on the installed package: errors on lines {sorted(lines)}, "
                f"expected on line {WRONG_LINE} alone:\n{ran.stdout[-3000:]}"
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
    wheels, sdists = list(args.dist.glob("*.whl")), list(args.dist.glob("*.tar.gz"))
    if len(wheels) != 1 or len(sdists) != 1:
        print(f"{args.dist} must hold one wheel and one sdist", file=sys.stderr)
        return 2
    (wheel,), (sdist,) = wheels, sdists

    work = args.keep or Path(tempfile.mkdtemp(prefix="qmr-dist-"))
    work.mkdir(parents=True, exist_ok=True)
    try:
        problems = [*check_wheel(wheel), *check_sdist(sdist)]
        problems += check_unit_test_configure(sdist, work)
        problems += check_installed_sdist(sdist, work)
    except subprocess.CalledProcessError as error:
        print(error.stdout or "", error.stderr or "", sep="\n", file=sys.stderr)
        problems = [f"command failed ({error.returncode}): {' '.join(map(str, error.cmd))}"]
    finally:
        if args.keep is None:
            shutil.rmtree(work, ignore_errors=True)

    if problems:
        print("check_dist.py found problems:", *problems, sep="\n  ", file=sys.stderr)
        return 1
    print(f"check_dist.py: {wheel.name} and {sdist.name} are complete and install")
    return 0


if __name__ == "__main__":
    sys.exit(main())
