"""A user's code that the types extra has not typed: quillmere's own stub types
the module's names, vlsir and vlsirtools stay untyped, and the checkers in
their default modes report nothing in the code users write with the module's
names: the README's example, the examples and a program that annotates with
every class the module binds. make dist runs this where the plain install
alone is (its sdist without the extra); with the extra installed,
test_typing.py holds the same files to the strict modes."""

from __future__ import annotations

import ast
import importlib.metadata
import json
from concurrent.futures import ThreadPoolExecutor

from qmr_probe import ALL_NAMES
from test_typing import (
    PYRIGHTS,
    STRICT,
    TYPING,
    by_line,
    mypy_errors,
    pyright_errors,
    readme_example,
    run_programs,
)

EVERY_CLASS = TYPING / "programs" / "every_class_annotated.py"
EVERY_USE = TYPING / "programs" / "every_use.py"
# An unknown class narrows nothing for pyright and basedpyright: the value
# that isinstance() tested stays an object, whose attribute they refuse.
NARROWED = next(
    n for n, line in enumerate(EVERY_USE.read_text().splitlines(), 1) if "value.name" in line
)
CLASSES = sorted(name for name in ALL_NAMES if name[0].isupper())


def typed() -> bool:
    """Whether the types extra is installed here (the suite's own .venv)."""
    try:
        importlib.metadata.distribution("quillmere-vlsir-stubs")
    except importlib.metadata.PackageNotFoundError:
        return False
    return True


def user_code() -> dict[str, str]:
    """By file name, the code that users of the module write first."""
    return {
        "readme_example.py": readme_example(),
        **{path.name: path.read_text() for path in [*STRICT["examples"], EVERY_CLASS, EVERY_USE]},
    }


def annotated_names(source: str) -> set[str]:
    """The names that stand in the annotations of a module's source."""
    tree = ast.parse(source)
    annotations = [node.annotation for node in ast.walk(tree) if isinstance(node, ast.AnnAssign)]
    annotations += [node.annotation for node in ast.walk(tree) if isinstance(node, ast.arg)]
    annotations += [node.returns for node in ast.walk(tree) if isinstance(node, ast.FunctionDef)]
    names = set()
    for annotation in filter(None, annotations):
        for node in ast.walk(annotation):
            names.add(node.id if isinstance(node, ast.Name) else getattr(node, "attr", None))
    return names


def test_every_class_of_the_module_stands_in_an_annotation():
    assert CLASSES and set(CLASSES) <= annotated_names(EVERY_CLASS.read_text())


def test_user_code_runs_and_checks_clean_in_every_checkers_default_mode(tmp_path):
    # Written out of the checkout, so that only the installed packages are
    # seen; the pyright config pins the Python version and leaves each
    # checker its own default mode (pyright's standard, basedpyright's
    # recommended).
    files = user_code()
    for name, text in files.items():
        (tmp_path / name).write_text(text)
    (tmp_path / "pyrightconfig.json").write_text(json.dumps({"pythonVersion": "3.12"}))
    with ThreadPoolExecutor() as pool:
        ran = pool.submit(run_programs, [tmp_path / name for name in files])
        mypy = pool.submit(mypy_errors, tmp_path, sorted(files))
        pyrights = {c: pool.submit(pyright_errors, c, tmp_path) for c in PYRIGHTS}
        found = {
            "mypy": by_line(mypy.result()),
            **{c: by_line(f.result()) for c, f in pyrights.items()},
        }
        raised = {name.rpartition("/")[2]: o.raised for name, o in ran.result().items()}
    assert raised == dict.fromkeys(files)
    narrowed = {} if typed() else {EVERY_USE.name: {NARROWED: {"reportAttributeAccessIssue"}}}
    assert found == {"mypy": {}, **dict.fromkeys(PYRIGHTS, narrowed)}
