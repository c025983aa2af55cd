"""The benchmark's pure-Python twin is the module written in Python: the
statements of the oracle, in its order, then the two bindings."""

from __future__ import annotations

import ast
import sys
from pathlib import Path

import pytest
from qmr_probe import STATEMENTS

sys.path.insert(0, str(Path(__file__).parents[1] / "benchmarks"))
from twin import twin_source  # benchmarks/ is no package

HEAD = 'body_line = 1\n[texts]\ndot = "."\n'


def body(source: str) -> list[tuple[str, object]]:
    """What each top-level statement of the twin does, as (target, value)."""
    parsed = ast.parse(source)
    steps: list[tuple[str, object]] = []
    for node in parsed.body:
        if isinstance(node, ast.ImportFrom):
            assert node.level == 0 and all(alias.asname is None for alias in node.names)
            steps.append((node.module or "", tuple(alias.name for alias in node.names)))
        elif isinstance(node, ast.Assign):
            (target,) = node.targets
            assert isinstance(target, ast.Name)
            steps.append((target.id, ast.literal_eval(node.value)))
        else:
            assert isinstance(node, ast.Expr), ast.dump(node)  # the docstring
    return steps


def test_the_twin_runs_the_modules_statements_then_binds_all_and_test():
    source = twin_source()
    assert ast.get_docstring(ast.parse(source)) == "The imports from vlsirtools."
    expected = [(statement.module, tuple(statement.names)) for statement in STATEMENTS]
    assert body(source) == [*expected, ("__all__", []), ("__test__", {})]


def test_a_statement_added_to_the_list_is_in_the_twin(tmp_path):
    listed = tmp_path / "statements.toml"
    listed.write_text(
        HEAD
        + '[[import]]\nline = 3\nmodule = "a.b"\nnames = ["X", "Y"]\n'
        + '[[import]]\nline = 4\nmodule = "c"\nnames = ["Z"]\n'
        + '[[bind]]\nline = 5\nkey = "__all__"\n',
        encoding="utf-8",
    )
    assert body(twin_source(listed)) == [("a.b", ("X", "Y")), ("c", ("Z",)), ("__all__", [])]


def test_a_binding_the_twin_cannot_make_is_refused(tmp_path):
    listed = tmp_path / "statements.toml"
    listed.write_text(
        HEAD + '[[import]]\nline = 3\nmodule = "c"\nnames = ["Z"]\n'
        '[[bind]]\nline = 5\nkey = "__version__"\n',
        encoding="utf-8",
    )
    with pytest.raises(ValueError, match="'__version__'"):
        twin_source(listed)
