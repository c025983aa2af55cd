"""Generate the module's tables from its statement list.

Usage: gen_module_tables.py STATEMENTS MODULE OUTPUT_DIR

STATEMENTS is the module's statement list, a TOML file; MODULE is the
module's full name, which the build derives from its target and its install
destination. Into OUTPUT_DIR go string_table_index.h (the index constants),
string_table_data.h (the zlib stream and the 5-bit length table),
module_statements.h (the import statements that the module runs and the
lines of its other steps) and module_name.h (the module's full name and its
declared source file, as macros for string-literal concatenation). The
string table's order is derived here: the plain texts in the order given,
then every name, sorted. The generator refuses what the runtime could not
decode or run, and writes nothing then.
"""

from __future__ import annotations

import keyword
import re
import sys
import tomllib
import zlib
from pathlib import Path
from typing import NamedTuple

LENGTH_BITS = 5
LENGTH_MASK = (1 << LENGTH_BITS) - 1
MAX_LENGTH = LENGTH_MASK
# A traceback line is a signed 32-bit number, and 0 means no line.
MAX_LINE = 2**31 - 1
# Names, and the parts of a module's name, are ASCII: each is part of a C
# constant's name too.
IDENTIFIER = re.compile(r"[A-Za-z_][A-Za-z0-9_]*\Z")

INDEX_HEADER = "string_table_index.h"
DATA_HEADER = "string_table_data.h"
STATEMENTS_HEADER = "module_statements.h"
NAME_HEADER = "module_name.h"


class ListError(ValueError):
    pass


class Statement(NamedTuple):
    """``from MODULE import NAMES`` at line of the declared source."""

    line: int
    module: str
    names: tuple[str, ...]


class Binding(NamedTuple):
    """A key of the module's dictionary bound at line to a value that the
    module makes itself."""

    line: int
    key: str


class ModuleList(NamedTuple):
    plain: tuple[tuple[str, str], ...]  # (constant, text)
    body_line: int
    statements: tuple[Statement, ...]
    bindings: tuple[Binding, ...]


class Entry(NamedTuple):
    constant: str
    text: str


class Table(NamedTuple):
    """The string table in entry order; the first plain_count are plain."""

    entries: tuple[Entry, ...]
    plain_count: int


class Encoded(NamedTuple):
    """The stored form: one zlib stream of all texts and each text's length
    in bytes."""

    stream: bytes
    lengths: bytes
    size: int


def fields(table: object, where: str, **kinds: type) -> list:
    """The values of a table's keys, each of its kind; no other key."""
    if not isinstance(table, dict):
        raise ListError(f"{where} is not a table")
    unknown = sorted(set(table) - set(kinds))
    if unknown:
        raise ListError(f"{where}: unknown keys {unknown}")
    values = []
    for key, kind in kinds.items():
        value = table.get(key)
        # TOML's true is a bool, which Python counts as an int.
        if type(value) is not kind:
            raise ListError(f"{where}: {key} must be {kind.__name__}, not {value!r}")
        values.append(value)
    return values


def line_number(value: int, where: str) -> int:
    if not 1 <= value <= MAX_LINE:
        raise ListError(f"{where}: {value} is not a line (1 to {MAX_LINE})")
    return value


def strings(values: list, where: str) -> tuple[str, ...]:
    if not values or not all(isinstance(value, str) for value in values):
        raise ListError(f"{where}: names must be one string or more")
    return tuple(values)


def text_of(source: Path) -> str:
    """The list's text: a file that cannot be read or is not UTF-8 (which
    TOML is) is refused like any other list."""
    try:
        return source.read_text(encoding="utf-8")
    except UnicodeDecodeError as error:
        raise ListError(f"not a TOML file: {error}") from None
    except OSError as error:
        raise ListError(f"cannot be read: {error.strerror}") from None


def read(source: str) -> ModuleList:
    """The statement list from its TOML text, every value of its kind."""
    try:
        data = tomllib.loads(source)
    except tomllib.TOMLDecodeError as error:
        raise ListError(str(error)) from None
    for optional, empty in (("texts", {}), ("import", []), ("bind", [])):
        data.setdefault(optional, empty)
    body, texts, imports, binds = fields(
        data, "the list", body_line=int, texts=dict, **{"import": list, "bind": list}
    )
    plain = []
    for constant, text in texts.items():
        if not isinstance(text, str):
            raise ListError(f"texts: {constant} must be str, not {text!r}")
        plain.append((constant, text))
    statements = []
    for number, entry in enumerate(imports, start=1):
        where = f"import {number}"
        line, module, names = fields(entry, where, line=int, module=str, names=list)
        statements.append(Statement(line_number(line, where), module, strings(names, where)))
    bindings = []
    for number, entry in enumerate(binds, start=1):
        where = f"bind {number}"
        line, key = fields(entry, where, line=int, key=str)
        bindings.append(Binding(line_number(line, where), key))
    return ModuleList(
        tuple(plain), line_number(body, "body_line"), tuple(statements), tuple(bindings)
    )


def is_module_name(name: str) -> bool:
    return all(IDENTIFIER.match(part) for part in name.split("."))


def source_file(name: str) -> str:
    """The module's declared source: its path under src/, without a suffix."""
    return "src/" + name.replace(".", "/")


def name_constant(text: str) -> str:
    return "str_" + text.replace(".", "_")


def line_constant(key: str) -> str:
    return "line_" + key.strip("_")


def sort_key(text: str) -> tuple[bytes, bytes]:
    # Outer underscores set aside, so that __all__ sorts as all; the whole
    # text breaks ties, so the order never depends on the list's.
    return text.strip("_").encode("utf-8"), text.encode("utf-8")


def check_text(text: str) -> None:
    size = len(text.encode("utf-8"))
    if size > MAX_LENGTH:
        raise ListError(f"{text!r} is {size} bytes; an entry holds at most {MAX_LENGTH}")


def check_name(name: str) -> None:
    if not IDENTIFIER.match(name) or keyword.iskeyword(name):
        raise ListError(f"{name!r} is not a name (an ASCII identifier, no keyword)")


def table(module: ModuleList) -> Table:
    """The string table: the plain texts as given, then every name that the
    statements use, once each, sorted."""
    if not module.statements:
        raise ListError("the list has no import statement")
    bound: set[str] = set()
    keys = [name for statement in module.statements for name in statement.names]
    for key in keys + [binding.key for binding in module.bindings]:
        check_name(key)
        if key in bound:
            raise ListError(f"{key!r} is bound twice")
        bound.add(key)
    modules = {statement.module for statement in module.statements}
    for name in modules:
        if not is_module_name(name):
            raise ListError(f"{name!r} is not a module name")
    plain = []
    for constant, text in module.plain:
        if not IDENTIFIER.match(constant):
            raise ListError(f"{constant!r} is not a C identifier")
        plain.append(Entry("str_" + constant, text))
    names = sorted(bound | modules, key=sort_key)
    entries = plain + [Entry(name_constant(text), text) for text in names]
    constants: dict[str, str] = {}
    texts: set[str] = set()
    for entry in entries:
        check_text(entry.text)
        if entry.text in texts:
            raise ListError(f"{entry.text!r}: text given twice")
        if entry.constant in constants:
            raise ListError(
                f"{constants[entry.constant]!r} and {entry.text!r} both make {entry.constant}"
            )
        texts.add(entry.text)
        constants[entry.constant] = entry.text
    return Table(tuple(entries), len(plain))


def line_constants(module: ModuleList) -> list[tuple[str, int]]:
    lines = [("line_module_body", module.body_line)]
    lines += [(line_constant(binding.key), binding.line) for binding in module.bindings]
    seen: set[str] = set()
    for constant, _ in lines:
        if constant in seen:
            raise ListError(f"two lines make {constant}")
        seen.add(constant)
    return lines


# The zlib header of a 32 KiB window at the highest level (RFC 1950: CMF,
# then FLG with FLEVEL 3 and the check bits).
ZLIB_HEADER = b"\x78\xda"


def encode(entries: tuple[Entry, ...]) -> Encoded:
    """Deflate at the highest level with the fixed Huffman codes: for a table
    this small, the tables that decoding dynamic codes builds cost more at
    every load (about 11k instructions of the 20k zlib.decompress took) than
    the dozen bytes the fixed codes add. zlib marks a stream of fixed codes as
    made at the lowest level, so the header and the Adler-32 trailer around the
    raw deflate data are written here."""
    texts = [entry.text.encode("utf-8") for entry in entries]
    raw = b"".join(texts)
    deflate = zlib.compressobj(9, zlib.DEFLATED, -zlib.MAX_WBITS, 9, zlib.Z_FIXED)
    body = deflate.compress(raw) + deflate.flush()
    stream = ZLIB_HEADER + body + zlib.adler32(raw).to_bytes(4, "big")
    return Encoded(stream, bytes(map(len, texts)), len(raw))


def byte_rows(data: bytes, per_row: int = 12) -> str:
    return "\n".join(
        "    " + ", ".join(f"0x{byte:02x}" for byte in data[i : i + per_row]) + ","
        for i in range(0, len(data), per_row)
    )


def banner(source: Path) -> str:
    return f"/* Generated by tools/gen_module_tables.py from {source.name}; edit that instead. */"


def render_index(source: Path, string_table: Table) -> str:
    constants = "\n".join(
        f"    {entry.constant}, /* {entry.text!r} */" for entry in string_table.entries
    )
    return f"""\
{banner(source)}
#pragma once

namespace qmr {{

enum string_index : int {{
{constants}
    string_count
}};

inline constexpr int plain_text_count = {string_table.plain_count};

}} /* namespace qmr */
"""


def render_data(source: Path, encoded: Encoded) -> str:
    return f"""\
{banner(source)}
#pragma once

#include "string_table_index.h"

namespace qmr {{

/* {encoded.size} bytes of text, {len(encoded.stream)} bytes compressed. */
inline constexpr unsigned char compressed_strings[{len(encoded.stream)}] = {{
{byte_rows(encoded.stream)}
}};

/* Each length sits in the low {LENGTH_BITS} bits of its byte. */
inline constexpr unsigned char string_length_mask = 0x{LENGTH_MASK:02x};

inline constexpr unsigned char string_lengths[string_count] = {{
{byte_rows(encoded.lengths)}
}};

inline constexpr long decompressed_size = {encoded.size};

}} /* namespace qmr */
"""


def render_statements(source: Path, module: ModuleList, lines: list[tuple[str, int]]) -> str:
    names = "\n".join(
        f"inline constexpr string_index statement_names_{i}[] = {{\n"
        + "".join(f"    {name_constant(name)},\n" for name in statement.names)
        + "};"
        for i, statement in enumerate(module.statements)
    )
    rows = "".join(
        f"    {{{statement.line}, {name_constant(statement.module)}, statement_names_{i},\n"
        f"     std::size(statement_names_{i})}},\n"
        for i, statement in enumerate(module.statements)
    )
    constants = "\n".join(f"inline constexpr int32_t {name} = {line};" for name, line in lines)
    return f"""\
{banner(source)}
#pragma once

#include "runtime/python_api.h"

#include <cstdint>
#include <iterator>

#include "string_table_index.h"

namespace qmr {{

/* One import statement of the module's declared source: the line it stands
 * at, the module it imports from and the names it binds, in order. */
struct import_statement {{
    int32_t line;
    string_index module_name;
    const string_index *names;
    int count;
}};

{names}

/* In the order in which they run. */
inline constexpr import_statement import_statements[] = {{
{rows}}};

/* The lines of the steps that are no import statement. */
{constants}

}} /* namespace qmr */
"""


def render_name(name: str) -> str:
    return f"""\
/* Generated by tools/gen_module_tables.py from the name that CMakeLists.txt gives; edit that. */
#pragma once

#define QMR_MODULE_FULL_NAME "{name}"
#define QMR_MODULE_SOURCE_FILE "{source_file(name)}"
"""


def main(argv: list[str]) -> int:
    if len(argv) != 4:
        print(__doc__, file=sys.stderr)
        return 2
    source, name, output = Path(argv[1]), argv[2], Path(argv[3])
    try:
        if not is_module_name(name):
            raise ListError(f"{name!r} is not a module name")
        module = read(text_of(source))
        string_table = table(module)
        lines = line_constants(module)
    except ListError as error:
        print(f"{source}: {error}", file=sys.stderr)
        return 1
    output.mkdir(parents=True, exist_ok=True)
    (output / INDEX_HEADER).write_text(render_index(source, string_table), encoding="utf-8")
    (output / DATA_HEADER).write_text(
        render_data(source, encode(string_table.entries)), encoding="utf-8"
    )
    (output / STATEMENTS_HEADER).write_text(
        render_statements(source, module, lines), encoding="utf-8"
    )
    (output / NAME_HEADER).write_text(render_name(name), encoding="utf-8")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
