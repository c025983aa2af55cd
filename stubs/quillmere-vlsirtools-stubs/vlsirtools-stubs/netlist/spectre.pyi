import vlsir
import vlsir.circuit_pb2 as vckt
import vlsir.spice_pb2 as vsp

from .base import ResolvedModule as ResolvedModule
from .base import ResolvedParams as ResolvedParams
from .base import SpiceBuiltin as SpiceBuiltin
from .base import SpiceModelRef as SpiceModelRef
from .base import SpiceType as SpiceType
from .fmt import NetlistFormat
from .spectre_spice_shared import SpectreSpiceShared as SpectreSpiceShared

def map_primitive(rmodule: SpiceBuiltin, paramvals: ResolvedParams) -> str:
    """Map a primitive into Spectre\'s supported names and parameters.
    Returns the "apparent module name" for instances of the primitive.
    Argument `paramvals` is often modified along the way.

    Note spectre syntax is such that the "apparent module name" can be either of:
    (a) a fixed name per spice-prefix, for basic types (r, c, l, etc), or
    (b) the *model* name for model-based devices, (mos, bjt, diode, etc)"""

class SpectreNetlister(SpectreSpiceShared):
    """Spectre-Format Netlister"""
    @property
    def enum(self) -> NetlistFormat:
        """Get our entry in the `NetlistFormat` enumeration"""
    def write_module_definition(self, module: vckt.Module) -> None:
        """Create a Spectre-format definition for proto-Module `module`"""
    def write_instance(self, pinst: vckt.Instance) -> None:  # type: ignore[override]
        """Create and return a netlist-string for Instance `pinst`"""
    def write_instance_params(self, pvals: ResolvedParams) -> None:
        """Write Instance parameters `pvals`"""
    def format_concat(self, pconc: vckt.Concat) -> str:
        """Format the Concatenation of several other Connections"""
    def format_port_decl(self, pport: vckt.Port) -> str:  # type: ignore[override]
        """Get a netlist `Port` definition"""
    def format_port_ref(self, pport: vckt.Port) -> str:  # type: ignore[override]
        """Get a netlist `Port` reference"""
    @classmethod
    def format_signal_ref(cls, psig: vckt.Signal) -> str:
        """Get a netlist definition for Signal `psig`"""
    @classmethod
    def format_signal_slice(cls, pslice: vckt.Slice) -> str:
        """Get a netlist definition for Signal-Slice `pslice`"""
    @classmethod
    def format_bus_bit(cls, index: int | str) -> str:
        """Format-specific string-representation of a bus bit-index"""
    def write_comment(self, comment: str) -> None:
        """While Spectre *can* do a bunch of other comment-styles,
        the canonical one is generally the C-style line comment beginning with `//`."""
    @classmethod
    def format_sim_dut(cls, module_name: str) -> str:
        """# Format the top-level DUT instance for module name `module_name`."""
    def write_sim_header(self, inp: vsp.SimInput) -> None:
        """# Write header commentary for a `SimInput`"""
    def write_include(self, inc: vsp.Include) -> None:
        """# Write an `Include` statement"""
    def write_lib_include(self, lib: vsp.LibInclude) -> None:
        """# Write a `LibInclude` statement"""
    def write_save(self, save: vsp.Save) -> None:
        """# Write a `Save` statement"""
    def write_meas(self, meas: vsp.Meas) -> None:
        """# Write a `Meas` statement"""
    def write_sim_param(self, param: vlsir.Param) -> None:
        """# Write a simulation-level parameter"""
    def write_sim_option(self, opt: vsp.SimOptions) -> None:
        """# Write a simulation option"""
    def write_ac(self, an: vsp.AcInput) -> None:
        """# Write an AC analysis."""
    def write_dc(self, an: vsp.DcInput) -> None:
        """# Write a DC analysis."""
    def write_op(self, an: vsp.OpInput) -> None:
        """# Write an operating point analysis."""
    def write_tran(self, an: vsp.TranInput) -> None:
        """# Write a transient analysis."""
    def write_noise(self, an: vsp.NoiseInput) -> None:
        """# Write a noise analysis."""
