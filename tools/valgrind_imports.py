"""Runs one successful and one failing import of quillmere.core.qmr_vlsir
under valgrind's memcheck and fails on any memory error.

Usage: python valgrind_imports.py LOG_DIR

PYTHONMALLOC=malloc makes every object a malloc block that memcheck tracks
(pymalloc's arenas would hide reads of freed objects). The interpreter runs
clean under memcheck this way, so nothing is suppressed: any error fails the
run, and those whose stack passes through the module are shown first.
Leaks are not errors here (the interpreter keeps much until exit)."""

from __future__ import annotations

import os
import re
import shutil
import subprocess
import sys
import textwrap
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
MARK = "VALGRIND-CASE-DONE"

CASES = {
    # The real dependencies, through the import statement.
    "successful-import": """
        import quillmere.core.qmr_vlsir as module
        import vlsir.circuit_pb2, vlsirtools
        assert module.Connection is vlsir.circuit_pb2.Connection
        assert module.netlist is vlsirtools.netlist
    """,
    # A missing name, twice (the code object is made, then reused), then a
    # success in the same process once the name is back.
    "failing-import": """
        import importlib, sys, qmr_probe
        circuit, utils, tools = qmr_probe.install_fake_dependencies()
        signal = circuit.Signal
        del circuit.Signal
        codes = []
        for _ in range(2):
            try:
                qmr_probe.load()
            except ImportError as error:
                assert str(error) == "cannot import name Signal", error
                assert qmr_probe.module_entries(error) == [
                    [qmr_probe.SOURCE_FILE, qmr_probe.FUNCTION, 5]]
                tb = error.__traceback__
                while tb.tb_next is not None:
                    tb = tb.tb_next
                codes.append(tb.tb_frame.f_code)
            else:
                raise AssertionError("the import did not fail")
            sys.modules.pop(qmr_probe.MODULE, None)
        assert codes[0] is codes[1]
        circuit.Signal = signal
        module = importlib.import_module(qmr_probe.MODULE)
        assert module.Signal is signal
    """,
}


def error_blocks(log: str) -> list[str]:
    """The log's error reports, one block each."""
    blocks, current = [], []
    for line in log.splitlines():
        text = re.sub(r"^==\d+== ?", "", line)
        if not text:
            if current:
                blocks.append("\n".join(current))
            current = []
        else:
            current.append(text)
    if current:
        blocks.append("\n".join(current))
    kinds = (
        "Invalid ",
        "Conditional jump",
        "Use of uninitialised",
        "Syscall param",
        "Mismatched free",
        "Source and destination overlap",
        "Argument 'size'",
    )
    return [block for block in blocks if block.startswith(kinds)]


def main(argv: list[str]) -> int:
    if len(argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    valgrind = shutil.which("valgrind")
    if valgrind is None:
        print("valgrind not found: install Debian's valgrind", file=sys.stderr)
        return 2
    logs = Path(argv[1]).resolve()
    logs.mkdir(parents=True, exist_ok=True)
    failed = False
    for name, code in CASES.items():
        log = logs / f"{name}.log"
        script = textwrap.dedent(code) + f"\nprint({MARK!r})\n"
        process = subprocess.run(
            [
                valgrind,
                "--tool=memcheck",
                "--error-exitcode=3",
                f"--log-file={log}",
                sys.executable,
                "-c",
                script,
            ],
            cwd=ROOT / "tests",
            env={**os.environ, "PYTHONMALLOC": "malloc"},
            capture_output=True,
            text=True,
        )
        blocks = error_blocks(log.read_text())
        ours = [block for block in blocks if "qmr_vlsir" in block]
        ran = MARK in process.stdout
        summary = re.findall(r"ERROR SUMMARY: .*", log.read_text())
        state = "completed" if ran else "DID NOT COMPLETE"
        print(
            f"{name}: exit {process.returncode}, case {state}, "
            f"{summary[-1] if summary else 'no summary'}; {len(ours)} error(s) in the module"
        )
        for block in ours + [block for block in blocks if block not in ours]:
            print(textwrap.indent(block, "    "))
        if not ran:
            print(textwrap.indent(process.stderr[-3000:], "    "))
        if process.returncode != 0 or not ran or blocks:
            failed = True
    print("valgrind: " + ("FAILED" if failed else f"no memory error (logs in {logs})"))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
