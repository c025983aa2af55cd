"""Compatibility: the hostile setups as code in strings, for the files that
do not run scenarios yet (test_property_based.py, through
legacy_probe.in_hostile_environment). The outcomes now live in qmr_probe and
the setups in scenarios.environment; this file goes with legacy_probe."""

from __future__ import annotations

from legacy_probe import error
from qmr_probe import TEXT_SIZE, ZLIB_MESSAGE, known_failure

__all__ = ["DECOMPRESS_SETUPS", "DUNDER_IMPORT_REFUSES_BUT_ZLIB", "TEXT_SIZE", "known_failure"]

# Setups run by qmr_probe.in_hostile_environment, with the outcome
# each leads to (None: success).
# zlib in sys.modules is anyone's object: each replacement of it or of its
# decompress, and the outcome.
DECOMPRESS_SETUPS = {
    "zlib-absent": ("sys.modules['zlib'] = None", error("ImportError", ZLIB_MESSAGE)),
    "zlib-without-decompress": (
        "sys.modules['zlib'] = types.ModuleType('zlib')",
        error("ImportError", ZLIB_MESSAGE),
    ),
    "decompress-raises": (
        "def refuse(data): raise ValueError('refused')\nzlib.decompress = refuse",
        error("ValueError", "refused"),
    ),
    "decompress-fails-on-a-damaged-stream": (
        "zlib.decompress = lambda data: real_decompress(b'damaged')",
        error("error", "Error -3 while decompressing data: incorrect header check"),
    ),
    "decompress-returns-str": (
        "zlib.decompress = lambda data: real_decompress(data).decode()",
        error("TypeError", "zlib.decompress returned str, expected bytes"),
    ),
    "decompress-returns-bytearray": (
        "zlib.decompress = lambda data: bytearray(real_decompress(data))",
        error("TypeError", "zlib.decompress returned bytearray, expected bytes"),
    ),
    "decompress-returns-more": (
        "zlib.decompress = lambda data: real_decompress(data) + b'x' * 4096",
        error(
            "ValueError",
            f"zlib.decompress returned {TEXT_SIZE + 4096} bytes, expected {TEXT_SIZE}",
        ),
    ),
    # The walk over the texts reads exactly that many bytes.
    "decompress-returns-less": (
        "zlib.decompress = lambda data: real_decompress(data)[:-1]",
        error(
            "ValueError",
            f"zlib.decompress returned {TEXT_SIZE - 1} bytes, expected {TEXT_SIZE}",
        ),
    ),
    "decompress-returns-invalid-utf8": (
        "zlib.decompress = lambda data: b'\\xff' * len(real_decompress(data))",
        error(
            "UnicodeDecodeError",
            "'utf-8' codec can't decode byte 0xff in position 0: invalid start byte",
        ),
    ),
    "decompress-returns-invalid-utf8-in-a-later-text": (
        "zlib.decompress = lambda data: real_decompress(data)[:20] + b'\\xff'"
        " + real_decompress(data)[21:]",
        error(
            "UnicodeDecodeError",
            "'utf-8' codec can't decode byte 0xff in position 9: invalid start byte",
        ),
    ),
    "decompress-returns-bytes-subclass": (
        "zlib.decompress = lambda data: type('B', (bytes,), {})(real_decompress(data))",
        None,
    ),
    # The stream is lent read-only: a decompress that writes into it fails.
    "decompress-writes-its-input": (
        "def scribble(data): data[0] = 0\nzlib.decompress = scribble",
        error("TypeError", "cannot modify read-only memory"),
    ),
}
# A replaced __import__ that refuses all but zlib (zlib is reached by name
# through the import system; see the hostile table).
DUNDER_IMPORT_REFUSES_BUT_ZLIB = (
    "original = builtins.__import__\n"
    "def refuse(name, *args, **kwargs):\n"
    "    if name != 'zlib': raise RuntimeError('no import')\n"
    "    return original(name, *args, **kwargs)\n"
    "builtins.__import__ = refuse"
)
