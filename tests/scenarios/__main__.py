"""python -m scenarios NAME ARGUMENT: runs the scenario NAME (module.function
of this package) with ARGUMENT, JSON for the value that the function takes,
and prints its Outcome as one REPORT line of JSON."""

from __future__ import annotations

import dataclasses
import importlib
import inspect
import json
import sys
import typing

REPORT = "REPORT "


def decoded(kind: object, data: object) -> object:
    """The argument as a value of the parameter's type."""
    from_json = getattr(kind, "from_json", None)
    if from_json is not None:
        return from_json(data)
    if dataclasses.is_dataclass(kind) and isinstance(data, dict):
        return typing.cast(typing.Any, kind)(**data)
    return data


def main(name: str, argument: str) -> None:
    module_name, function_name = name.rsplit(".", 1)
    function = getattr(importlib.import_module(f"scenarios.{module_name}"), function_name)
    parameters = list(inspect.signature(function).parameters)
    if parameters:
        kind = typing.get_type_hints(function).get(parameters[0], object)
        outcome = function(decoded(kind, json.loads(argument)))
    else:
        outcome = function()
    print(REPORT + json.dumps(dataclasses.asdict(outcome)), flush=True)


if __name__ == "__main__":
    main(*sys.argv[1:])
