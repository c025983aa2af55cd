"""What importing quillmere.core.qmr_vlsir costs, next to two references.

  (a) quillmere.core.qmr_vlsir, as installed in this interpreter's environment;
  (b) its pure-Python twin: the same names bound by import statements, in a
      byte-compiled module that this script writes into a temporary package
      from the module's statement list (benchmarks/twin.py);
  (c) the floor: an empty multi-phase C extension (one Py_mod_exec slot that
      does nothing), built here with the interpreter's own recipe (sysconfig's
      LDSHARED, CFLAGS and CCSHARED), i.e. as setuptools would build it.

The temporary package lies beside the module when its folder is writable (see
references_folder).

Wall times come from pyperf: every value is one import in a fresh
interpreter (pyperf's worker processes, one value each, after a warm-up call
that settles the interpreter), summarised by pyperf's statistics. In the warm
runs the module's dependencies (vlsir.circuit_pb2, vlsir.utils_pb2,
vlsirtools, zlib) are imported first, so only the module's own cost is timed;
the cold runs import nothing beforehand. What every interpreter does before
the measured import, whatever the target, is benchmarks/import_worker.py's
settle and warm_loaders. On a shared machine these times are figures, not
targets.

Instruction counts come from callgrind, with instrumentation off until a helper
extension (built here from valgrind's callgrind.h) switches it on right before
the import, and collection toggled around the import alone; the count of an
empty run (a no-op call in place of the import) is subtracted. With
PYTHONHASHSEED fixed these counts repeat exactly within a run (from one run to
the next they moved by about 0.1% here), unlike the difference of two
whole-process counts, whose preload (pandas, under vlsirtools) varies by far
more than the module costs. The module's share, (a) above (c), is split into
the parts a change can move: dlopen (mapping, relocation and the binding of
every imported symbol, which the interpreter's RTLD_NOW makes happen at each
load), the create step beyond dlopen and the exec step, beside the count of
symbols the library imports. System calls are the ones strace logs between two
marker stat() calls around the import.

The targets it prints are the ones it holds: it exits with status 1 when one
is not met.

pyperf runs quiet: its stability warnings, which a single import always
trips (a value under a millisecond), are left out; the tables show each
benchmark's spread.

Usage: python benchmarks/import_cost.py [--no-callgrind] [--no-strace] [--no-timing]
                                        [pyperf's options: -p N, --fast, -o FILE, ...]
"""

from __future__ import annotations

import argparse
import os
import py_compile
import re
import shlex
import shutil
import subprocess
import sys
import sysconfig
import tempfile
import time
from collections import Counter
from pathlib import Path

import pyperf
from import_worker import MARK_BEGIN, MARK_END, PACKAGE, time_import
from twin import twin_source

MODULE = "quillmere.core.qmr_vlsir"
WORKER = Path(__file__).with_name("import_worker.py")

FLOOR_SOURCE = r"""
#define PY_SSIZE_T_CLEAN
#include <Python.h>

static int floor_exec(PyObject *module) { (void)module; return 0; }

static PyModuleDef_Slot floor_slots[] = {{Py_mod_exec, (void *)floor_exec}, {0, NULL}};

static PyModuleDef floor_definition = {
    PyModuleDef_HEAD_INIT, "qmr_floor", NULL, 0, NULL, floor_slots, NULL, NULL, NULL,
};

PyMODINIT_FUNC PyInit_qmr_floor(void) { return PyModuleDef_Init(&floor_definition); }
"""

# Client requests are a few marker instructions: no-ops outside valgrind.
CALLGRIND_HELPER_SOURCE = r"""
#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <valgrind/callgrind.h>

static PyObject *start(PyObject *self, PyObject *unused)
{ (void)self; (void)unused; CALLGRIND_START_INSTRUMENTATION; Py_RETURN_NONE; }

static PyObject *toggle(PyObject *self, PyObject *unused)
{ (void)self; (void)unused; CALLGRIND_TOGGLE_COLLECT; Py_RETURN_NONE; }

static PyMethodDef methods[] = {
    {"start", start, METH_NOARGS, NULL},
    {"toggle", toggle, METH_NOARGS, NULL},
    {NULL, NULL, 0, NULL},
};

static PyModuleDef definition = {PyModuleDef_HEAD_INIT, "qmr_cg", NULL, 0, methods};

PyMODINIT_FUNC PyInit_qmr_cg(void) { return PyModule_Create(&definition); }
"""


def worker_env() -> dict[str, str]:
    # No inherited PYTHON* setting (a pycache prefix, -X importtime, ...) may
    # change what an import does; a fixed hash seed makes runs alike.
    env = {k: v for k, v in os.environ.items() if not k.startswith("PYTHON")}
    env["PYTHONHASHSEED"] = "0"
    # numpy, under vlsirtools, would otherwise start a thread per core.
    env.setdefault("OPENBLAS_NUM_THREADS", "1")
    env.setdefault("OMP_NUM_THREADS", "1")
    return env


def worker_command(mode: str, target: str, where: Path, tool: str) -> list[str]:
    return [sys.executable, "-P", str(WORKER), mode, target, str(where), tool]


def compile_extension(source: str, name: str, directory: Path) -> tuple[Path, str]:
    """Builds an extension with the interpreter's own build recipe."""
    directory.mkdir(parents=True, exist_ok=True)
    c_file = directory / f"{name}.c"
    c_file.write_text(source, encoding="utf-8")
    output = directory / (name + sysconfig.get_config_var("EXT_SUFFIX"))
    var = sysconfig.get_config_var
    command = [
        *shlex.split(var("LDSHARED")),
        *shlex.split(var("CFLAGS")),
        *shlex.split(var("CCSHARED")),
        "-I" + sysconfig.get_paths()["include"],
        str(c_file),
        "-o",
        str(output),
    ]
    subprocess.run(command, check=True)
    return output, " ".join(command[:-3])


def prepare(where: Path, with_callgrind: bool) -> dict[str, object]:
    package = where / PACKAGE
    package.mkdir()
    (package / "__init__.py").write_text("", encoding="utf-8")
    twin = package / "qmr_twin.py"
    twin.write_text(twin_source(), encoding="utf-8")
    warm_py = package / "qmr_warm_py.py"
    warm_py.write_text('"""Imported before the measured import."""\n', encoding="utf-8")
    for path in (package / "__init__.py", twin, warm_py):
        py_compile.compile(str(path), doraise=True)
    floor, floor_command = compile_extension(FLOOR_SOURCE, "qmr_floor", where / "floor-src")
    shutil.move(floor, package / floor.name)
    warm_ext, _ = compile_extension(
        FLOOR_SOURCE.replace("qmr_floor", "qmr_warm_ext"), "qmr_warm_ext", where / "warm-src"
    )
    shutil.move(warm_ext, package / warm_ext.name)
    helper = None
    if with_callgrind:
        try:
            helper, _ = compile_extension(CALLGRIND_HELPER_SOURCE, "qmr_cg", where / "helper")
        except subprocess.CalledProcessError:
            print("could not build the callgrind helper (valgrind/callgrind.h missing?)")
    return {"floor_command": floor_command, "floor": package / floor.name, "helper": helper}


TARGETS = {
    "a": MODULE,
    "b": f"{PACKAGE}.qmr_twin",
    "c": f"{PACKAGE}.qmr_floor",
}
LABELS = {
    "a": "qmr_vlsir (installed)",
    "b": "pure-Python twin (.pyc)",
    "c": "empty C extension (floor)",
}


def time_imports(runner: pyperf.Runner, mode: str, keys: str, where: str):
    """Per key, pyperf's benchmark of the import (None in a worker)."""
    return {
        key: runner.bench_time_func(f"{mode} {key}", time_import, mode, TARGETS[key], where)
        for key in keys
    }


def show_timings(
    title: str, benchmarks: dict[str, pyperf.Benchmark], unit: str
) -> dict[str, float]:
    scale = {"us": 1e6, "ms": 1e3}[unit]
    print(f"\n{title}")
    print(f"  {'':28} {'median':>10} {'IQR':>21} {'min':>9} {'max':>9}  ({unit})")
    medians = {}
    for key, bench in benchmarks.items():
        values = bench.get_values()
        medians[key] = bench.median()
        q1, q3 = bench.percentile(25) * scale, bench.percentile(75) * scale
        print(
            f"  ({key}) {LABELS[key]:24} {medians[key] * scale:10.1f} "
            f"{q1:10.1f}-{q3:<10.1f} {min(values) * scale:9.1f} {max(values) * scale:9.1f}"
        )
    return medians


def show_ratios(medians: dict[str, float], pairs) -> None:
    ratios = ", ".join(
        f"{top}/{bottom} {medians[top] / medians[bottom]:.3f}" for top, bottom in pairs
    )
    print(f"  ratios of the medians: {ratios} (figures: wall time varies with the machine's load)")


def parse_callgrind(path: Path):
    """The total (Ir) of a profile, the self cost per (object, function) and
    the inclusive cost per function name (self plus the calls it makes to
    other functions; enough for the non-recursive phases shown)."""
    names: dict[tuple[str, str], str] = {}
    costs: Counter = Counter()
    called: Counter = Counter()
    obj = fn = callee = ""
    in_call = False
    total = 0
    name_line = re.compile(r"^(ob|fn|cob|cfn|fl|fi|fe|cfi|cfl)=(?:\((\d+)\))?\s*(.*)$")
    for raw in path.read_text(encoding="utf-8", errors="replace").splitlines():
        match = name_line.match(raw)
        if match:
            kind, ident, name = match.groups()
            table = "ob" if kind in ("ob", "cob") else "fn" if kind in ("fn", "cfn") else "fl"
            if ident is not None:
                if name:
                    names[(table, ident)] = name
                name = names.get((table, ident), ident)
            if kind == "ob":
                obj = name
            elif kind == "fn":
                fn = name
            elif kind == "cfn":
                callee = name
            continue
        if raw.startswith("calls="):
            in_call = True  # the next cost line is the call's inclusive cost
            continue
        if raw.startswith("summary:") or raw.startswith("totals:"):
            total = int(raw.split()[1])
            continue
        if raw and (raw[0].isdigit() or raw[0] in "+-*"):
            fields = raw.split()
            cost = int(fields[1]) if len(fields) > 1 else 0
            if in_call:
                in_call = False
                if callee != fn:
                    called[fn] += cost
            else:
                costs[(obj, fn)] += cost
    inclusive: Counter = Counter(called)
    for (_, function), cost in costs.items():
        inclusive[function] += cost
    return total, costs, inclusive


# Where an extension's import goes, as inclusive costs of the functions that
# run each phase (CPython 3.12 and glibc names).
PHASES = [
    ("os.stat (finder and loader)", "os_stat"),
    ("_imp.create_dynamic: load, create the module", "_imp_create_dynamic"),
    ("  of which dlopen: map, relocate, bind", "_dl_open"),
    ("    of which relocation and symbol lookups", "_dl_relocate_object"),
    ("module execution (Py_mod_exec)", "PyModule_ExecDef"),
    ("  of which zlib.decompress", "zlib_decompress"),
    ("io.open_code (reading the .pyc)", "_io_open_code"),
    ("marshal.loads (the .pyc's code)", "marshal_loads"),
    ("module body (exec of that code)", "builtin_exec"),
]


# The module's own share of an import, as the parts that a change can move:
# what the dynamic linker does (the interpreter opens an extension with
# RTLD_NOW, so every imported symbol is looked up and bound at load), what the
# create step adds beyond that, and the exec step.
PARTS = [
    ("dlopen (map, relocate, bind)", lambda phase: phase["_dl_open"]),
    (
        "create beyond dlopen",
        lambda phase: phase["_imp_create_dynamic"] - phase["_dl_open"],
    ),
    ("exec (Py_mod_exec)", lambda phase: phase["PyModule_ExecDef"]),
]


def show_parts(profiles, counts: dict[str, int], symbols: dict[str, int]) -> None:
    """(a) above the floor (c), part by part; the rest of the import (the
    finder, importlib's own steps) is what the parts leave of the total."""
    print("\n  The module above the floor, part by part (Ir)")
    print(f"    {'part':44} {'(a)':>9} {'(c)':>9} {'above':>9}")
    rows = []
    for label, part in PARTS:
        rows.append((label, *(part(profiles[(k, 1)][2]) for k in "ac")))
    rows.append(
        (
            "the rest of the import",
            counts["a"] - sum(row[1] for row in rows),
            counts["c"] - sum(row[2] for row in rows),
        )
    )
    rows.append(("total", counts["a"], counts["c"]))
    for label, a, c in rows:
        print(f"    {label:44} {a:9,} {c:9,} {a - c:+9,}")
    a, c = symbols["a"], symbols["c"]
    print(f"    {'imported symbols (undefined, nm -D)':44} {a:9} {c:9} {a - c:+9}")


def run_callgrind(
    where: Path, helper: Path | None, symbols: dict[str, int]
) -> dict[str, int] | None:
    """The instructions of each import, or None when callgrind cannot run."""
    print("\nInstructions executed by the import (callgrind, Ir; empty run subtracted)")
    if shutil.which("valgrind") is None or helper is None:
        print(
            "  skipped: valgrind (with its callgrind.h) is not installed (apt-get install valgrind)"
        )
        return None
    env = worker_env()
    keys = ["empty", "a", "b", "c"]
    targets = {"empty": "", **TARGETS}
    processes = {}
    for repeat in (1, 2):  # twice, to show that the counts repeat
        for key in keys:
            out = where / f"callgrind.{key}.{repeat}.out"
            command = [
                "valgrind",
                "--tool=callgrind",
                "--instr-atstart=no",
                "--collect-atstart=no",
                f"--callgrind-out-file={out}",
                *worker_command("warm", targets[key], where, "callgrind"),
            ]
            processes[(key, repeat)] = (
                subprocess.Popen(
                    command,
                    stdout=subprocess.DEVNULL,
                    stderr=subprocess.PIPE,
                    text=True,
                    env=env,
                    cwd=where,
                ),
                out,
            )
    profiles = {}
    for (key, repeat), (process, out) in processes.items():
        _, err = process.communicate()
        if process.returncode != 0 or not out.exists():
            print(f"  callgrind failed for {key}:\n{err[-2000:]}")
            return None
        profiles[(key, repeat)] = parse_callgrind(out)
    counts = {}
    for key in keys[1:]:
        runs = [profiles[(key, r)][0] - profiles[("empty", r)][0] for r in (1, 2)]
        counts[key] = runs[0]
        same = "repeats exactly" if runs[0] == runs[1] else f"second run {runs[1]:,}"
        print(f"  ({key}) {LABELS[key]:24} {runs[0]:>10,}  ({same})")
    print(f"  (the empty run itself: {profiles[('empty', 1)][0]:,})")
    print(f"  ratios: a/b {counts['a'] / counts['b']:.3f}, a/c {counts['a'] / counts['c']:.3f}")

    print("\n  Where the instructions go, by object (self cost, Ir)")
    by_object = {}
    for key in keys[1:]:
        per_object: Counter = Counter()
        for (obj, _), cost in profiles[(key, 1)][1].items():
            per_object[Path(obj).name or "?"] += cost
        by_object[key] = per_object
    objects = sorted(
        {o for c in by_object.values() for o in c},
        key=lambda o: -max(c[o] for c in by_object.values()),
    )
    print(f"    {'object':44} {'(a)':>9} {'(b)':>9} {'(c)':>9}")
    for obj in objects:
        row = [by_object[k][obj] for k in keys[1:]]
        if max(row) >= 200:
            print(f"    {obj[:44]:44} " + " ".join(f"{v:9,}" for v in row))

    print("\n  By phase (inclusive cost, Ir)")
    print(f"    {'phase':44} {'(a)':>9} {'(b)':>9} {'(c)':>9}")
    for label, function in PHASES:
        row = [profiles[(k, 1)][2].get(function, 0) for k in keys[1:]]
        print(f"    {label:44} " + " ".join(f"{v:9,}" for v in row))

    show_parts(profiles, counts, symbols)

    print("\n  The costliest functions in (a), self cost (Ir)")
    for (obj, fn), cost in profiles[("a", 1)][1].most_common(8):
        print(f"    {cost:8,}  {fn[:60]}  [{Path(obj).name}]")
    return counts


def run_strace(where: Path) -> None:
    print("\nSystem calls made by the import (strace, main thread)")
    if shutil.which("strace") is None:
        print("  skipped: strace is not installed (apt-get install strace)")
        return
    env = worker_env()
    calls = {}
    for key in TARGETS:
        log = where / f"strace.{key}.log"
        command = worker_command("warm", TARGETS[key], where, "strace")
        subprocess.run(
            ["strace", "-qq", "-o", str(log), *command],
            check=True,
            env=env,
            cwd=where,
            stdout=subprocess.DEVNULL,
        )
        inside = False
        names: Counter = Counter()
        for line in log.read_text(encoding="utf-8", errors="replace").splitlines():
            if MARK_BEGIN in line:
                inside = True
                continue
            if MARK_END in line:
                break
            if inside:
                match = re.match(r"(\w+)\(", line)
                if match:
                    names[match.group(1)] += 1
        calls[key] = names
    every = sorted({n for c in calls.values() for n in c})
    print(f"    {'call':16} {'(a)':>5} {'(b)':>5} {'(c)':>5}")
    for name in every:
        print(f"    {name:16} " + " ".join(f"{calls[k][name]:5}" for k in TARGETS))
    print(f"    {'total':16} " + " ".join(f"{sum(calls[k].values()):5}" for k in TARGETS))


def imported_symbols(path: Path) -> list[str]:
    """The library's undefined dynamic symbols: each is looked up at every
    load, whether the code that uses it runs or not."""
    listed = subprocess.run(
        ["nm", "-D", "--undefined-only", str(path)], check=True, capture_output=True, text=True
    ).stdout
    return [line.split()[-1] for line in listed.splitlines() if line.strip()]


def describe_library(path: Path, where: Path, label: str) -> dict[str, object]:
    stripped = where / (path.name + ".stripped")
    subprocess.run(["strip", "-o", str(stripped), str(path)], check=True)
    size = stripped.stat().st_size
    exported = subprocess.run(
        ["nm", "-D", "--defined-only", str(path)], check=True, capture_output=True, text=True
    ).stdout.split("\n")
    exported = [line.split()[-1] for line in exported if line.strip()]
    dynamic = subprocess.run(
        ["readelf", "-dW", str(path)], check=True, capture_output=True, text=True
    ).stdout
    needed = re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", dynamic)
    headers = subprocess.run(
        ["readelf", "-lW", str(path)], check=True, capture_output=True, text=True
    ).stdout
    loads = len(re.findall(r"^\s+LOAD\s", headers, re.M))
    relro = "yes" if "GNU_RELRO" in headers else "no"
    relocations = subprocess.run(
        ["readelf", "-rW", str(path)], check=True, capture_output=True, text=True
    ).stdout
    reloc_count = sum(int(n) for n in re.findall(r"contains (\d+) entr", relocations))
    print(f"  {label}")
    print(f"    stripped size      {size:,} bytes ({size / 1024:.1f} KiB)")
    print(f"    exported symbols   {len(exported)}: {', '.join(exported)}")
    print(f"    NEEDED             {', '.join(needed) or '(none)'}")
    print(
        f"    LOAD segments      {loads}, RELRO {relro}, dynamic relocations {reloc_count}, "
        f"undefined symbols {len(imported_symbols(path))}"
    )
    return {"size": size, "exported": exported, "needed": needed}


def references_folder(beside: Path) -> tempfile.TemporaryDirectory:
    """A temporary folder for the twin and the floor, beside the module when
    that folder is writable. dlopen compares the path of the object it opens
    with the name of every object already loaded (numpy's and pandas's
    extensions among them, under vlsirtools): a floor in the system's temporary
    folder, whose path parts with theirs at once, would cost thousands of
    instructions less than the module for where it lies alone."""
    try:
        return tempfile.TemporaryDirectory(prefix="qmr-bench-", dir=beside)
    except OSError:
        return tempfile.TemporaryDirectory(prefix="qmr-bench-")


def pass_options(command: list[str], options: argparse.Namespace) -> None:
    """What pyperf's workers need of this process's options."""
    command.extend(["--where", options.where])


def main() -> int:
    # One value per worker process: an import happens once per interpreter.
    runner = pyperf.Runner(
        processes=30, values=1, warmups=1, loops=1, add_cmdline_args=pass_options
    )
    runner.argparser.description = __doc__.split("\n\n")[0]
    runner.argparser.add_argument("--no-callgrind", action="store_true")
    runner.argparser.add_argument("--no-strace", action="store_true")
    runner.argparser.add_argument(
        "--no-timing", action="store_true", help="skip the wall times (pyperf)"
    )
    runner.argparser.add_argument("--where", default="", help=argparse.SUPPRESS)
    # pyperf's stability verdict would flag every benchmark here: each value is
    # one import, far below the millisecond pyperf asks of a raw value. The
    # tables below print the spread (IQR, min, max) instead.
    runner.argparser.set_defaults(quiet=True)
    options = runner.parse_args()
    if options.worker:
        time_imports(runner, "warm", "abc", options.where)
        time_imports(runner, "cold", "ab", options.where)
        return 0

    import quillmere.core  # the package only: the module stays for the workers

    module_file = Path(quillmere.core.__file__).parent / (
        "qmr_vlsir" + sysconfig.get_config_var("EXT_SUFFIX")
    )
    if not module_file.is_file():
        print(f"{MODULE} is not installed in {sys.prefix}", file=sys.stderr)
        return 1
    started = time.monotonic()
    cpu = "?"
    with open("/proc/cpuinfo", encoding="utf-8") as info:
        for line in info:
            if line.startswith("model name"):
                cpu = line.split(":", 1)[1].strip()
                break
    print(f"Python {sys.version.split()[0]} at {sys.executable}")
    print(f"machine: {os.cpu_count()} CPUs (nproc {len(os.sched_getaffinity(0))}), {cpu}")
    print(f"module:  {module_file}")

    with references_folder(module_file.parent) as temp:
        where = Path(temp)
        print(f"references (twin, floor) in: {where}")
        with_callgrind = not options.no_callgrind and shutil.which("valgrind") is not None
        built = prepare(where, with_callgrind)
        print(f"floor:   built with: {built['floor_command']}")
        options.where = str(where)

        if not options.no_timing:
            warm = time_imports(runner, "warm", "abc", options.where)
            cold = time_imports(runner, "cold", "ab", options.where)
            processes = f"{options.processes} fresh interpreters each"
            title = f"Warm import, dependencies preloaded ({processes})"
            show_ratios(show_timings(title, warm, "us"), [("a", "b"), ("a", "c")])
            title = f"Cold import, nothing preloaded ({processes})"
            show_ratios(show_timings(title, cold, "ms"), [("a", "b")])

        instructions = None
        if not options.no_callgrind:
            symbols = {
                "a": len(imported_symbols(module_file)),
                "c": len(imported_symbols(built["floor"])),
            }
            instructions = run_callgrind(where, built["helper"], symbols)
        if not options.no_strace:
            run_strace(where)

        print("\nShared objects")
        library = describe_library(module_file, where, f"(a) {module_file.name}")
        describe_library(built["floor"], where, f"(c) {built['floor'].name}")

    print("\nTargets")
    checks = [
        ("stripped .so <= 24 KiB", library["size"] <= 24 * 1024, f"{library['size']:,} bytes"),
        ("one exported symbol", len(library["exported"]) == 1, str(len(library["exported"]))),
        (
            "no NEEDED but the C library",
            all(re.fullmatch(r"libc\.so\.\d+", n) for n in library["needed"]),
            ", ".join(library["needed"]) or "none",
        ),
    ]
    # Deterministic, unlike the wall times: with the hash seed fixed the counts
    # repeat exactly from run to run.
    if instructions is not None:
        ratio = instructions["a"] / instructions["b"]
        checks.append(("instructions a/b <= 1.00 (callgrind)", ratio <= 1.00, f"{ratio:.3f}"))
    for name, held, value in checks:
        print(f"  {'met    ' if held else 'NOT met'}  {name:36} {value}")
    if instructions is None:
        print(f"  {'skipped':7}  {'instructions a/b <= 1.00 (callgrind)':36} not measured")
    print(f"\n(ran for {time.monotonic() - started:.0f} s)")
    if not all(held for _, held, _ in checks):
        print("import_cost: a target is not met", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
