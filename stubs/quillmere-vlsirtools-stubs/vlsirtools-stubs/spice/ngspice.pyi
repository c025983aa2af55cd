from collections.abc import Mapping
from concurrent.futures import ProcessPoolExecutor as ProcessPoolExecutor
from dataclasses import dataclass
from enum import Enum
from typing import IO

import numpy as np
import vlsir.spice_pb2 as vsp

from ..netlist import netlist as netlist
from ..netlist.spice import NgspiceNetlister as NgspiceNetlister
from .base import Sim as Sim
from .sim_data import AcResult as AcResult
from .sim_data import DcResult as DcResult
from .sim_data import NoiseResult as NoiseResult
from .sim_data import OpResult as OpResult
from .sim_data import SimResult as SimResult
from .sim_data import TranResult as TranResult
from .spice import SupportedSimulators as SupportedSimulators
from .spice import sim as sim

NGSPICE_EXECUTABLE: str

def available() -> bool: ...

class NGSpiceSim(Sim):
    """
    State and execution logic for a NGSpice-call to `vsp.Sim`.
    """
    @staticmethod
    def available() -> bool:
        """Boolean indication of whether the current running environment includes the simulator executable."""
    @classmethod
    def enum(cls) -> SupportedSimulators: ...
    def run(self) -> SimResult:
        """Run the specified `SimInput` in directory `self.rundir`, returning its results."""
    def write_netlist(self) -> None:
        """# Write our netlist to file"""
    def parse_results(self) -> SimResult:
        """# Parse output data"""
    def parse_ac(self, an: vsp.AcInput, nutbin: NutBinAnalysis) -> AcResult: ...
    def parse_dc(self, an: vsp.DcInput, nutbin: NutBinAnalysis) -> DcResult: ...
    def parse_op(self, an: vsp.OpInput, nutbin: NutBinAnalysis) -> OpResult: ...
    def parse_tran(self, an: vsp.TranInput, nutbin: NutBinAnalysis) -> TranResult:
        """Extract the results for Analysis `an` from `data`."""
    def parse_noise(
        self, an: vsp.NoiseInput, nutbin: Mapping[str, NutBinAnalysis]
    ) -> NoiseResult: ...
    def get_measurements(self, filepat: str) -> dict[str, float]:
        """Get the measurements at files matching (glob) `filepat`.
        Returns only a single files-worth of measurements, and issues a warning if more than one such file exists.
        Returns an empty dictionary if no matching files are found."""
    def run_sim_process(self) -> None:
        """Run a NGSpice sub-process, executing the simulation"""

class FromStr:
    """Mix-in for creating `Enum`s from string values."""
    @classmethod
    def from_str(cls, s: str) -> FromStr: ...

class NumType(FromStr, Enum):
    """# Numeric Datatypes
    Values equal the strings used in NutBin data files."""

    REAL = "real"
    COMPLEX = "complex"

class Units(FromStr, Enum):
    """# Unit Types
    Values equal the strings used in NutBin data files."""

    DUMMY = "dummy"
    SWEEP = "sweep"
    SECONDS = "seconds"
    VOLTS = "voltage"
    AMPS = "current"
    HERTZ = "frequency"
    CELSIUS = "C"
    @classmethod
    def from_str(cls, s: str) -> FromStr: ...

@dataclass
class VarSpec:
    """Variable Spec"""

    name: str
    units: Units

@dataclass
class NutBinAnalysis:
    """Analysis result from a NutBin file."""

    analysis_name: str
    numtype: NumType
    data: Mapping[str, np.ndarray]
    units: Mapping[str, Units]

def parse_nutbin(f: IO) -> Mapping[str, NutBinAnalysis]:
    """Parse a `nutbin` format set of simulation results.
    Returns results as a dictionary from `analysis_name` to `NutBinAnalysis`.
    Note this is paired with the simulator invocation commands, which include `format=nutbin`."""

def parse_nutbin_analysis(f: IO, plotname: str) -> NutBinAnalysis:
    """Parse a `NutBinAnalysis` from an open nutbin-format file `f`."""

def parse_mt0(file: IO) -> dict[str, float]:
    """Parse an (open) "mt0-format" measurement-file into a set of {name: value} pairs."""
