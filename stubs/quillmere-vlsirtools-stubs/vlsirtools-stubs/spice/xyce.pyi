from os import PathLike
from typing import IO

import numpy as np
import vlsir.spice_pb2 as vsp

from ..netlist import XyceNetlister as XyceNetlister
from .base import Sim as Sim
from .sim_data import AcResult as AcResult
from .sim_data import AnalysisResult as AnalysisResult
from .sim_data import DcResult as DcResult
from .sim_data import OpResult as OpResult
from .sim_data import SimResult as SimResult
from .sim_data import TranResult as TranResult
from .spice import SupportedSimulators as SupportedSimulators
from .spice import sim as sim

XYCE_EXECUTABLE: str

def available() -> bool: ...

class XyceSim(Sim):
    """
    State and execution logic for a Xyce-call to `vsp.Sim`.

    Xyce can, in principle, run multiple analyses per process,
    but seems to commonly confuse outputs or disallow saving them
    from multiple analyses.

    Execution therefore instead occurs one Xyce-process per analysis.
    Results from each analysis-process are collated into a single `SimResult`.
    """
    @staticmethod
    def available() -> bool:
        """Boolean indication of whether the current running environment includes the simulator executable on its path."""
    @classmethod
    def enum(cls) -> SupportedSimulators: ...
    def run(self) -> SimResult:
        """Run the specified `SimInput` in directory `self.rundir`, returning its results."""
    def write_dut_netlist(self) -> None:
        """# Write the DUT part (really, everything but Analyses) of the netlist.

        Xyce is weird in that we can't reliably get multi-analysis sims to work,
        so we write the DUT, copy it to a new file for each analysis, and then carry on modifying that.

        This function largely parallels `Netlister.write_sim_input()`,
        but skips the analysis-specific parts."""
    def analysis(self, an: vsp.Analysis) -> AnalysisResult:
        """Execute a `vsp.Analysis`, returning its `AnalysisResult`"""
    def ac(self, an: vsp.AcInput) -> vsp.AcResult:
        """Run an AC analysis."""
    def dc(self, an: vsp.DcInput) -> DcResult:
        """Run a DC analysis."""
    def op(self, an: vsp.OpInput) -> OpResult:
        """Run an operating-point analysis.
        Xyce describes the `.op` analysis as "partially supported".
        Here the `vsp.Op` analysis is mapped to DC, with a dummy sweep."""
    def tran(self, an: vsp.TranInput) -> vsp.TranResult:
        """Run a transient analysis."""
    def run_xyce_process(self, name: str) -> None:
        """Run a `Xyce` sub-process executing the simulation."""
    def parse_measurements(self, analysis_name: str) -> dict[str, float]: ...
    def copy_dut_netlist(self, path: str) -> IO:
        """Copy the `DUT` part of the netlist to file `path`,
        in our working directory, and return a file-handle to it."""

def read_csv(handle: IO | PathLike) -> dict[str, np.ndarray]:
    """Read CSV from file-handle `handle` into a dictionary of {header: array}s."""

def parse_meas(file: IO) -> dict[str, float]:
    """Parse an (open) measurement-file to a {name: value} dictionary."""
