"""Real calls of vlsirtools whose types its stubs give where vlsirtools' own
annotations are missing, other or unresolvable (the lines of
vlsirtools_annotation_allowlist.txt), and of those whose slips a reader
would miss: each type asserted with assert_type, which fails on Any, and each
value checked at run time."""

import io
import os
import subprocess
import tempfile
from pathlib import Path
from typing import assert_type

import vlsir.circuit_pb2 as vckt
import vlsir.spice_pb2 as vsp
from vlsirtools import primitives
from vlsirtools.netlist import (
    HspiceNetlister,
    NetlistFormat,
    NgspiceNetlister,
    SpectreNetlister,
    SpiceNetlister,
    VerilogNetlister,
    XyceNetlister,
)
from vlsirtools.netlist.base import Netlister, ResolvedParams
from vlsirtools.spice import SimError, SimOptions, SimProcessError, SupportedSimulators, default
from vlsirtools.spice.base import Sim

# The netlister class of each format, not an instance: the caller makes one,
# whose enum is the format again.
for fmt in NetlistFormat:
    made_by = fmt.netlister()
    assert_type(made_by, type[Netlister])
    assert isinstance(made_by, type) and issubclass(made_by, Netlister), made_by
    if fmt is not NetlistFormat.CDL:  # CdlNetlister refuses to be made
        assert_type(made_by(io.StringIO()).enum, NetlistFormat)
        assert made_by(io.StringIO()).enum is fmt

out = io.StringIO()
formats = [
    SpiceNetlister(out).enum,
    HspiceNetlister(out).enum,
    XyceNetlister(out).enum,
    NgspiceNetlister(out).enum,
    SpectreNetlister(out).enum,
    VerilogNetlister(out).enum,
]
assert_type(formats, list[NetlistFormat])
assert [f.value for f in formats] == ["spice", "hspice", "xyce", "ngspice", "spectre", "verilog"]

# A resolved parameter is a string; a missing one raises, never gives None.
params = ResolvedParams(inner={"r": "1k"})
assert_type(params.get("r"), str)
assert params.get("r") == "1k"
try:
    params.get("c")
except RuntimeError:
    pass
else:
    raise AssertionError("a missing parameter gave a value")

# None when no simulator is found (the wrong use default_simulator_used_...),
# also as the simulator of options that name none.
found = default()
assert_type(found, SupportedSimulators | None)
assert found is None or isinstance(found, SupportedSimulators)
assert_type(SimOptions().simulator, SupportedSimulators | None)
assert SimOptions().simulator is found
assert SimOptions(simulator=SupportedSimulators.XYCE).simulator is SupportedSimulators.XYCE

# The primitives' package, and its last module left bound by the loop that filled it.
assert_type(primitives.package, vckt.Package)
assert_type(primitives.emod, vckt.ExternalModule)
assert isinstance(primitives.package, vckt.Package)
assert primitives.emod == primitives.package.ext_modules[-1]

# A run directory given as a str or as a Path: the simulation is set up in it.
with tempfile.TemporaryDirectory() as tmp:
    for rundir in (os.path.join(tmp, "as_str"), Path(tmp) / "as_path"):
        options = SimOptions(rundir=rundir)
        assert_type(options.rundir, str | os.PathLike[str] | None)
        sim = Sim(vsp.SimInput(top="tb"), options)
        sim.setup()
        assert sim.path("netlist.sp") == Path(rundir).absolute() / "netlist.sp"
        assert Path(rundir).is_dir()
        # What each subprocess run in it is kept as, and the error of one that fails.
        sim.run_subprocess("true")
        assert_type(sim.subprocesses, list[subprocess.Popen[bytes]])
        assert [type(p) for p in sim.subprocesses] == [subprocess.Popen]
        try:
            sim.run_subprocess("false")
        except SimError as error:
            assert error.rundir == sim.rundir
        else:
            raise AssertionError("a failing subprocess raised nothing")
        assert "stderr: b'err'" in str(SimError(sim=sim, stdout=b"", stderr=b"err"))
        failed = subprocess.CalledProcessError(1, "false", b"", b"err")
        assert isinstance(SimProcessError(sim=sim, e=failed), SimError)
        sim.cleanup()
print("vlsirtools types held")
