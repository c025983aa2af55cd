"""One measured import in a fresh interpreter, for benchmarks/import_cost.py.

The wall-time workers that pyperf starts call time_import; the callgrind and
strace runs start this file as a script:

    python -P benchmarks/import_worker.py MODE TARGET WHERE TOOL

MODE "warm" imports the module's dependencies first, "cold" nothing. TARGET
is the module to import ("" for the empty run that callgrind subtracts);
WHERE is the folder of the temporary package that import_cost.py prepares.
"""

from __future__ import annotations

import gc
import os
import sys
import time

PACKAGE = "qmr_bench_pkg"  # the temporary package of the twin and the floor
ABSENT = "_qmr_bench_absent"  # looked up to fill a directory's finder cache
MARK_BEGIN = "/qmr-bench-import-begin"
MARK_END = "/qmr-bench-import-end"


def settle(mode: str, where: str) -> None:
    """What every interpreter does before the measured import, whatever the
    target: no variant pays a directory listing or the import of its parents."""
    # numpy, under vlsirtools, would otherwise start a thread per core.
    os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")
    os.environ.setdefault("OMP_NUM_THREADS", "1")
    if mode == "warm":
        for dependency in ("vlsir.circuit_pb2", "vlsir.utils_pb2", "vlsirtools", "zlib"):
            __import__(dependency)
    sys.path.insert(0, where)
    __import__("quillmere.core")
    __import__(PACKAGE)
    for absent in (f"quillmere.core.{ABSENT}", f"{PACKAGE}.{ABSENT}"):
        try:
            __import__(absent)
        except ImportError:
            pass


def warm_loaders() -> None:
    """No collection owed to the preload may land in the measured import, and
    the code of both loaders and of the dynamic linker must be in the caches:
    without that the timings mostly count cache misses, not the module."""
    gc.collect()
    __import__(f"{PACKAGE}.qmr_warm_ext")
    __import__(f"{PACKAGE}.qmr_warm_py")


def time_import(loops: int, mode: str, target: str, where: str) -> float:
    """pyperf's time function. An import happens once per interpreter, so each
    worker gives one value: its warm-up call settles the interpreter and times
    the warm-up imports (the same loaders on empty modules), its second call
    times the import itself."""
    if loops != 1:
        raise SystemExit("one import per interpreter: run with loops=1")
    if PACKAGE not in sys.modules:
        settle(mode, where)
        begin = time.perf_counter()
        warm_loaders()
        return time.perf_counter() - begin
    begin = time.perf_counter()
    __import__(target)
    return time.perf_counter() - begin


def mark(path: str) -> None:
    """A stat() of an absent path, which strace's log shows."""
    try:
        os.stat(path)
    except OSError:
        pass


def main(mode: str, target: str, where: str, tool: str) -> None:
    settle(mode, where)
    if tool == "callgrind":
        sys.path.insert(0, os.path.join(where, "helper"))
        import qmr_cg  # type: ignore[import-not-found]  # built by import_cost.py
    warm_loaders()
    run = __import__ if target else len
    if tool == "callgrind":
        qmr_cg.start()
        qmr_cg.toggle()
        run(target)
        qmr_cg.toggle()
    elif tool == "strace":
        mark(MARK_BEGIN)
        run(target)
        mark(MARK_END)
    # Nothing of the interpreter's teardown belongs to the measurement.
    os._exit(0)


if __name__ == "__main__":
    main(*sys.argv[1:5])
