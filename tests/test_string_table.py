"""The compressed table of constant texts: its generator and its decoding.
What a replaced zlib.decompress leads to is in the hostile-environment table."""

import zlib
from pathlib import Path

import gen_string_table
import pytest
from qmr_probe import TABLE_TEXTS
from snippet_runner import run_snippet

ENTRIES = Path(__file__).resolve().parent.parent / "src/quillmere/core/runtime/string_table.entries"


def test_the_entries_file_holds_the_table_in_order():
    entries = gen_string_table.parse(ENTRIES.read_text())
    assert [e.text for e in entries] == TABLE_TEXTS
    assert gen_string_table.check(entries) == 1


@pytest.mark.parametrize(
    "source, texts, lengths",
    [
        (
            ENTRIES.read_text(),
            TABLE_TEXTS,
            [len(text) for text in TABLE_TEXTS],
        ),
        # Lengths count bytes: 'é' is two. Names sort by their bytes with
        # outer underscores set aside: 'a__' as 'a', before 'a0'.
        (
            "plain str_dot .\nname str_a__ a__\nname str_a0 a0\nname str_e \u00e9\n",
            [".", "a__", "a0", "\u00e9"],
            [1, 3, 2, 2],
        ),
    ],
    ids=["module-table", "multi-byte"],
)
def test_encoding_is_one_complete_best_compression_stream_with_byte_lengths(source, texts, lengths):
    entries = gen_string_table.parse(source)
    gen_string_table.check(entries)
    encoded = gen_string_table.encode(entries)
    raw = "".join(texts).encode()
    # 0x78: deflate with a 32 KiB window; 0xda: the highest level's flag.
    assert encoded.stream[:2] == b"\x78\xda"
    decompressor = zlib.decompressobj()
    assert decompressor.decompress(encoded.stream) == raw
    assert decompressor.eof and decompressor.unused_data == b""
    assert list(encoded.lengths) == lengths
    assert encoded.size == len(raw)


@pytest.mark.parametrize(
    "lines, complaint",
    [
        (
            ["plain str_dot .", "name str_long " + "x" * 32],
            "is 32 bytes; an entry holds at most 31",
        ),
        (["plain str_dot .", "name str_b b", "name str_a a"], "names out of order at 'b'"),
        (
            ["plain str_dot .", "name str_netlist netlist", "name str___all__ __all__"],
            "names out of order at 'netlist'",
        ),
        (["name str_a a", "plain str_dot ."], "a plain text after the names"),
        (["plain str_dot .", "name str_a a", "name str_a b"], "constant given twice"),
        (["plain str_dot .", "name str_a a", "name str_b a"], "'a': text given twice"),
        (
            ["plain str_dot .", "name str_a"],
            "line 2: expected 'kind constant text', got 'name str_a'",
        ),
        (
            ["plain str_dot .", "name str_a a b"],
            "line 2: expected 'kind constant text', got 'name str_a a b'",
        ),
        (["plain str_dot .", "name 1bad a"], "is not a C identifier"),
        (["plain str_dot .", "name str-a a"], "'str-a' is not a C identifier"),
        (["# nothing but a comment"], "the table is empty"),
    ],
)
def test_generator_refuses_what_the_runtime_cannot_decode(tmp_path, capsys, lines, complaint):
    source = tmp_path / "bad.entries"
    source.write_text("\n".join(lines) + "\n")
    assert (
        gen_string_table.main(["gen", str(source), str(tmp_path / "i.h"), str(tmp_path / "d.h")])
        == 1
    )
    assert complaint in capsys.readouterr().err
    assert not (tmp_path / "i.h").exists()
    assert not (tmp_path / "d.h").exists()


def test_thirty_one_bytes_is_still_an_entry():
    entries = gen_string_table.parse("plain str_dot .\nname str_long " + "x" * 31 + "\n")
    assert gen_string_table.check(entries) == 1


def test_names_are_interned_and_decoded_from_the_stored_stream():
    # A decompress that records its argument shows the stored stream as well.
    outcome = run_snippet("""
        import sys, zlib, qmr_probe
        seen = {}
        real = zlib.decompress
        def decompress(data):
            seen.update(readonly=data.readonly, head=bytes(data[:2]).hex(),
                        type=type(data).__name__)
            result = real(data)
            seen["texts"] = result.decode()
            return result
        zlib.decompress = decompress
        qmr_probe.fakes()
        module = qmr_probe.load()
        # the dictionary's keys are the table's entries; a copy of each text
        # interns to the very same object
        keys = {k: k for k in vars(module)}
        names = qmr_probe.BOUND_NAMES
        report({"seen": seen, "interned": all(keys[k] is sys.intern("".join(k)) for k in names)})
    """)
    assert outcome.result == {
        "seen": {
            "readonly": True,
            "head": "78da",
            "type": "memoryview",
            "texts": "".join(TABLE_TEXTS),
        },
        "interned": True,
    }
