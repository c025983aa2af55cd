"""Configure a CMake tree from a preset of CMakePresets.json with the CMake,
Ninja and interpreter of one virtual environment (what the presets leave to
the machine), and build it with --build.

Usage: VENV/bin/python tools/configure_preset.py PRESET BUILD_DIR [--source DIR] [--build]

The Makefile, the tests and tools/check_dist.py all configure through here.
"""

from __future__ import annotations

import argparse
import shutil
import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent


def commands(
    preset: str, build: Path, source: Path = ROOT, python: str = sys.executable
) -> list[list[str]]:
    """The configure command, then the build command."""
    tools = str(Path(python).parent)
    ninja = shutil.which("ninja", path=tools) or "ninja"
    cmake = [python, "-m", "cmake"]
    return [
        [
            *cmake,
            "--preset",
            preset,
            "-S",
            str(source),
            "-B",
            str(build),
            f"-DCMAKE_MAKE_PROGRAM={ninja}",
            f"-DPython_EXECUTABLE={python}",
        ],
        [*cmake, "--build", str(build)],
    ]


def configure_and_build(
    preset: str, build: Path, source: Path = ROOT, *, quiet: bool = True
) -> None:
    """Raises CalledProcessError, its output kept when quiet."""
    for command in commands(preset, build, source):
        subprocess.run(command, cwd=source, check=True, capture_output=quiet, text=True)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("preset")
    parser.add_argument("build", type=Path)
    parser.add_argument("--source", type=Path, default=ROOT)
    parser.add_argument("--build", dest="also_build", action="store_true", help="then build it")
    args = parser.parse_args()
    configure, build = commands(args.preset, args.build, args.source)
    try:
        subprocess.run(configure, cwd=args.source, check=True)
        if args.also_build:
            subprocess.run(build, check=True)
    except subprocess.CalledProcessError as error:
        return error.returncode
    return 0


if __name__ == "__main__":
    sys.exit(main())
