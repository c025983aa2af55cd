"""What README.md and CONTRIBUTING.md name exists: every path of the checkout
that they give is a file of the project, every `make` target is one that make
can make, CI (.ci/run) runs every documented target, and every pip command
runs in an environment that the document names, so that none can rot unseen.
make itself answers (make -nB, whose debug output lists every target that
the goals make, through prerequisites and sub-makes alike), so a target
renamed or added in the Makefile needs no change here."""

from __future__ import annotations

import fnmatch
import re
import shlex
import subprocess
from dataclasses import dataclass, field

import pytest
from conftest import ROOT
from project_files import project_files
from qmr_probe import SOURCE_FILE, STATEMENTS

DOCUMENTS = ("README.md", "CONTRIBUTING.md")
# Names that look like paths of the checkout but are not files of it.
NOT_PATHS = {
    # the declared source file that the module's traceback entries name
    SOURCE_FILE,
}
FENCE = re.compile(r"^```(\w*)\n(.*?)^```$", re.M | re.S)
INLINE = re.compile(r"`([^`\n]+)`")
# An entry of a layout block (a file tree): at most two levels of two-space
# indentation, then one name or several separated by ", ", then two spaces or
# more before its description.
TREE_ENTRY = re.compile(r"^( {0,4})(\S+(?:, \S+)*)(?: {2,}|$)")


@dataclass
class Named:
    paths: set[str] = field(default_factory=set)
    targets: set[str] = field(default_factory=set)


def make_targets(command: str) -> list[str]:
    """The goals of one make command line (its words up to a redirection,
    pipe or list operator), or [] when it is no make command."""
    try:
        words = shlex.split(command, comments=True)
    except ValueError:
        return []
    if not words or words[0] != "make":
        return []
    goals = []
    for word in words[1:]:
        if any(c in word for c in "|&;<>"):
            break
        if not word.startswith("-") and "=" not in word:
            goals.append(word)
    return goals


def tree_entries(block: str) -> list[str]:
    """The paths of a layout block: an indented entry continues the last
    unindented folder (an entry ending in /)."""
    entries, folder = [], ""
    for line in block.splitlines():
        match = TREE_ENTRY.match(line)
        if not match:
            continue
        indent, entry = match.groups()
        for name in (n.rstrip("…") for n in entry.split(", ")):
            if not name:
                continue
            if indent:
                entries.append(folder + name)
            else:
                entries.append(name)
                folder = name if name.endswith("/") else folder
    return entries


def named_in(text: str) -> Named:
    """The paths and make targets that a Markdown document names: in its
    inline code, in its shell blocks' make lines, and in its other blocks
    (layout blocks read as file trees)."""
    named = Named()
    words: list[str] = []
    for language, block in FENCE.findall(text):
        if language == "python":
            continue
        for line in block.splitlines():
            named.targets.update(make_targets(line.strip()))
            words += line.split()
        if not language:
            words += tree_entries(block)
    for span in INLINE.findall(FENCE.sub("", text)):
        named.targets.update(make_targets(span))
        words += span.split()
    for word in words:
        path = word.lstrip("\"'(").rstrip("\"'),;:.").removeprefix("./")
        if path and not path.startswith(("/", "$", "-")):
            named.paths.add(path)
    return named


def braces(pattern: str) -> list[str]:
    """module_state.{h,cpp} -> module_state.h, module_state.cpp."""
    match = re.search(r"\{([^{}]*)\}", pattern)
    if not match:
        return [pattern]
    head, tail = pattern[: match.start()], pattern[match.end() :]
    return [p for option in match[1].split(",") for p in braces(head + option + tail)]


def missing_paths(paths: set[str], tracked: set[str]) -> list[str]:
    """The paths of the checkout (their first part is a tracked top-level
    entry) that match no tracked file or folder."""
    folders = {"/".join(f.split("/")[:n]) for f in tracked for n in range(1, f.count("/") + 1)}
    known = tracked | folders
    roots = {f.split("/")[0] for f in known}
    missing = []
    for path in sorted(paths - NOT_PATHS):
        if path.split("/")[0] not in roots:
            continue  # not a path of the checkout: .venv, a module, a file in a wheel
        if not any(fnmatch.filter(known, p.rstrip("/")) for p in braces(path)):
            missing.append(path)
    return missing


def made_by(goals: list[str]) -> set[str] | None:
    """Every target that make would make for the goals, or None when it
    cannot make one of them (no rule)."""
    ran = subprocess.run(
        ["make", "-nB", "--debug=b", *goals], cwd=ROOT, capture_output=True, text=True
    )
    if ran.returncode != 0:
        return None
    return set(re.findall(r"^ *Must remake target '([^']+)'\.$", ran.stdout, re.M))


# A pip that runs in whatever environment comes first: pip itself, or an
# interpreter found on PATH by its name (python3.12 is a base interpreter
# wherever it is found).
PIP = re.compile(r"^(?:pip3?|python[\d.]*\s+-m\s+pip)\s")
BASE_PIP = re.compile(r"^python3\.\d+\s+-m\s+pip\s")


def pip_commands(text: str) -> list[tuple[str, str]]:
    """Each pip command of a document's shell blocks and inline code, with
    the paragraph before it and its own (a block's, with the paragraph that
    introduces it)."""
    found = []
    paragraphs = re.split(r"\n[ \t]*\n", text)
    for before, paragraph in zip(["", *paragraphs], paragraphs, strict=False):
        context = f"{before}\n{paragraph}"
        for language, block in FENCE.findall(paragraph):
            if language in ("sh", ""):
                found += [(line.strip(), context) for line in block.splitlines()]
        for span in INLINE.findall(FENCE.sub("", paragraph)):
            found.append((span.strip(), context))
    return [(command, context) for command, context in found if PIP.match(command)]


def unnamed_environments(text: str) -> list[str]:
    return [
        command
        for command, context in pip_commands(text)
        if BASE_PIP.match(command) or "environment" not in context
    ]


def problems(documents: dict[str, str], ci: str) -> list[str]:
    tracked = project_files()
    ci_goals = [goal for line in ci.splitlines() for goal in make_targets(line.strip())]
    in_ci = made_by(ci_goals)
    assert in_ci, f"make cannot make what .ci/run asks for: {ci_goals}"
    found = []
    for name, text in documents.items():
        named = named_in(text)
        found += [
            f"{name} names {p}, which is no file of the project"
            for p in missing_paths(named.paths, tracked)
        ]
        for target in sorted(named.targets):
            if made_by([target]) is None:
                found.append(f"{name} names make {target}, which make cannot make")
            elif target not in in_ci:
                found.append(f"{name} names make {target}, which .ci/run does not run")
        found += [
            f"{name} runs `{command}` in no environment it names"
            for command in unnamed_environments(text)
        ]
    return found


def read(name: str) -> str:
    return (ROOT / name).read_text(encoding="utf-8")


def test_the_documents_name_only_what_exists_and_ci_runs_each_target():
    assert problems({name: read(name) for name in DOCUMENTS}, read(".ci/run")) == []


def statement_table() -> str:
    """The README's table of the module's names, from the oracle's statements."""
    rows = ["| Names | From | Line |", "|---|---|---|"]
    for statement in STATEMENTS:
        names = ", ".join(f"`{name}`" for name in statement.names)
        rows.append(f"| {names} | `{statement.module}` | {statement.line} |")
    return "\n".join(rows) + "\n"


def test_the_readme_gives_each_statement_its_names_and_line():
    assert statement_table() in read("README.md")


def test_the_documents_name_paths_and_targets():
    # The check reads something: the tree block, the shell blocks, inline code.
    named = named_in(read("CONTRIBUTING.md"))
    assert {
        "src/quillmere/core/runtime/module_state.{h,cpp}",
        "tools/find_python.sh",
    } <= named.paths
    assert {"test", "lint", "bench", "dist"} <= named.targets


# A slip in a document, appended to the README: what the check says of it.
@pytest.mark.parametrize(
    ("added", "problem"),
    [
        pytest.param(
            "See `tests/qmr_prob.py`.",
            "README.md names tests/qmr_prob.py, which is no file of the project",
            id="a misspelt path",
        ),
        pytest.param(
            "```\ntools/\n  find_pyhton.sh   finds the interpreter\n```",
            "README.md names tools/find_pyhton.sh, which is no file of the project",
            id="a misspelt entry of a layout block",
        ),
        pytest.param(
            "`src/quillmere/core/runtime/*.cc`",
            "README.md names src/quillmere/core/runtime/*.cc, which is no file of the project",
            id="a pattern that matches nothing",
        ),
        pytest.param(
            "```sh\nmake tset   # the tests\n```",
            "README.md names make tset, which make cannot make",
            id="a misspelt target in a shell block",
        ),
        pytest.param(
            "Then `make clean`.",
            "README.md names make clean, which .ci/run does not run",
            id="a target that CI does not run",
        ),
        pytest.param("The trees live in `.build/lint` and `.venv`.", None, id="generated folders"),
        pytest.param(f"The entry names `{SOURCE_FILE}`.", None, id="the declared source file"),
        pytest.param("`make .venv/.installed-bench`", None, id="a target of a pattern rule"),
        pytest.param(
            "```sh\npython3.12 -m pip install .\n```",
            "README.md runs `python3.12 -m pip install .` in no environment it names",
            id="a pip of the base interpreter",
        ),
        pytest.param(
            "Then:\n\n```sh\npip install quillmere\n```",
            "README.md runs `pip install quillmere` in no environment it names",
            id="a pip of no environment",
        ),
        pytest.param(
            "In a virtual environment:\n\n```sh\npip install quillmere\n```",
            None,
            id="a pip of a named environment",
        ),
        pytest.param("`.venv/bin/python -m pip install .`", None, id="a pip by its path"),
    ],
)
def test_a_slip_in_a_document_is_reported(added, problem):
    ci = read(".ci/run")
    before = problems({"README.md": read("README.md")}, ci)
    after = problems({"README.md": read("README.md") + "\n" + added + "\n"}, ci)
    assert [p for p in after if p not in before] == ([problem] if problem else [])
