"""Generate the type stubs of vlsir's schema modules from vlsir's own descriptors.

Usage: gen_type_stubs.py [--check] [--stubs DIR]

Runs mypy-protobuf's generator in-process on the FileDescriptorProtos of every
_pb2 module of the installed vlsir (and of the files they import), and writes
one stub a module into the stub-only package vlsir-stubs of the distribution
stubs/quillmere-vlsir-stubs, so that vlsir.circuit_pb2 has its types under
its own name; quillmere.core.qmr_vlsir's stub re-exports the module's names
from there. With --check nothing is written: it prints how every stub in DIR
(that package by default) differs from what the installed vlsir describes, a
missing or a left-over stub included, and exits 1 when any does.

The stubs take what the protobuf runtime takes, where the generator's types
are narrower: every constructor argument also takes None (unset), and a
singular enum field takes the enum's label names and plain numbers (vlsir's
enums are open proto3 enums), in the constructor (Port(direction="INPUT"))
and on assignment (port.direction = "INPUT"), which the generator writes as
a property whose setter is the wider type. Any other string is refused, as
the runtime refuses it.
"""

from __future__ import annotations

import argparse
import difflib
import importlib
import pkgutil
import sys
from pathlib import Path

from google.protobuf import descriptor_pb2
from google.protobuf.compiler import plugin_pb2
from google.protobuf.descriptor import FileDescriptor
from mypy_protobuf import main as generator

ROOT = Path(__file__).resolve().parent.parent
STUBS = ROOT / "stubs" / "quillmere-vlsir-stubs" / "vlsir-stubs"
PACKAGE = "vlsir"
Field = descriptor_pb2.FieldDescriptorProto


def schema_modules() -> list[str]:
    """Every _pb2 module of the installed vlsir, by its full name."""
    vlsir = importlib.import_module(PACKAGE)
    return sorted(
        f"{PACKAGE}.{info.name}"
        for info in pkgutil.iter_modules(vlsir.__path__)
        if info.name.endswith("_pb2")
    )


def file_protos() -> tuple[list[descriptor_pb2.FileDescriptorProto], list[str]]:
    """vlsir's files and every file they import, imports first; and the names
    of vlsir's own files, which are the ones generated.

    vlsir compiles its protos from inside its package ("circuit.proto"), so its
    files are given the package's folder ("vlsir/circuit.proto"): the generator
    then writes vlsir/circuit_pb2.pyi and refers from one stub to another as
    vlsir.utils_pb2, the modules' names at run time."""
    ordered: list[FileDescriptor] = []

    def visit(file: FileDescriptor) -> None:
        if file in ordered:
            return
        for dependency in file.dependencies:
            visit(dependency)
        ordered.append(file)

    own = set()
    for module in schema_modules():
        descriptor = importlib.import_module(module).DESCRIPTOR
        # The module must be the compiled form of a file of the same stem, or
        # the stub would be written under another module's name.
        if descriptor.name.removesuffix(".proto") + "_pb2" != module.rpartition(".")[2]:
            raise RuntimeError(f"{module} holds {descriptor.name}")
        own.add(descriptor.name)
        visit(descriptor)
    # Any other import (a well-known type) keeps its name and the stubs that
    # types-protobuf has.
    foreign = [f.name for f in ordered if f.name not in own and not f.name.startswith("google/")]
    if foreign:
        raise RuntimeError(f"vlsir imports files that no vlsir module holds: {foreign}")

    def renamed(name: str) -> str:
        return f"{PACKAGE}/{name}" if name in own else name

    protos = []
    for file in ordered:
        proto = descriptor_pb2.FileDescriptorProto()
        file.CopyToProto(proto)
        proto.name = renamed(proto.name)
        proto.dependency[:] = [renamed(d) for d in proto.dependency]
        protos.append(proto)
    return protos, sorted(renamed(name) for name in own)


def enum_labels(protos: list[descriptor_pb2.FileDescriptorProto]) -> dict[str, list[str]]:
    """Every enum's label names by its full name as fields refer to it."""
    labels = {}

    def visit(prefix: str, enums, messages) -> None:
        for enum in enums:
            labels[f"{prefix}.{enum.name}"] = [value.name for value in enum.value]
        for message in messages:
            visit(f"{prefix}.{message.name}", message.enum_type, message.nested_type)

    for proto in protos:
        visit(f".{proto.package}" if proto.package else "", proto.enum_type, proto.message_type)
    return labels


def writer_taking_labels(labels: dict[str, list[str]]) -> type[generator.PkgWriter]:
    class LabelTakingWriter(generator.PkgWriter):
        # The singular enum field whose attribute line the generator writes
        # next (it asks for the field's type just before): that line becomes
        # a property with a wider setter.
        enum_field: tuple[str, str] | None = None

        def taken(self, field: Field) -> str:
            """What the runtime takes besides the enum's values."""
            names = ", ".join(f'"{name}"' for name in labels[field.type_name])
            return f"{self._builtin('int')} | {self._import('typing', 'Literal')}[{names}]"

        def python_type(self, field: Field, generic_container: bool = False) -> str:
            annotation = super().python_type(field, generic_container)
            # Only a singular field takes a label: repeated enum fields want
            # numbers. generic_container is asked for by the constructor alone.
            if field.type != Field.TYPE_ENUM or field.label == Field.LABEL_REPEATED:
                return annotation
            if generic_container:
                return f"{annotation} | {self.taken(field)}"
            self.enum_field = (f"{field.name}: {annotation}", self.taken(field))
            return annotation

        def _write_line(self, line: str, *args: object) -> None:
            if self.enum_field is None or args or line != self.enum_field[0]:
                super()._write_line(line, *args)
                return
            name, annotation = line.split(": ", 1)
            for text in (
                "@property",
                f"def {name}(self) -> {annotation}: ...",
                f"@{name}.setter",
                f"def {name}(self, value: {annotation} | {self.enum_field[1]}) -> None: ...",
            ):
                super()._write_line(text)
            self.enum_field = None

    return LabelTakingWriter


def generate() -> dict[str, str]:
    """The stubs' texts by their file name in the stub package."""
    protos, to_generate = file_protos()
    request = plugin_pb2.CodeGeneratorRequest(file_to_generate=to_generate, proto_file=protos)
    response = plugin_pb2.CodeGeneratorResponse()
    plain_writer = generator.PkgWriter
    generator.PkgWriter = writer_taking_labels(enum_labels(protos))
    try:
        generator.generate_mypy_stubs(
            generator.Descriptors(request),
            response,
            quiet=True,
            readable_stubs=False,
            # every constructor argument also takes None, as protobuf does
            relax_strict_optional_primitives=True,
        )
    finally:
        generator.PkgWriter = plain_writer
    if response.error:
        raise RuntimeError(f"mypy-protobuf: {response.error}")
    return {file.name.removeprefix(f"{PACKAGE}/"): file.content for file in response.file}


def drift(stubs: dict[str, str], folder: Path) -> list[str]:
    """One unified diff for each stub in folder that differs from stubs, is
    missing, or is a left-over _pb2 stub that nothing generates any more."""
    shipped = {p.name for p in folder.glob("*_pb2.pyi")}
    diffs = []
    for name in sorted(stubs.keys() | shipped):
        path = folder / name
        old = path.read_text() if path.is_file() else ""
        new = stubs.get(name, "")
        if name in shipped and name in stubs and old == new:
            continue
        diffs.append(
            "".join(
                difflib.unified_diff(
                    old.splitlines(keepends=True),
                    new.splitlines(keepends=True),
                    f"shipped/{name}" if name in shipped else "/dev/null",
                    f"generated/{name}" if name in stubs else "/dev/null",
                )
            )
            or f"--- shipped/{name}\n+++ /dev/null\n"
        )
    return diffs


def main(argv: list[str]) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--check", action="store_true", help="write nothing; exit 1 on drift")
    parser.add_argument("--stubs", type=Path, default=STUBS, help="the stub folder")
    args = parser.parse_args(argv)
    stubs = generate()
    if args.check:
        diffs = drift(stubs, args.stubs)
        for diff in diffs:
            print(diff, end="")
        if diffs:
            print(
                f"{len(diffs)} of the stubs in {args.stubs} differ from the installed vlsir:",
                "run tools/gen_type_stubs.py to write them anew.",
                file=sys.stderr,
            )
            return 1
        return 0
    args.stubs.mkdir(parents=True, exist_ok=True)
    for stale in {p.name for p in args.stubs.glob("*_pb2.pyi")} - stubs.keys():
        (args.stubs / stale).unlink()
        print(f"removed {args.stubs / stale}")
    for name, text in sorted(stubs.items()):
        (args.stubs / name).write_text(text)
        print(f"wrote {args.stubs / name}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
