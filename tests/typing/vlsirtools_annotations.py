"""Every type that the stubs of vlsirtools give, beside the annotation that the
installed vlsirtools' own source gives the same name, printed as JSON: by name
(module.Class.function(parameter), module.Class.function->, module.Class.attribute),
the stub's annotation, the source's (null where the source has none) and
whether the two are the same type.

Both sides are read with ast and evaluated: the source's in its module's own
namespace at run time, the stub's in a namespace made of the stub's imports
(resolved against the run time) and of its own classes and aliases. The
values are then compared as types: Optional[X], Union[X, None] and X | None
are one, as are Dict and dict, a bare generic and one of Any arguments.

Usage: python vlsirtools_annotations.py STUBS_DIR
"""

from __future__ import annotations

import ast
import importlib
import json
import os
import sys
import types
import typing
from collections.abc import Iterator
from pathlib import Path
from typing import Any

# What the stubs take from typeshed's stub-only module, as the run time spells it.
TYPESHED = {"Incomplete": Any, "StrPath": str | os.PathLike[str]}


def module_name(root: Path, path: Path) -> str:
    parts = list(path.relative_to(root).with_suffix("").parts)
    if parts[-1] == "__init__":
        parts.pop()
    return ".".join(["vlsirtools", *parts])


def walk_function(prefix: str, node: ast.FunctionDef) -> Iterator[tuple[str, ast.expr | None]]:
    arguments = node.args
    every = [*arguments.posonlyargs, *arguments.args, *arguments.kwonlyargs]
    every += [a for a in (arguments.vararg, arguments.kwarg) if a is not None]
    for argument in every:
        if argument.arg not in ("self", "cls"):
            yield f"{prefix}({argument.arg})", argument.annotation
    yield f"{prefix}->", node.returns


def annotations(tree: ast.Module, module: str, source: bool) -> dict[str, ast.expr | None]:
    """By name, the annotation each function, parameter and attribute of the
    module's top level and of its classes has (None: none). Where a source
    leaves one out but says it plainly, it is read as said: a function that
    returns no value and yields none returns None; a module attribute bound
    once to a literal has the literal's type."""
    found: dict[str, ast.expr | None] = {}
    literals: dict[str, list[ast.expr]] = {}

    def visit(body: list[ast.stmt], prefix: str) -> None:
        for node in body:
            if isinstance(node, ast.AnnAssign) and isinstance(node.target, ast.Name):
                if not is_alias(node):
                    found[f"{prefix}.{node.target.id}"] = node.annotation
            elif isinstance(node, ast.Assign) and source and prefix == module:
                for target in node.targets:
                    if isinstance(target, ast.Name):
                        literals.setdefault(target.id, []).append(node.value)
            elif isinstance(node, ast.FunctionDef | ast.AsyncFunctionDef):
                found.update(walk_function(f"{prefix}.{node.name}", node))
                if source and isinstance(node, ast.FunctionDef) and node.returns is None:
                    if returns_nothing(node):
                        found[f"{prefix}.{node.name}->"] = ast.Constant(None)
                if prefix != module and node.name == "__init__":
                    # self.attribute: T = ... in the constructor.
                    for statement in ast.walk(node):
                        target = getattr(statement, "target", None)
                        if (
                            isinstance(statement, ast.AnnAssign)
                            and isinstance(target, ast.Attribute)
                            and isinstance(target.value, ast.Name)
                            and target.value.id == "self"
                        ):
                            found.setdefault(f"{prefix}.{target.attr}", statement.annotation)
            elif isinstance(node, ast.ClassDef):
                visit(node.body, f"{prefix}.{node.name}")

    visit(tree.body, module)
    for name, values in literals.items():
        if len(values) == 1 and isinstance(values[0], ast.Constant):
            found.setdefault(
                f"{module}.{name}", ast.Name(type(values[0].value).__name__, ast.Load())
            )
    return found


def returns_nothing(function: ast.FunctionDef) -> bool:
    """No return with a value and no yield, in the function itself (not in
    what it defines inside), and it can return."""

    def statements(node: ast.AST) -> Iterator[ast.AST]:
        for child in ast.iter_child_nodes(node):
            if not isinstance(child, ast.FunctionDef | ast.AsyncFunctionDef | ast.Lambda):
                yield child
                yield from statements(child)

    returns = False
    for node in statements(function):
        if isinstance(node, ast.Return):
            returns = True
            if node.value is not None:
                return False
        if isinstance(node, ast.Yield | ast.YieldFrom):
            return False
    # One that ends in raise without a return never returns (an abstract one).
    return returns or not isinstance(function.body[-1], ast.Raise)


def is_alias(node: ast.AnnAssign) -> bool:
    return ast.unparse(node.annotation) in ("TypeAlias", "typing.TypeAlias")


def resolve(module: str, level: int, name: str | None) -> str:
    if not level:
        return name or ""
    base = module.split(".")
    base = base[: len(base) - level + (1 if is_package(module) else 0)]
    return ".".join([*base, *([name] if name else [])])


def is_package(module: str) -> bool:
    return hasattr(importlib.import_module(module), "__path__")


def stub_namespace(tree: ast.Module, module: str) -> dict[str, Any]:
    """The stub's names: what it imports, its classes (the run time's own,
    which stubtest holds to the stub's) and its aliases and type variables."""
    runtime = importlib.import_module(module)
    names: dict[str, Any] = {}
    later: list[ast.stmt] = []
    for node in tree.body:
        if isinstance(node, ast.Import):
            for alias in node.names:
                imported = importlib.import_module(alias.name)
                if alias.asname:
                    names[alias.asname] = imported
                else:
                    top = alias.name.partition(".")[0]
                    names[top] = importlib.import_module(top)
        elif isinstance(node, ast.ImportFrom):
            source = resolve(module, node.level, node.module)
            for alias in node.names:
                if alias.name == "*":
                    continue
                if source == "_typeshed":
                    value = TYPESHED[alias.name]
                else:
                    origin = importlib.import_module(source)
                    value = getattr(origin, alias.name, None)
                    if value is None:
                        value = importlib.import_module(f"{source}.{alias.name}")
                names[alias.asname or alias.name] = value
        elif isinstance(node, ast.ClassDef):
            names[node.name] = getattr(runtime, node.name)
        elif (isinstance(node, ast.AnnAssign) and is_alias(node)) or isinstance(node, ast.Assign):
            later.append(node)
    # Aliases may name each other in any order.
    for _ in range(len(later)):
        for node in list(later):
            target = node.target if isinstance(node, ast.AnnAssign) else node.targets[0]
            assert isinstance(target, ast.Name) and node.value is not None
            try:
                names[target.id] = evaluate(node.value, names)
            except NameError:
                continue
            later.remove(node)
    return names


class EnumValues(ast.NodeTransformer):
    """A protobuf enum's ValueType is int at run time: the enum itself stands
    for it, as vlsirtools' source names it."""

    def visit_Attribute(self, node: ast.Attribute) -> ast.expr:
        self.generic_visit(node)
        return node.value if node.attr == "ValueType" else node


def evaluate(expression: ast.expr, namespace: dict[str, Any]) -> Any:
    if isinstance(expression, ast.Constant) and isinstance(expression.value, str):
        expression = ast.parse(expression.value, mode="eval").body  # a forward reference
    expression = ast.fix_missing_locations(EnumValues().visit(expression))
    return eval(compile(ast.Expression(expression), "<annotation>", "eval"), dict(namespace))


def canonical(value: Any, namespace: dict[str, Any]) -> Any:
    """A hashable form of a type in which equal types are equal; forward
    references inside it are evaluated in namespace."""
    if value is None or value is type(None):
        return "None"
    if isinstance(value, typing.ForwardRef):
        value = evaluate(ast.Constant(value.__forward_arg__), namespace)
        return canonical(value, namespace)
    if isinstance(value, typing.TypeVar):
        return ("TypeVar", value.__name__)
    origin = typing.get_origin(value)
    arguments = typing.get_args(value)
    if origin in (typing.Union, types.UnionType):
        return ("Union", frozenset(canonical(a, namespace) for a in arguments))
    if origin is not None:
        if all(a is Any for a in arguments):
            return canonical(origin, namespace)
        return (canonical(origin, namespace), tuple(canonical(a, namespace) for a in arguments))
    if isinstance(value, list):  # Callable's parameters
        return tuple(canonical(a, namespace) for a in value)
    return ("object", id(value), repr(value))


def spelled(value: Any) -> str:
    return repr(value).replace("typing.", "")


def compare(stubs: Path) -> dict[str, dict[str, Any]]:
    result: dict[str, dict[str, Any]] = {}
    for stub in sorted(stubs.rglob("*.pyi")):
        module = module_name(stubs, stub)
        runtime = importlib.import_module(module)
        stub_tree = ast.parse(stub.read_text())
        source = annotations(ast.parse(Path(runtime.__file__).read_text()), module, source=True)
        stub_names = stub_namespace(stub_tree, module)
        source_names = vars(runtime)
        for name, annotation in annotations(stub_tree, module, source=False).items():
            if annotation is None:
                continue
            given = evaluate(annotation, stub_names)
            if given is Any:  # Incomplete: the stub gives no type
                continue
            upstream = source.get(name)
            entry: dict[str, Any] = {"stub": spelled(given), "source": None, "same": False}
            if upstream is not None:
                try:
                    upstream_value = evaluate(upstream, source_names)
                except (NameError, AttributeError) as error:  # not bound at run time
                    entry["source"] = f"{ast.unparse(upstream)} ({error})"
                else:
                    entry["source"] = spelled(upstream_value)
                    entry["same"] = canonical(given, stub_names) == canonical(
                        upstream_value, source_names
                    )
            result[name] = entry
    return result


if __name__ == "__main__":
    print(json.dumps(compare(Path(sys.argv[1])), indent=1))
