"""References and memory over many attempts: what each kind of attempt may
keep, and what it must not."""

from __future__ import annotations

import gc
import os
import sys
import tracemalloc
import types
import zlib
from collections.abc import Callable
from dataclasses import dataclass

from qmr_probe import CIRCUIT, MODULE, NAMES_OF, TOOLS, cannot_import, module_frames

from scenarios.environment import Environment
from scenarios.loading import LoggingSpec, execute, load, read_start, spec_for
from scenarios.observing import execute_observed, wrong_names
from scenarios.standins import RaisingFinder, fakes
from scenarios.states import TAKEN_SIGNAL, Breakage, DependencyState
from scenarios.surroundings import Surroundings

ROUNDS = (1, 10, 100)


@dataclass(frozen=True)
class Counts:
    """The reference count of each watched object after each batch of
    rounds, less its count before the first."""

    counts: dict[str, list[int]]


def refcounts_over_rounds(
    watched: dict[str, object], step: Callable[[], None], rounds: tuple[int, ...] = ROUNDS
) -> dict[str, list[int]]:
    """The reference count of each watched object after each batch of rounds
    of step(), less its count before the first."""
    gc.collect()
    base = {name: sys.getrefcount(value) for name, value in watched.items()}
    counts: dict[str, list[int]] = {name: [] for name in watched}
    for count in rounds:
        for _ in range(count):
            step()
        gc.collect()
        for name, value in watched.items():
            counts[name].append(sys.getrefcount(value) - base[name])
    return counts


def resident_bytes() -> int:
    # Read without the io stack: its first use alone touches ~190 KiB.
    descriptor = os.open("/proc/self/statm", os.O_RDONLY)
    try:
        fields = os.read(descriptor, 200).split()
    finally:
        os.close(descriptor)
    return int(fields[1]) * os.sysconf("SC_PAGE_SIZE")


@dataclass(frozen=True)
class FailedImports:
    """count failed imports after warmup ones, measured by tracemalloc's
    traced memory or by the resident size."""

    count: int
    warmup: int
    traced: bool


@dataclass(frozen=True)
class Growth:
    """The memory's growth over the failed imports, from what it was before,
    and how often each kind of failure came."""

    growth: int
    before: int
    kinds: dict[str, int]


def failed_imports(case: FailedImports) -> Growth:
    """Alternates a dependency that is missing (vlsirtools) and a name that is
    missing (the last of the first statement); each attempt starts afresh
    with a new module object. Reports the growth and the kinds of failure."""
    dependencies = fakes()
    circuit, tools = dependencies[CIRCUIT.module], dependencies[TOOLS.module]
    missing = CIRCUIT.names[-1]
    value = vars(circuit)[missing]
    spec = spec_for()
    kinds: dict[str, int] = {}

    def one_round(index: int) -> None:
        if index % 2:
            sys.modules[TOOLS.module] = None  # type: ignore[assignment]
            vars(circuit)[missing] = value
        else:
            sys.modules[TOOLS.module] = tools
            del vars(circuit)[missing]
        outcome = execute_observed(spec, dependencies)
        if outcome.error is not None:
            kind = f"{outcome.error}: {outcome.message} @ {outcome.entries}"
            kinds[kind] = kinds.get(kind, 0) + 1

    if case.traced:
        tracemalloc.start()
    for index in range(case.warmup):
        one_round(index)
    kinds.clear()

    def measure() -> int:
        # A full collection empties the free lists and may hand arenas back,
        # which the next rounds take again: only the traced figure, which
        # counts live blocks alone, is taken after one. The type lookup cache
        # holds on to the attribute names last looked up in each of its 4096
        # slots; when blocks are not reused at once (PYTHONMALLOC=malloc, as
        # under the sanitizers), the texts made for each lookup by name fill
        # new slots, so the cache is emptied first too.
        if case.traced:
            sys._clear_type_cache()
            gc.collect()
            return tracemalloc.get_traced_memory()[0]
        return resident_bytes()

    before = measure()
    for index in range(case.count):
        one_round(index)
    growth = measure() - before
    return Growth(growth, before, kinds)


@dataclass(frozen=True)
class SuccessReferences:
    wrong: list[str]
    # What the first and the second load added to each bound object's count.
    first: list[int]
    second: list[int]
    # The counts of the module's own __all__ and __test__.
    own: dict[str, int]
    # The second load handed back the same module.
    same: bool


def success_references() -> SuccessReferences:
    """What a success and a second load add to the counts of the bound
    objects, and the counts of the module's own."""
    dependencies = fakes()
    values = [vars(dependencies[d])[n] for d, names in NAMES_OF.items() for n in names]
    before = [sys.getrefcount(v) for v in values]
    module = load()
    first = [sys.getrefcount(v) for v in values]
    again = load()  # the same module back, nothing bound again
    second = [sys.getrefcount(v) for v in values]
    # made by the module: held by its dictionary alone (and the argument)
    own = {n: sys.getrefcount(vars(module)[n]) for n in ("__all__", "__test__")}
    return SuccessReferences(
        wrong=wrong_names(module, dependencies),
        first=[a - b for a, b in zip(first, before, strict=True)],
        second=[a - b for a, b in zip(second, before, strict=True)],
        own=own,
        same=again is module,
    )


@dataclass(frozen=True)
class FailureReferences:
    counts: dict[str, list[int]]
    # What the first failure added to Connection's count (the namespace the
    # state keeps), and the line's code object is the same every time.
    first: int
    same_code: bool


def failure_references() -> FailureReferences:
    """Signal is missing: the first statement binds Connection..Port, then
    fails. The module's state keeps the namespace of the latest failed
    attempt alone, and one code object for the line, shared by all attempts;
    the imported module is released each time."""
    environment = Environment(breakages=(TAKEN_SIGNAL,))
    with environment.applied() as surroundings:
        return _failure_references(surroundings.spec, surroundings.dependencies)


def _failure_references(spec, dependencies) -> FailureReferences:
    circuit = dependencies[CIRCUIT.module]

    def code_of_failure() -> types.CodeType:
        _, error = execute(spec)
        sys.modules.pop(MODULE, None)
        assert error is not None
        ((frame, _),) = module_frames(error)
        return frame.f_code

    def fail() -> None:
        outcome = execute_observed(spec, dependencies)
        assert outcome.message == cannot_import("Signal"), outcome

    connection = vars(circuit)["Connection"]
    # the first failure binds Connection into the namespace the state keeps
    bound_before = sys.getrefcount(connection)
    code = code_of_failure()
    counts = refcounts_over_rounds({"code": code, "bound": connection, "imported": circuit}, fail)
    return FailureReferences(
        counts, sys.getrefcount(connection) - bound_before, code_of_failure() is code
    )


# Each: the surroundings, and a setup in them that returns the watched
# objects (made afresh: neither interned nor immortal) and one round; no count
# may move, however many rounds run.
Steady = tuple[dict[str, object], Callable[[], None]]


def spec_name_over_creations(surroundings: Surroundings) -> Steady:
    import _imp

    spec = spec_for()
    spec.name = "".join(MODULE)

    def step() -> None:
        _imp.create_dynamic(spec)

    return {"name": spec.name}, step


def spec_name_over_failing_copies(surroundings: Surroundings) -> Steady:
    import _imp

    name = "".join(MODULE)
    start = read_start()

    def step() -> None:
        spec = LoggingSpec({"name": name, "loader": RuntimeError("refused")}, start)
        try:
            _imp.create_dynamic(spec)
        except RuntimeError:
            return
        raise AssertionError("the creation succeeded")

    return {"name": name}, step


def dependency_raising_in_python(surroundings: Surroundings) -> Steady:
    # The statement's exception carries a traceback when it comes from
    # Python code: the full import of a dependency that raises.
    def step() -> None:
        assert execute_observed(spec_for(), surroundings.dependencies).error == "RuntimeError"

    return {"raising-code": RaisingFinder.fill}, step


def recorded_module_over_creations(surroundings: Surroundings) -> Steady:
    import _imp

    spec = spec_for()
    module = load()

    def step() -> None:
        assert _imp.create_dynamic(spec) is module

    return {"module": module}, step


def refused_decompress_result(refused: object, error: str) -> Callable[[Surroundings], Steady]:
    def setup(surroundings: Surroundings) -> Steady:
        def decompress(data: object) -> object:
            return refused

        surroundings.set(zlib, "decompress", decompress)

        def step() -> None:
            assert execute_observed(spec_for(), surroundings.dependencies).error == error

        return {"refused": refused}, step

    return setup


INTACT = Environment()
STEADY: dict[str, tuple[Environment, Callable[[Surroundings], Steady]]] = {
    "spec-name-over-creations": (INTACT, spec_name_over_creations),
    "spec-name-over-failing-copies": (INTACT, spec_name_over_failing_copies),
    "traceback-of-a-dependency-raising-in-python": (
        Environment(breakages=(Breakage(CIRCUIT.module, DependencyState.RAISES_ON_IMPORT),)),
        dependency_raising_in_python,
    ),
    "recorded-module-over-creations": (INTACT, recorded_module_over_creations),
    "refused-decompress-result-of-another-type": (
        INTACT,
        refused_decompress_result("".join(["not ", "bytes"]), "TypeError"),
    ),
    "refused-decompress-result-of-another-length": (
        INTACT,
        refused_decompress_result(bytes([0x61]) * 3, "ValueError"),
    ),
}


def steady_counts(name: str) -> Counts:
    environment, setup = STEADY[name]
    with environment.applied() as surroundings:
        watched, step = setup(surroundings)
        return Counts(refcounts_over_rounds(watched, step))
