"""Generate the type stubs of vlsir's classes from vlsir's own descriptors.

Usage: gen_type_stubs.py [--check]

Runs mypy-protobuf's generator in-process on the FileDescriptorProtos of the
installed vlsir.circuit_pb2 and vlsir.utils_pb2 (and of the files they
import), and writes one private stub a file into src/quillmere/core, where
quillmere.core.qmr_vlsir's own stub re-exports the module's names from them.
With --check nothing is written: it prints how the shipped stubs differ from
what the installed vlsir describes and exits 1 when they do.

The one change made to the generator's output: an enum-typed constructor
argument also takes the enum's label names, since the protobuf runtime
accepts them (Port(direction="INPUT")) and refuses any other string.
"""

from __future__ import annotations

import difflib
import importlib
import sys
from pathlib import Path

from google.protobuf import descriptor_pb2
from google.protobuf.compiler import plugin_pb2
from google.protobuf.descriptor import FileDescriptor
from mypy_protobuf import main as generator

ROOT = Path(__file__).resolve().parent.parent
PACKAGE_DIR = "quillmere/core"
# The modules whose classes quillmere.core.qmr_vlsir re-exports.
SOURCES = ("vlsir.circuit_pb2", "vlsir.utils_pb2")
Field = descriptor_pb2.FieldDescriptorProto


def stub_proto_name(proto: str) -> str:
    """vlsir's "circuit.proto" becomes quillmere/core/_vlsir_circuit.proto, so
    that the generator writes quillmere/core/_vlsir_circuit_pb2.pyi and refers
    from one stub to another by that private module's name."""
    return f"{PACKAGE_DIR}/_vlsir_{proto.removesuffix('.proto').replace('/', '_')}.proto"


def file_protos() -> tuple[list[descriptor_pb2.FileDescriptorProto], list[str]]:
    """vlsir's files and every file they import, imports first; and the names
    of the renamed (vlsir's) files, which are the ones generated."""
    ordered: list[FileDescriptor] = []

    def visit(file: FileDescriptor) -> None:
        if file in ordered:
            return
        for dependency in file.dependencies:
            visit(dependency)
        ordered.append(file)

    for module in SOURCES:
        visit(importlib.import_module(module).DESCRIPTOR)
    # Only vlsir's own files are renamed and generated; any other import (a
    # well-known type) keeps its name and the stubs that types-protobuf has.
    own = {f.name for f in ordered if f.package.split(".")[0] == "vlsir"}
    protos = []
    for file in ordered:
        proto = descriptor_pb2.FileDescriptorProto()
        file.CopyToProto(proto)
        if proto.name in own:
            proto.name = stub_proto_name(proto.name)
        proto.dependency[:] = [stub_proto_name(d) if d in own else d for d in proto.dependency]
        protos.append(proto)
    return protos, [stub_proto_name(name) for name in sorted(own)]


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
        def python_type(self, field: Field, generic_container: bool = False) -> str:
            annotation = super().python_type(field, generic_container)
            # generic_container is asked for by the constructor alone; only a
            # singular field takes a label: repeated enum fields want numbers.
            if (
                generic_container
                and field.type == Field.TYPE_ENUM
                and field.label != Field.LABEL_REPEATED
            ):
                names = ", ".join(f'"{name}"' for name in labels[field.type_name])
                annotation += f" | {self._import('typing', 'Literal')}[{names}]"
            return annotation

    return LabelTakingWriter


def generate() -> dict[str, str]:
    """The stubs' texts by their path under src/."""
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
            relax_strict_optional_primitives=False,
        )
    finally:
        generator.PkgWriter = plain_writer
    if response.error:
        raise RuntimeError(f"mypy-protobuf: {response.error}")
    return {file.name: file.content for file in response.file}


def drift(stubs: dict[str, str], src: Path) -> str:
    """A unified diff from the files under src to stubs; empty when equal."""
    lines = []
    for name, text in sorted(stubs.items()):
        path = src / name
        shipped = path.read_text() if path.is_file() else ""
        lines += difflib.unified_diff(
            shipped.splitlines(keepends=True),
            text.splitlines(keepends=True),
            f"shipped/{name}",
            f"generated/{name}",
        )
    return "".join(lines)


def main(argv: list[str]) -> int:
    if argv not in ([], ["--check"]):
        print(__doc__, file=sys.stderr)
        return 2
    stubs = generate()
    src = ROOT / "src"
    if argv == ["--check"]:
        difference = drift(stubs, src)
        if difference:
            print(difference, end="")
            print("The shipped stubs differ from the installed vlsir: run", file=sys.stderr)
            print("tools/gen_type_stubs.py to write them anew.", file=sys.stderr)
            return 1
        return 0
    for name, text in stubs.items():
        (src / name).write_text(text)
        print(f"wrote src/{name}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
