import subprocess
import tempfile
from pathlib import Path
from typing import IO

import vlsir.spice_pb2 as vsp
from _typeshed import Incomplete

from . import ResultFormat as ResultFormat
from . import SimInputAndOptions as SimInputAndOptions
from . import SimOptions as SimOptions
from . import SimResultUnion as SimResultUnion
from . import SupportedSimulators as SupportedSimulators

class Sim:
    """
    # Simulator State Base-Class

    Shared basic functionality for simulators, including:
    * Creating run-directories, and named files within them
    * Asynchronously invoking simulation subprocesses
    * Finding a valid top-level module
    * Exception/ Error types for common simulator errors

    Each `SupportedSimulator` is generally implemented as a sub-class of `Sim`.
    The interface between the `Sim` base-class and its implementing sub-class is such that:

    * The base-class `Sim.sim` class-method should really be the entry point for everything! It will:
      * Create the class instance
      * Set up the run-directory via `setup()`
      * Invoke the primary sub-class-specific method `run`
      * After completion, perform any clean-up activites via `cleanup()`.
    * All other methods are implemented by the sub-classes.
      * The only required method is `run`, which performs the actual simulation.
      * Other methods will generally do things including: writing simulator-specific netlist-content, launching a sim process, parsing results.
      * At no point should the sub-classes need to know any more about the `Sim` base-class, or call any of its `super` methods.
    """
    @classmethod
    def enum(cls) -> SupportedSimulators: ...
    @classmethod
    def apply(cls, i: SimInputAndOptions) -> SimResultUnion:
        """# Apply (i.e., simulate) `SimInputAndOptions` `i`."""
    @classmethod
    def sim(cls, inp: vsp.SimInput, opts: SimOptions | None = None) -> SimResultUnion:
        """Sim-invoking class method.
        Creates an instance of `cls` as a context manager, run in its simulation directory.
        This should be invoked by typical implementations of a free-standing `sim` function.
        """
    def run(self) -> SimResultUnion: ...
    inp: Incomplete
    opts: Incomplete
    rundir: Incomplete
    tmpdir: tempfile.TemporaryDirectory | None
    # run_subprocess keeps what subprocess.Popen made, its output as bytes.
    subprocesses: list[subprocess.Popen[bytes]]
    def __init__(self, inp: vsp.SimInput, opts: SimOptions) -> None: ...
    def setup(self) -> None:
        """Perform simulation setup, including the simulation directory and top-level Module validation."""
    def cleanup(self) -> None:
        """On completion, clean up after ourselves."""
    def run_subprocess(self, cmd: str) -> None:
        """Run a shell subprocess invoking command `cmd`.
        All subprocesses are run in `self.rundir`, and tracked in the list `self.subprocesses`.
        """
    def open(self, name: str, mode: str = "r") -> IO:
        """Open a file in the simulation directory."""
    def path(self, name: str) -> Path:
        """Return a path in the simulation directory."""
    def glob(self, pat: str):
        """Return a list of paths in the simulation directory matching `pat`."""
