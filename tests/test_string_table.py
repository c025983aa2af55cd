"""The module's statement list, the tables generated from it, and the decoding
of the string table. What a replaced zlib.decompress leads to is in the
hostile-environment table."""

import zlib
from pathlib import Path

import gen_module_tables
import pytest
from qmr_probe import ALL_LINE, MODULE, SOURCE_FILE, STATEMENTS, TABLE_TEXTS, TEST_LINE
from scenario_runner import run
from scenarios import string_table
from scenarios.string_table import Decoded

STATEMENT_LIST = Path(__file__).resolve().parent.parent / "src/quillmere/core/qmr_vlsir.statements"


def table_texts(source: str) -> tuple[list[str], int]:
    table = gen_module_tables.table(gen_module_tables.parse(source))
    return [entry.text for entry in table.entries], table.plain_count


def test_the_statement_list_holds_the_modules_names_statements_and_table():
    module = gen_module_tables.parse(STATEMENT_LIST.read_text())
    assert module.name == MODULE
    assert gen_module_tables.source_file(module.name) == SOURCE_FILE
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
    "source, texts, plain_count",
    [
        pytest.param(
            "module p\ntext dot .\nbody 1\nfrom 2 zeta b a\nfrom 3 alpha c\n",
            [".", "a", "alpha", "b", "c", "zeta"],
            1,
            id="unsorted",
        ),
        # By bytes: capitals before small letters, "." before letters.
        pytest.param(
            "module p\nbody 1\nfrom 2 vlsirtools port\nfrom 3 vlsir.utils_pb2 Port\n",
            ["Port", "port", "vlsir.utils_pb2", "vlsirtools"],
            0,
            id="by-bytes",
        ),
        pytest.param(
            "module p\nbody 1\nfrom 2 m netlist\nbind 3 __test__\nbind 4 __all__\n",
            ["__all__", "m", "netlist", "__test__"],
            0,
            id="outer-underscores",
        ),
        # Equal once the underscores are set aside: the whole text decides.
        pytest.param(
            "module p\nbody 1\nfrom 2 m a__ a __a\n", ["__a", "a", "a__", "m"], 0, id="ties"
        ),
        # Plain texts lead, in the order given, wherever they stand.
        pytest.param(
            "module p\nbody 1\nfrom 2 m a\ntext z zz\ntext y yy\n",
            ["zz", "yy", "a", "m"],
            2,
            id="plain-first",
        ),
        # A module imported from twice, and a name that is also a module, are
        # one entry each.
        pytest.param(
            "module p\nbody 1\nfrom 2 a.b x\nfrom 3 a.b y\nfrom 4 x a\n",
            ["a", "a.b", "x", "y"],
            0,
            id="once-each",
        ),
    ],
)
def test_generator_sorts_the_table(source, texts, plain_count):
    assert table_texts(source) == (texts, plain_count)


@pytest.mark.parametrize(
    "source, texts, lengths",
    [
        pytest.param(
            STATEMENT_LIST.read_text(),
            TABLE_TEXTS,
            [len(text) for text in TABLE_TEXTS],
            id="module-table",
        ),
        # Lengths count bytes: "\u00e9" is two.
        pytest.param(
            "module p\ntext e \u00e9\nbody 1\nfrom 2 m a0\n",
            ["\u00e9", "a0", "m"],
            [2, 2, 1],
            id="multi-byte",
        ),
    ],
)
def test_encoding_is_one_complete_best_compression_stream_with_byte_lengths(source, texts, lengths):
    table = gen_module_tables.table(gen_module_tables.parse(source))
    encoded = gen_module_tables.encode(table.entries)
    raw = "".join(texts).encode()
    # 0x78: deflate with a 32 KiB window; 0xda: the highest level's flag.
    assert encoded.stream[:2] == b"\x78\xda"
    decompressor = zlib.decompressobj()
    assert decompressor.decompress(encoded.stream) == raw
    assert decompressor.eof and decompressor.unused_data == b""
    assert list(encoded.lengths) == lengths
    assert encoded.size == len(raw)


# The lines that every list needs before its statements.
HEAD = ["module p", "body 1"]
STATEMENT = "from 3 m a"


@pytest.mark.parametrize(
    "lines, complaint",
    [
        pytest.param(
            [*HEAD, "from 3 m " + "x" * 32],
            "is 32 bytes; an entry holds at most 31",
            id="name-too-long",
        ),
        pytest.param(
            [*HEAD, "text e " + "\u00e9" * 16, STATEMENT],
            "is 32 bytes; an entry holds at most 31",
            id="text-too-long-in-bytes",
        ),
        pytest.param(
            [*HEAD, "from 3 m a b", "from 4 n b"], "'b' is bound twice", id="imported-twice"
        ),
        pytest.param([*HEAD, STATEMENT, "bind 4 a"], "'a' is bound twice", id="bound-twice"),
        pytest.param([*HEAD, "text d a", STATEMENT], "'a': text given twice", id="text-is-a-name"),
        pytest.param(
            [*HEAD, "text d .", "text e .", STATEMENT], "'.': text given twice", id="text-twice"
        ),
        pytest.param(
            [*HEAD, "text d .", "text d ,", STATEMENT],
            "'.' and ',' both make str_d",
            id="text-constant-twice",
        ),
        pytest.param(
            [*HEAD, "from 3 a.b a_b"],
            "'a.b' and 'a_b' both make str_a_b",
            id="name-constants-collide",
        ),
        pytest.param(
            [*HEAD, STATEMENT, "bind 4 __all__", "bind 5 all"],
            "two lines make line_all",
            id="line-constants-collide",
        ),
        pytest.param(
            [*HEAD, "text 1bad .", STATEMENT], "'1bad' is not a C identifier", id="constant"
        ),
        pytest.param(
            [*HEAD, "text str-a .", STATEMENT],
            "'str-a' is not a C identifier",
            id="constant-with-dash",
        ),
        pytest.param([*HEAD, "from 3 m 1bad"], "'1bad' is not a name", id="name"),
        pytest.param([*HEAD, "from 3 m class"], "'class' is not a name", id="keyword"),
        pytest.param([*HEAD, "from 3 m \u00e9"], "'\u00e9' is not a name", id="not-ascii"),
        pytest.param([*HEAD, STATEMENT, "bind 4 a.b"], "'a.b' is not a name", id="dotted-key"),
        pytest.param([*HEAD, "from 3 .m a"], "'.m' is not a module name", id="relative"),
        pytest.param([*HEAD, "from 3 m..n a"], "'m..n' is not a module name", id="empty-part"),
        pytest.param(
            [*HEAD, "from 3 m"],
            "line 3: from: wrong number of fields in 'from 3 m'",
            id="no-names",
        ),
        pytest.param(
            [*HEAD, "text dot", STATEMENT],
            "line 3: text: wrong number of fields in 'text dot'",
            id="text-without-text",
        ),
        pytest.param(
            [*HEAD, STATEMENT, "bind 4 a b"],
            "line 4: bind: wrong number of fields",
            id="bind-two-keys",
        ),
        pytest.param(
            [*HEAD, "from 0 m a"], "line 3: '0' is not a line (1 to 2147483647)", id="line-0"
        ),
        pytest.param([*HEAD, "from -1 m a"], "line 3: '-1' is not a line", id="negative"),
        pytest.param(
            [*HEAD, "from 2147483648 m a"], "line 3: '2147483648' is not a line", id="int32"
        ),
        pytest.param(
            ["module p", "body one", STATEMENT], "line 2: 'one' is not a line", id="body-line"
        ),
        pytest.param(["module p", STATEMENT], "the list needs one body line, not 0", id="no-body"),
        pytest.param(
            [*HEAD, "body 2", STATEMENT], "the list needs one body line, not 2", id="two-bodies"
        ),
        pytest.param(
            ["body 1", STATEMENT], "the list needs one module line, not 0", id="no-module"
        ),
        pytest.param(
            [*HEAD, "module q", STATEMENT],
            "the list needs one module line, not 2",
            id="two-modules",
        ),
        pytest.param(
            ["module p.", "body 1", STATEMENT], "'p.' is not a module name", id="module-name"
        ),
        pytest.param(
            ["module", "body 1", STATEMENT],
            "line 1: module: wrong number of fields",
            id="module-without-name",
        ),
        pytest.param([*HEAD, "import m"], "line 3: unknown kind 'import'", id="unknown-kind"),
        pytest.param(
            ["# nothing but", *HEAD, "text dot ."],
            "the list has no import statement",
            id="no-statement",
        ),
    ],
)
def test_generator_refuses_what_the_runtime_cannot_decode_or_run(
    tmp_path, capsys, lines, complaint
):
    source = tmp_path / "bad.statements"
    source.write_text("\n".join(lines) + "\n")
    output = tmp_path / "generated"
    assert gen_module_tables.main(["gen", str(source), str(output)]) == 1
    assert complaint in capsys.readouterr().err
    assert not output.exists()


@pytest.mark.parametrize(
    "text", [pytest.param("x" * 31, id="ascii"), pytest.param("\u00e9" * 15 + "x", id="multi-byte")]
)
def test_thirty_one_bytes_is_still_an_entry(text):
    assert table_texts(f"module p\ntext long {text}\nbody 1\n{STATEMENT}\n") == (
        [text, "a", "m"],
        1,
    )


def test_names_are_interned_and_decoded_from_the_stored_stream():
    # A decompress that records its argument shows the stored stream as well.
    assert run(string_table.decoded_from_the_stored_stream) == Decoded(
        readonly=True, head="78da", type="memoryview", texts="".join(TABLE_TEXTS), interned=True
    )
