"""The files that the project holds, in a git checkout or in quillmere's
unpacked sdist, which is a checkout too (its quick start and tests run
there).

In a checkout they are what git tracks. An unpacked sdist has no repository
but names itself by its PKG-INFO (as setuptools-scm falls back to it there):
its files are what the sdist's build backend took from a checkout, every file
that .gitignore and scikit-build-core's sdist.exclude leave, and that same
rule, read with pathspec (the matcher scikit-build-core itself uses), gives
them back from the unpacked tree after any build or test run, whose outputs
are all ignored.
"""

from __future__ import annotations

import os
import subprocess
import tomllib
from pathlib import Path

import pathspec

ROOT = Path(__file__).resolve().parent.parent
# What an sdist's backend adds to the files it takes.
SDIST_OWN = frozenset({"PKG-INFO"})


def is_unpacked_sdist(tree: Path = ROOT) -> bool:
    return (tree / "PKG-INFO").is_file() and not (tree / ".git").exists()


def _ignored(tree: Path) -> pathspec.PathSpec:
    lines = (tree / ".gitignore").read_text(encoding="utf-8").splitlines()
    with open(tree / "pyproject.toml", "rb") as f:
        lines += tomllib.load(f)["tool"]["scikit-build"]["sdist"]["exclude"]
    return pathspec.GitIgnoreSpec.from_lines(lines)


def _unignored(tree: Path) -> set[str]:
    ignored = _ignored(tree)
    found = set()
    for folder, dirs, files in os.walk(tree):
        base = Path(folder).relative_to(tree).as_posix()
        prefix = "" if base == "." else f"{base}/"
        dirs[:] = [d for d in dirs if not ignored.match_file(f"{prefix}{d}/")]
        found |= {f"{prefix}{f}" for f in files if not ignored.match_file(f"{prefix}{f}")}
    return found - SDIST_OWN


def project_files(folder: str = ".", tree: Path = ROOT) -> set[str]:
    """The project's files under folder, relative to tree, as posix paths."""
    if is_unpacked_sdist(tree):
        within = "" if folder == "." else folder.rstrip("/") + "/"
        return {p for p in _unignored(tree) if p.startswith(within)}
    listed = subprocess.run(
        ["git", "ls-files", "--cached", "-z", "--", folder],
        cwd=tree,
        check=True,
        capture_output=True,
        text=True,
    ).stdout.split("\0")
    # a file deleted but not yet committed is no file of the tree
    return {p for p in listed if p and (tree / p).is_file()}
