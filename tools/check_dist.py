"""Build the sdist and the wheel, check what each holds, then install the sdist
into a fresh virtual environment and use the module from there.

Usage: python tools/check_dist.py [--keep DIR]

Run it with the project's .venv interpreter (make dist-check does): it needs
build and packaging. The fresh environment gets its dependencies from the
package index, as a user's would. Exits 1 and lists every problem found.
"""

from __future__ import annotations

import argparse
import json
import shutil
import subprocess
import sys
import sysconfig
import tarfile
import tempfile
import tomllib
import zipfile
from pathlib import Path, PurePosixPath

from packaging.requirements import Requirement
from packaging.tags import sys_tags
from packaging.utils import parse_sdist_filename, parse_wheel_filename

ROOT = Path(__file__).resolve().parent.parent
PYTHON_TAG = "cp312"  # the module is built for CPython 3.12 and its ABI only
EXTENSION = f"quillmere/core/qmr_vlsir{sysconfig.get_config_var('EXT_SUFFIX')}"
# What the sdist must hold besides these: every file of the directories below.
SDIST_FILES = ["pyproject.toml", "CMakeLists.txt", "README.md"]
SDIST_TREES = ["src", "tools", "tests/cpp"]
# Build-tree and environment leftovers; none may reach a distribution.
BUILD_DIRS = {"build", ".venv", "dist"}
LEFTOVER_PARTS = {"CMakeFiles", "generated", "__pycache__", ".mypy_cache", ".pytest_cache"}
LEFTOVER_SUFFIXES = {".o", ".a", ".so", ".pyc", ".ninja"}
LEFTOVER_NAMES = {"CMakeCache.txt", "compile_commands.json", "cmake_install.cmake"}

# Run inside the fresh environment: every name is the object of its source.
USE_INSTALLED = """
import io, json, pathlib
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
    "not_the_source": [n for n, src in sources.items() if getattr(m, n) is not getattr(src, n)],
    "typed": [(here / "qmr_vlsir.pyi").is_file(), (here.parent / "py.typed").is_file()],
    "netlist": "empty" in out.getvalue(),
}))
"""


def run(command: list[str], **kwargs) -> subprocess.CompletedProcess[str]:
    shown = ["<script>" if "\n" in str(part) else str(part) for part in command]
    print("+", " ".join(shown), flush=True)
    return subprocess.run(command, text=True, check=True, **kwargs)


def is_leftover(path: PurePosixPath) -> bool:
    return (
        (len(path.parts) > 0 and path.parts[0] in BUILD_DIRS)
        or bool(LEFTOVER_PARTS.intersection(path.parts))
        or path.suffix in LEFTOVER_SUFFIXES
        or path.name in LEFTOVER_NAMES
    )


def source_files(tree: str) -> set[str]:
    """The files of tree that .gitignore does not ignore (all but caches
    when there is no git checkout)."""
    if (ROOT / ".git").exists() and shutil.which("git"):
        listed = run(
            ["git", "ls-files", "--cached", "--others", "--exclude-standard", "--", tree],
            cwd=ROOT,
            capture_output=True,
        ).stdout.split()
        return {p for p in listed if (ROOT / p).is_file()}
    found = set()
    for path in (ROOT / tree).rglob("*"):
        relative = PurePosixPath(path.relative_to(ROOT).as_posix())
        if path.is_file() and not is_leftover(relative):
            found.add(str(relative))
    return found


def check_wheel(wheel: Path) -> list[str]:
    problems = []
    _, _, _, tags = parse_wheel_filename(wheel.name)
    platform = sysconfig.get_platform().replace("-", "_").replace(".", "_")
    arch = platform.rpartition("_")[2] if platform.startswith("linux") else platform
    if len(tags) != 1:
        problems.append(f"wheel has {len(tags)} tags, expected one: {sorted(map(str, tags))}")
    for tag in tags:
        if (tag.interpreter, tag.abi) != (PYTHON_TAG, PYTHON_TAG):
            problems.append(f"wheel tag {tag} is not {PYTHON_TAG}-{PYTHON_TAG}")
        # auditwheel would rename linux_* to manylinux_*; the machine stays the same
        matches = tag.platform == platform or (
            tag.platform.startswith(("manylinux_", "musllinux_")) and tag.platform.endswith(arch)
        )
        if not matches:
            problems.append(f"wheel platform {tag.platform} is not this one ({platform})")
        if tag not in set(sys_tags()):
            problems.append(f"wheel tag {tag} cannot be installed by this interpreter")

    with zipfile.ZipFile(wheel) as archive:
        names = set(archive.namelist())
        dist_info = {n for n in names if n.split("/")[0].endswith(".dist-info")}
        wheel_meta = next((n for n in dist_info if n.endswith("/WHEEL")), None)
        metadata = next((n for n in dist_info if n.endswith("/METADATA")), None)
        if wheel_meta is None or metadata is None:
            return [*problems, "wheel has no dist-info WHEEL or METADATA"]
        wheel_text = archive.read(wheel_meta).decode()
        metadata_text = archive.read(metadata).decode()

    # The package part: the extension plus the package's Python files, no more.
    package = names - dist_info
    expected = {EXTENSION} | {
        str(PurePosixPath(p).relative_to("src"))
        for p in source_files("src/quillmere")
        if p.endswith((".py", ".pyi")) or p.endswith("/py.typed")
    }
    for required in (
        "quillmere/__init__.py",
        "quillmere/core/__init__.py",
        "quillmere/core/qmr_vlsir.pyi",
        "quillmere/py.typed",
    ):
        if required not in expected:
            problems.append(f"{required} is missing from the source tree")
    problems += [f"wheel lacks {n}" for n in sorted(expected - package)]
    problems += [f"wheel holds unexpected {n}" for n in sorted(package - expected)]
    problems += [
        f"wheel holds build leftover {n}"
        for n in sorted(names)
        if is_leftover(PurePosixPath(n)) and n != EXTENSION
    ]
    for name in dist_info:
        inside = PurePosixPath(name).relative_to(PurePosixPath(name).parts[0])
        if not (str(inside) in {"METADATA", "WHEEL", "RECORD"} or inside.parts[0] == "licenses"):
            problems.append(f"wheel holds unexpected {name}")

    if "Root-Is-Purelib: false" not in wheel_text.splitlines():
        problems.append("WHEEL does not say Root-Is-Purelib: false")
    requires = {
        str(Requirement(line.partition(":")[2].strip()))
        for line in metadata_text.splitlines()
        if line.startswith("Requires-Dist:")
    }
    with open(ROOT / "pyproject.toml", "rb") as f:
        declared = tomllib.load(f)["project"]["dependencies"]
    problems += [
        f"METADATA lacks Requires-Dist {d}" for d in declared if str(Requirement(d)) not in requires
    ]
    return problems


def check_sdist(sdist: Path) -> list[str]:
    problems = []
    name, version = parse_sdist_filename(sdist.name)
    top = f"{name}-{version}"
    with tarfile.open(sdist) as archive:
        members = {m.name for m in archive.getmembers() if m.isfile()}
    outside = sorted(m for m in members if PurePosixPath(m).parts[0] != top)
    problems += [f"sdist member outside {top}/: {m}" for m in outside]
    inside = {str(PurePosixPath(m).relative_to(top)) for m in members if m not in outside}
    required = {"PKG-INFO", *SDIST_FILES}
    for tree in SDIST_TREES:
        required |= source_files(tree)
    problems += [f"sdist lacks {n}" for n in sorted(required - inside)]
    problems += [
        f"sdist holds build leftover {n}" for n in sorted(inside) if is_leftover(PurePosixPath(n))
    ]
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
    problems += [f"{n} is not the object of its source module" for n in facts["not_the_source"]]
    if facts["typed"] != [True, True]:
        problems.append("the installed package lacks qmr_vlsir.pyi or py.typed")
    if not facts["netlist"]:
        problems.append("netlist through the installed module wrote no netlist")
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
    cmake = [sys.executable, "-m", "cmake"]
    ninja = shutil.which("ninja", path=str(Path(sys.executable).parent)) or "ninja"
    try:
        run(
            [
                *cmake,
                "-S",
                str(source),
                "-B",
                str(work / "cpp-tests"),
                "-G",
                "Ninja",
                f"-DCMAKE_MAKE_PROGRAM={ninja}",
                f"-DPython_EXECUTABLE={sys.executable}",
                "-DQMR_BUILD_UNIT_TESTS=ON",
            ],
            capture_output=True,
        )
    except subprocess.CalledProcessError as error:
        return [f"configuring the sdist with QMR_BUILD_UNIT_TESTS=ON failed:\n{error.stderr}"]
    return []


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--keep", type=Path, help="work in DIR and leave it there")
    args = parser.parse_args()
    if sys.version_info[:2] != (3, 12):
        print(f"check_dist.py needs Python 3.12, not {sys.version.split()[0]}", file=sys.stderr)
        return 2

    work = args.keep or Path(tempfile.mkdtemp(prefix="qmr-dist-"))
    work.mkdir(parents=True, exist_ok=True)
    try:
        out = work / "dist"
        # build's default: the sdist, then the wheel built from that sdist
        run([sys.executable, "-m", "build", "--outdir", str(out), str(ROOT)])
        (wheel,) = out.glob("*.whl")
        (sdist,) = out.glob("*.tar.gz")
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
        print("dist-check found problems:", *problems, sep="\n  ", file=sys.stderr)
        return 1
    print(f"dist-check: {wheel.name} and {sdist.name} are complete and install")
    return 0


if __name__ == "__main__":
    sys.exit(main())
