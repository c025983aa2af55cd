"""python -m scenarios NAME ARGUMENTS: runs the scenario NAME (module.function
of this package) with ARGUMENTS, the pickled tuple of what it takes (base64),
and prints what it returns, pickled, as one REPORT line."""

from __future__ import annotations

import base64
import importlib
import pickle
import sys

REPORT = "REPORT "


def main(name: str, arguments: str) -> None:
    module_name, function_name = name.rsplit(".", 1)
    function = getattr(importlib.import_module(f"scenarios.{module_name}"), function_name)
    result = function(*pickle.loads(base64.b64decode(arguments)))
    print(REPORT + base64.b64encode(pickle.dumps(result)).decode(), flush=True)


if __name__ == "__main__":
    main(*sys.argv[1:])
