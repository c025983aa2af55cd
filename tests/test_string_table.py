"""The compressed table of constant texts: its generator and its decoding."""

import sys
import zlib
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tools"))
import gen_string_table

ENTRIES = Path(__file__).resolve().parent.parent / "src/quillmere/core/runtime/string_table.entries"
ZLIB_MESSAGE = (
    "Failed to import 'zlib.decompress' - cannot initialise module strings. "
    "String compression was configured with the C macro 'QMR_COMPRESS_STRINGS=1'."
)
EXPECTED_TEXTS = [
    ".",
    "Connection",
    "ConnectionTarget",
    "Instance",
    "Module",
    "Package",
    "Param",
    "ParamValue",
    "Port",
    "Reference",
    "Signal",
    "__all__",
    "netlist",
    "__test__",
    "vlsir.circuit_pb2",
    "vlsir.utils_pb2",
    "vlsirtools",
]
TOTAL = len("".join(EXPECTED_TEXTS))


def test_the_entries_file_holds_the_table_in_order():
    entries = gen_string_table.parse(ENTRIES.read_text())
    assert [e.text for e in entries] == EXPECTED_TEXTS
    assert gen_string_table.check(entries) == 1


def test_generated_stream_is_one_complete_best_compression_zlib_stream(tmp_path):
    index, data = tmp_path / "index.h", tmp_path / "data.h"
    assert gen_string_table.main(["gen", str(ENTRIES), str(index), str(data)]) == 0
    text = data.read_text()
    stream_part = text.split("compressed_strings[")[1].split("};")[0]
    stream = bytes(int(token, 16) for token in stream_part.split("{")[1].replace(",", " ").split())
    assert stream[:2] == b"\x78\xda"
    decompressor = zlib.decompressobj()
    assert decompressor.decompress(stream) == "".join(EXPECTED_TEXTS).encode()
    assert decompressor.eof and decompressor.unused_data == b""
    assert "string_count" in index.read_text() and "plain_text_count = 1" in index.read_text()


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
        (["plain str_dot .", "name 1bad a"], "is not a C identifier"),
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
    assert not (tmp_path / "d.h").exists()


def test_thirty_one_bytes_is_still_an_entry():
    entries = gen_string_table.parse("plain str_dot .\nname str_long " + "x" * 31 + "\n")
    assert gen_string_table.check(entries) == 1


def test_names_are_interned_and_decoded_from_the_stored_stream(run):
    # A decompress that records its argument shows the stored stream as well.
    outcome = run("""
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
        qmr_probe.install_fake_dependencies()
        module = qmr_probe.load()
        # the dictionary's keys are the table's entries; a copy of each text
        # interns to the very same object
        keys = {k: k for k in vars(module)}
        names = [*qmr_probe.ALL_NAMES, "__all__", "__test__"]
        report({"seen": seen, "interned": all(keys[k] is sys.intern("".join(k)) for k in names)})
    """)
    assert outcome.result == {
        "seen": {
            "readonly": True,
            "head": "78da",
            "type": "memoryview",
            "texts": "".join(EXPECTED_TEXTS),
        },
        "interned": True,
    }


# zlib in sys.modules is anyone's object: each replacement and its outcome.
ZLIB_CASES = [
    ("absent", "sys.modules['zlib'] = None", "ImportError", ZLIB_MESSAGE),
    (
        "no-decompress",
        "sys.modules['zlib'] = types.ModuleType('zlib')",
        "ImportError",
        ZLIB_MESSAGE,
    ),
    (
        "decompress-raises",
        "fake(lambda data: real(b'damaged'))",
        "error",
        "Error -3 while decompressing data: incorrect header check",
    ),
    (
        "not-bytes",
        "fake(lambda data: real(data).decode())",
        "TypeError",
        "zlib.decompress returned str, expected bytes",
    ),
    (
        "too-short",
        "fake(lambda data: real(data)[:-1])",
        "ValueError",
        f"zlib.decompress returned {TOTAL - 1} bytes, expected {TOTAL}",
    ),
    (
        "too-long",
        "fake(lambda data: real(data) + b'x' * 4096)",
        "ValueError",
        f"zlib.decompress returned {TOTAL + 4096} bytes, expected {TOTAL}",
    ),
    (
        "bytearray",
        "fake(lambda data: bytearray(real(data)))",
        "TypeError",
        "zlib.decompress returned bytearray, expected bytes",
    ),
    (
        "invalid-utf8",
        "fake(lambda data: real(data)[:20] + b'\\xff' + real(data)[21:])",
        "UnicodeDecodeError",
        "'utf-8' codec can't decode byte 0xff in position 9: invalid start byte",
    ),
]


@pytest.mark.parametrize(
    "replacement, error, message", [c[1:] for c in ZLIB_CASES], ids=[c[0] for c in ZLIB_CASES]
)
def test_zlib_failures_reach_the_importer_without_a_traceback_entry(
    run, replacement, error, message
):
    outcome = run(f"""
        import sys, types, zlib, qmr_probe
        real = zlib.decompress
        def fake(decompress):
            sys.modules["zlib"] = types.SimpleNamespace(decompress=decompress)
        qmr_probe.install_fake_dependencies()
        {replacement}
        failed = qmr_probe.fail_and_report()
        sys.modules["zlib"] = zlib
        # the table is built before the module registers itself
        failed["registered"] = sys.modules.pop(qmr_probe.MODULE, None) is not None
        retried = qmr_probe.load().Signal is sys.modules["vlsir.circuit_pb2"].Signal
        report({{**failed, "retry": retried}})
    """)
    assert outcome.result == {
        "error": error,
        "message": message,
        "entries": [],
        "bound": [],
        "registered": False,
        "retry": True,
    }
