"""Runs each program file given, one after the other in this interpreter, as
its own __main__, and prints one JSON object: each file's exception (its type's
name, or null) and what it printed.

Usage: python run_programs.py FILE...
"""

import contextlib
import io
import json
import runpy
import sys


def run(path: str) -> dict[str, str | None]:
    out = io.StringIO()
    raised = None
    with contextlib.redirect_stdout(out):
        try:
            runpy.run_path(path, run_name="__main__")
        except Exception as error:  # the verdict is the exception's name
            raised = type(error).__name__
    return {"raised": raised, "stdout": out.getvalue()}


if __name__ == "__main__":
    print(json.dumps({path: run(path) for path in sys.argv[1:]}))
