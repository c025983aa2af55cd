# The star import of vlsir.spice_pb2, less SimOptions, which this module
# defines again, and less the stub-only global___ aliases.
import subprocess
from collections.abc import Sequence
from dataclasses import dataclass
from enum import Enum
from typing import TypeAlias, TypeVar

import vlsir.spice_pb2 as vsp
from _typeshed import Incomplete, StrPath
from vlsir.spice_pb2 import DESCRIPTOR as DESCRIPTOR
from vlsir.spice_pb2 import AcInput as AcInput
from vlsir.spice_pb2 import AcResult as AcResult
from vlsir.spice_pb2 import Analysis as Analysis
from vlsir.spice_pb2 import AnalysisResult as AnalysisResult
from vlsir.spice_pb2 import ComplexNum as ComplexNum
from vlsir.spice_pb2 import Control as Control
from vlsir.spice_pb2 import CustomAnalysisInput as CustomAnalysisInput
from vlsir.spice_pb2 import CustomAnalysisResult as CustomAnalysisResult
from vlsir.spice_pb2 import DcInput as DcInput
from vlsir.spice_pb2 import DcResult as DcResult
from vlsir.spice_pb2 import Include as Include
from vlsir.spice_pb2 import LibInclude as LibInclude
from vlsir.spice_pb2 import LinearSweep as LinearSweep
from vlsir.spice_pb2 import LogSweep as LogSweep
from vlsir.spice_pb2 import Meas as Meas
from vlsir.spice_pb2 import MonteInput as MonteInput
from vlsir.spice_pb2 import MonteResult as MonteResult
from vlsir.spice_pb2 import NoiseInput as NoiseInput
from vlsir.spice_pb2 import NoiseResult as NoiseResult
from vlsir.spice_pb2 import OpInput as OpInput
from vlsir.spice_pb2 import OpResult as OpResult
from vlsir.spice_pb2 import PointSweep as PointSweep
from vlsir.spice_pb2 import Save as Save
from vlsir.spice_pb2 import Signal as Signal
from vlsir.spice_pb2 import SimInput as SimInput
from vlsir.spice_pb2 import SimResult as SimResult
from vlsir.spice_pb2 import Sweep as Sweep
from vlsir.spice_pb2 import SweepInput as SweepInput
from vlsir.spice_pb2 import SweepResult as SweepResult
from vlsir.spice_pb2 import TranInput as TranInput
from vlsir.spice_pb2 import TranResult as TranResult

from . import sim_data as sd
from .base import Sim

class ResultFormat(Enum):
    """Enumerated Result Formats"""

    SIM_DATA = "sim_data"
    VLSIR_PROTO = "vlsir_proto"

SimResultUnion: TypeAlias = vsp.SimResult | sd.SimResult

class SupportedSimulators(Enum):
    """Enumerated, Internally-Defined Spice-Class Simulators"""

    SPECTRE = "spectre"
    XYCE = "xyce"
    NGSPICE = "ngspice"

def default() -> SupportedSimulators | None:
    """Get the default simulator, for this Python-process and its environment.
    This largely consists of a priority-ordered walk through `SupportedSimulators`,
    returning the first whose `available()` method indicates its availability.
    Returns `None` if no such simulator appears available."""

@dataclass
class SimOptions:
    """Options to `vsp.Sim` which are *not* passed along to the simulator.
    I.e. options which effect the Python-process invoking simulation,
    but not the internals of the simulation itself."""

    # default() when not given: None when no simulator is found, which sim() refuses.
    simulator: SupportedSimulators | None = ...
    fmt: ResultFormat = ...
    # Any path: the run time hands it to pathlib.Path, where the source says os.PathLike.
    rundir: StrPath | None = ...

T = TypeVar("T")
OneOrMore: TypeAlias = T | Sequence[T]

@dataclass
class SimInputAndOptions:
    inp: vsp.SimInput
    opts: SimOptions

def sim(inp: OneOrMore[vsp.SimInput], opts: SimOptions | None = None) -> OneOrMore[SimResultUnion]:
    """
    Concurrently execute one or more `vlir.spice.Sim`.
    Dispatches across `SupportedSimulators` specified in `SimOptions` `opts`.
    Uses the default `Simulator` as detected by the `default` method if no `simulator` is specified.
    """

class SimError(Exception):
    """Exception raised when a simulation fails."""

    rundir: Incomplete
    stdout: Incomplete
    stderr: Incomplete
    def __init__(self, sim: Sim, stdout: bytes, stderr: bytes) -> None: ...

class SimProcessError(SimError):
    """Exception raised when an external simulator process fails."""
    def __init__(self, sim: Sim, e: subprocess.CalledProcessError) -> None: ...
