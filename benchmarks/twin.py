"""The benchmark's pure-Python twin of quillmere.core.qmr_vlsir, written from
the module's statement list: the one the build generates the module's tables
from, so that a statement added there is in the twin too."""

from __future__ import annotations

import tomllib
from pathlib import Path

STATEMENT_LIST = Path(__file__).parents[1] / "src/quillmere/core/qmr_vlsir.statements.toml"
# What the module makes itself for each key of a [[bind]] table.
BOUND_VALUES = {"__all__": "[]", "__test__": "{}"}


def twin_source(statement_list: Path = STATEMENT_LIST) -> str:
    """The module's docstring, then its statements in the order in which the
    module runs them, one per line."""
    listed = tomllib.loads(statement_list.read_text(encoding="utf-8"))
    lines = ['"""The imports from vlsirtools."""']
    for statement in listed["import"]:
        lines.append(f"from {statement['module']} import {', '.join(statement['names'])}")
    lines.append("")
    for binding in listed.get("bind", []):
        key = binding["key"]
        if key not in BOUND_VALUES:
            raise ValueError(f"{statement_list.name}: no twin value for the binding {key!r}")
        lines.append(f"{key} = {BOUND_VALUES[key]}")
    return "\n".join(lines) + "\n"
