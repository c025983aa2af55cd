"""The module's statement list, the tables generated from it, and the decoding
of the string table. What a replaced zlib.decompress leads to is in the
hostile-environment table."""

import json
import os
import subprocess
import sys
import zlib
from pathlib import Path

import gen_module_tables
import pytest
from qmr_probe import ALL_LINE, MODULE, SOURCE_FILE, STATEMENTS, TABLE_TEXTS, TEST_LINE
from scenario_runner import run
from scenarios import string_table
from scenarios.string_table import Decoded

ROOT = Path(__file__).resolve().parent.parent
STATEMENT_LIST = ROOT / "src/quillmere/core/qmr_vlsir.statements.toml"
GENERATOR = ROOT / "tools/gen_module_tables.py"


# Pieces of a statement list, as a contributor writes them.
def imports(line: int, module: str, *names: str) -> str:
    return (
        f"[[import]]\nline = {line}\nmodule = {json.dumps(module)}\nnames = {json.dumps(names)}\n"
    )


def bind(line: int, key: str) -> str:
    return f"[[bind]]\nline = {line}\nkey = {json.dumps(key)}\n"


def texts(**plain: str) -> str:
    return "[texts]\n" + "".join(f"{key} = {json.dumps(text)}\n" for key, text in plain.items())


# What every list needs before its tables.
HEAD = "body_line = 1\n"
STATEMENT = imports(3, "m", "a")


def table_texts(source: str) -> tuple[list[str], int]:
    table = gen_module_tables.table(gen_module_tables.read(source))
    return [entry.text for entry in table.entries], table.plain_count


def test_the_statement_list_holds_the_modules_statements_and_table():
    module = gen_module_tables.read(STATEMENT_LIST.read_text())
    assert gen_module_tables.source_file(MODULE) == SOURCE_FILE
    assert [tuple(statement) for statement in module.statements] == [
        tuple(statement) for statement in STATEMENTS
    ]
    assert module.body_line == TEST_LINE
    assert [tuple(binding) for binding in module.bindings] == [
        (ALL_LINE, "__all__"),
        (TEST_LINE, "__test__"),
    ]
    assert table_texts(STATEMENT_LIST.read_text()) == (TABLE_TEXTS, 1)


@pytest.mark.parametrize(
    "source, expected, plain_count",
    [
        pytest.param(
            HEAD + texts(dot=".") + imports(2, "zeta", "b", "a") + imports(3, "alpha", "c"),
            [".", "a", "alpha", "b", "c", "zeta"],
            1,
            id="unsorted",
        ),
        # By bytes: capitals before small letters, "." before letters.
        pytest.param(
            HEAD + imports(2, "vlsirtools", "port") + imports(3, "vlsir.utils_pb2", "Port"),
            ["Port", "port", "vlsir.utils_pb2", "vlsirtools"],
            0,
            id="by-bytes",
        ),
        pytest.param(
            HEAD + imports(2, "m", "netlist") + bind(3, "__test__") + bind(4, "__all__"),
            ["__all__", "m", "netlist", "__test__"],
            0,
            id="outer-underscores",
        ),
        # Equal once the underscores are set aside: the whole text decides.
        pytest.param(
            HEAD + imports(2, "m", "a__", "a", "__a"), ["__a", "a", "a__", "m"], 0, id="ties"
        ),
        # Plain texts lead, in the order given.
        pytest.param(
            HEAD + texts(z="zz", y="yy") + imports(2, "m", "a"),
            ["zz", "yy", "a", "m"],
            2,
            id="plain-first",
        ),
        # A module imported from twice, and a name that is also a module, are
        # one entry each.
        pytest.param(
            HEAD + imports(2, "a.b", "x") + imports(3, "a.b", "y") + imports(4, "x", "a"),
            ["a", "a.b", "x", "y"],
            0,
            id="once-each",
        ),
    ],
)
def test_generator_sorts_the_table(source, expected, plain_count):
    assert table_texts(source) == (expected, plain_count)


def test_the_generated_headers_are_the_same_under_any_hash_seed(tmp_path):
    # Names that tie once their outer underscores are set aside, as all and
    # __all__ do: the set of names the generator sorts iterates in an order
    # that the hash seed decides.
    source = tmp_path / "ties.statements.toml"
    source.write_text(HEAD + imports(2, "m", "all", "a", "_a_", "__a", "a__") + bind(3, "__all__"))
    headers = {}
    for seed in range(8):
        output = tmp_path / f"seed-{seed}"
        subprocess.run(
            [sys.executable, str(GENERATOR), str(source), "p", str(output)],
            env={**os.environ, "PYTHONHASHSEED": str(seed)},
            check=True,
        )
        headers[seed] = {path.name: path.read_text() for path in sorted(output.iterdir())}
    assert headers == {seed: headers[0] for seed in headers}


@pytest.mark.parametrize(
    "source, expected, lengths",
    [
        pytest.param(
            STATEMENT_LIST.read_text(),
            TABLE_TEXTS,
            [len(text) for text in TABLE_TEXTS],
            id="module-table",
        ),
        # Lengths count bytes: "\u00e9" is two.
        pytest.param(
            HEAD + texts(e="\u00e9") + imports(2, "m", "a0"),
            ["\u00e9", "a0", "m"],
            [2, 2, 1],
            id="multi-byte",
        ),
    ],
)
def test_encoding_is_one_complete_best_compression_stream_with_byte_lengths(
    source, expected, lengths
):
    table = gen_module_tables.table(gen_module_tables.read(source))
    encoded = gen_module_tables.encode(table.entries)
    raw = "".join(expected).encode()
    # 0x78: deflate with a 32 KiB window; 0xda: the highest level's flag.
    assert encoded.stream[:2] == b"\x78\xda"
    decompressor = zlib.decompressobj()
    assert decompressor.decompress(encoded.stream) == raw
    assert decompressor.eof and decompressor.unused_data == b""
    assert list(encoded.lengths) == lengths
    assert encoded.size == len(raw)


@pytest.mark.parametrize(
    "source, complaint",
    [
        pytest.param(
            HEAD + imports(3, "m", "x" * 32),
            "is 32 bytes; an entry holds at most 31",
            id="name-too-long",
        ),
        pytest.param(
            HEAD + texts(e="\u00e9" * 16) + STATEMENT,
            "is 32 bytes; an entry holds at most 31",
            id="text-too-long-in-bytes",
        ),
        pytest.param(
            HEAD + imports(3, "m", "a", "b") + imports(4, "n", "b"),
            "'b' is bound twice",
            id="imported-twice",
        ),
        pytest.param(HEAD + STATEMENT + bind(4, "a"), "'a' is bound twice", id="bound-twice"),
        pytest.param(HEAD + texts(d="a") + STATEMENT, "'a': text given twice", id="text-is-a-name"),
        pytest.param(
            HEAD + texts(d=".", e=".") + STATEMENT, "'.': text given twice", id="text-twice"
        ),
        pytest.param(
            HEAD + texts(a=",") + STATEMENT,
            "',' and 'a' both make str_a",
            id="text-constant-is-a-names",
        ),
        pytest.param(
            HEAD + imports(3, "a.b", "a_b"),
            "'a.b' and 'a_b' both make str_a_b",
            id="name-constants-collide",
        ),
        pytest.param(
            HEAD + STATEMENT + bind(4, "__all__") + bind(5, "all"),
            "two lines make line_all",
            id="line-constants-collide",
        ),
        pytest.param(
            HEAD + texts(**{"1bad": "."}) + STATEMENT,
            "'1bad' is not a C identifier",
            id="constant",
        ),
        pytest.param(
            HEAD + texts(**{"str-a": "."}) + STATEMENT,
            "'str-a' is not a C identifier",
            id="constant-with-dash",
        ),
        pytest.param(HEAD + imports(3, "m", "1bad"), "'1bad' is not a name", id="name"),
        pytest.param(HEAD + imports(3, "m", "class"), "'class' is not a name", id="keyword"),
        pytest.param(HEAD + imports(3, "m", "\u00e9"), "'\u00e9' is not a name", id="not-ascii"),
        pytest.param(HEAD + STATEMENT + bind(4, "a.b"), "'a.b' is not a name", id="dotted-key"),
        pytest.param(HEAD + imports(3, ".m", "a"), "'.m' is not a module name", id="relative"),
        pytest.param(
            HEAD + imports(3, "m..n", "a"), "'m..n' is not a module name", id="empty-part"
        ),
        # An empty array of names is no C++ array at all.
        pytest.param(HEAD + imports(3, "m"), "import 1: names must be one string", id="no-names"),
        pytest.param(
            HEAD + imports(0, "m", "a"), "import 1: 0 is not a line (1 to 2147483647)", id="line-0"
        ),
        pytest.param(HEAD + imports(-1, "m", "a"), "import 1: -1 is not a line", id="negative"),
        pytest.param(
            HEAD + imports(2**31, "m", "a"), "import 1: 2147483648 is not a line", id="int32"
        ),
        pytest.param(
            'body_line = "one"\n' + STATEMENT, "body_line must be int, not 'one'", id="body-line"
        ),
        pytest.param(STATEMENT, "body_line must be int, not None", id="no-body"),
        # Not dropped in silence: the generator would build a module without it.
        pytest.param(
            HEAD + STATEMENT + 'alias = "b"\n', "import 1: unknown keys ['alias']", id="unknown-key"
        ),
        pytest.param(HEAD + texts(dot="."), "the list has no import statement", id="no-statement"),
        # TOML's true is a bool, which Python counts as the int 1.
        pytest.param(
            "body_line = true\n" + STATEMENT,
            "body_line must be int, not True",
            id="body-line-true",
        ),
        pytest.param(
            "body_line = 0\n" + STATEMENT,
            "body_line: 0 is not a line (1 to 2147483647)",
            id="body-line-0",
        ),
        pytest.param(
            HEAD + HEAD + STATEMENT, "Cannot overwrite a value (at line 2", id="key-bound-twice"
        ),
        pytest.param(HEAD + STATEMENT + bind(4, "None"), "'None' is not a name", id="keyword-key"),
        pytest.param(
            HEAD + "[texts]\ndot = 1\n" + STATEMENT,
            "texts: dot must be str, not 1",
            id="text-not-a-string",
        ),
        pytest.param(
            HEAD + '[[import]]\nline = 3\nmodule = "m"\nnames = ["a", 3]\n',
            "import 1: names must be one string or more",
            id="name-not-a-string",
        ),
        pytest.param(
            "[[import]\n" + STATEMENT, "Expected ']]' at the end of an array", id="not-toml"
        ),
        pytest.param(
            (HEAD + STATEMENT).encode() + b"# \xff\n",
            "not a TOML file: 'utf-8' codec",
            id="not-utf-8",
        ),
        pytest.param(None, "cannot be read: No such file or directory", id="no-file"),
    ],
)
def test_generator_refuses_what_the_runtime_cannot_decode_or_run(
    tmp_path, capsys, source, complaint
):
    path = tmp_path / "bad.statements.toml"
    if isinstance(source, str):
        path.write_text(source)
    elif source is not None:
        path.write_bytes(source)
    output = tmp_path / "generated"
    assert gen_module_tables.main(["gen", str(path), "p", str(output)]) == 1
    # The generator's own message, one line naming the list: no traceback.
    err = capsys.readouterr().err
    assert err.startswith(f"{path}: ") and err.count("\n") == 1
    assert complaint in err
    assert not output.exists()


@pytest.mark.parametrize("name", ["p.", ".p", "p..q", "quillmere.core.qmr-vlsir", ""])
def test_generator_refuses_a_full_name_that_is_no_module_name(tmp_path, capsys, name):
    output = tmp_path / "generated"
    assert gen_module_tables.main(["gen", str(STATEMENT_LIST), name, str(output)]) == 1
    assert f"{name!r} is not a module name" in capsys.readouterr().err
    assert not output.exists()


@pytest.mark.parametrize(
    "text", [pytest.param("x" * 31, id="ascii"), pytest.param("\u00e9" * 15 + "x", id="multi-byte")]
)
def test_thirty_one_bytes_is_still_an_entry(text):
    assert table_texts(HEAD + texts(long=text) + STATEMENT) == ([text, "a", "m"], 1)


def test_names_are_interned_and_decoded_from_the_stored_stream():
    # A decompress that records its argument shows the stored stream as well.
    assert run(string_table.decoded_from_the_stored_stream) == Decoded(
        readonly=True, head="78da", type="memoryview", texts="".join(TABLE_TEXTS), interned=True
    )
