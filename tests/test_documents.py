"""What README.md and CONTRIBUTING.md name exists: every path of the checkout
that they give is tracked by git, every `make` target has a rule in the
Makefile, and CI (.ci/run) runs every documented target, so that none can rot
unseen. The Makefile is read through make's own database (make -p), so a
target renamed or added there needs no change here."""

from __future__ import annotations

import fnmatch
import re
import shlex
import subprocess
from dataclasses import dataclass, field

import pytest
from conftest import ROOT
from qmr_probe import SOURCE_FILE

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


def tracked_files() -> set[str]:
    listed = subprocess.run(
        ["git", "ls-files", "-z"], cwd=ROOT, check=True, capture_output=True, text=True
    ).stdout
    return {name for name in listed.split("\0") if name}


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


@dataclass(frozen=True)
class Rule:
    prerequisites: tuple[str, ...]
    sub_makes: tuple[str, ...]


def makefile_rules() -> dict[str, Rule]:
    """Every rule of the Makefile as make itself reads it (variables in the
    targets and prerequisites expanded; pattern rules keep their %), with the
    targets that its recipe runs through $(MAKE)."""
    database = subprocess.run(
        ["make", "-rqp", "-f", "Makefile", ".PHONY"], cwd=ROOT, capture_output=True, text=True
    ).stdout
    rules: dict[str, Rule] = {}
    recipes: set[str] = set()
    target, not_a_target = None, False
    for line in database.splitlines():
        if line.startswith("# Not a target"):
            not_a_target = True
            continue
        if line.startswith("#  recipe to execute") and target:
            recipes.add(target)
            continue
        if line.startswith("\t") and target:
            for sub_make in re.findall(r"\$[({]MAKE[)}]((?: +[^\s$;|&>]+)+)", line):
                old = rules[target]
                goals = tuple(w for w in sub_make.split() if not w.startswith("-"))
                rules[target] = Rule(old.prerequisites, old.sub_makes + goals)
            continue
        match = re.match(r"^([^\s#:=][^:=]*?):(?![:=])(.*)$", line)
        if match and "=" not in match[2] and not not_a_target:
            target = match[1]
            prerequisites = match[2].replace("|", " ").split()
            rules[target] = Rule(tuple(prerequisites), ())
        elif not line.startswith("#"):
            target = None
        not_a_target = False if not line.startswith("#") else not_a_target
    # A name that .PHONY lists is in the database even when no rule makes it.
    return {t: rule for t, rule in rules.items() if rule.prerequisites or t in recipes}


def rule_for(target: str, rules: dict[str, Rule]) -> Rule | None:
    if target in rules:
        return rules[target]
    for pattern, rule in rules.items():
        if "%" in pattern and fnmatch.fnmatchcase(target, pattern.replace("%", "*", 1)):
            stem = target[
                pattern.index("%") : len(target) - (len(pattern) - pattern.index("%") - 1)
            ]
            return Rule(tuple(p.replace("%", stem) for p in rule.prerequisites), rule.sub_makes)
    return None


def run_by(goals: list[str], rules: dict[str, Rule]) -> set[str]:
    """The goals and every target they make: prerequisites and the targets
    that their recipes run through $(MAKE)."""
    seen: set[str] = set()
    to_visit = list(goals)
    while to_visit:
        target = to_visit.pop()
        if target in seen:
            continue
        seen.add(target)
        rule = rule_for(target, rules)
        if rule:
            to_visit += [*rule.prerequisites, *rule.sub_makes]
    return seen


def problems(documents: dict[str, str], ci: str) -> list[str]:
    tracked = tracked_files()
    rules = makefile_rules()
    ci_goals = [goal for line in ci.splitlines() for goal in make_targets(line.strip())]
    in_ci = run_by(ci_goals, rules)
    found = []
    for name, text in documents.items():
        named = named_in(text)
        found += [
            f"{name} names {p}, which git does not track"
            for p in missing_paths(named.paths, tracked)
        ]
        for target in sorted(named.targets):
            if rule_for(target, rules) is None:
                found.append(f"{name} names make {target}, which the Makefile has no rule for")
            elif target not in in_ci:
                found.append(f"{name} names make {target}, which .ci/run does not run")
    return found


def read(name: str) -> str:
    return (ROOT / name).read_text(encoding="utf-8")


def test_the_documents_name_only_what_exists_and_ci_runs_each_target():
    assert problems({name: read(name) for name in DOCUMENTS}, read(".ci/run")) == []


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
            "README.md names tests/qmr_prob.py, which git does not track",
            id="a misspelt path",
        ),
        pytest.param(
            "```\ntools/\n  find_pyhton.sh   finds the interpreter\n```",
            "README.md names tools/find_pyhton.sh, which git does not track",
            id="a misspelt entry of a layout block",
        ),
        pytest.param(
            "`src/quillmere/core/runtime/*.cc`",
            "README.md names src/quillmere/core/runtime/*.cc, which git does not track",
            id="a pattern that matches nothing",
        ),
        pytest.param(
            "```sh\nmake tset   # the tests\n```",
            "README.md names make tset, which the Makefile has no rule for",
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
    ],
)
def test_a_slip_in_a_document_is_reported(added, problem):
    ci = read(".ci/run")
    before = problems({"README.md": read("README.md")}, ci)
    after = problems({"README.md": read("README.md") + "\n" + added + "\n"}, ci)
    assert [p for p in after if p not in before] == ([problem] if problem else [])
