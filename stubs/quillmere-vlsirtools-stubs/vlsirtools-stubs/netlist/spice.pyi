import vlsir
import vlsir.circuit_pb2 as vckt
import vlsir.spice_pb2 as vsp

from .base import ModuleLike as ModuleLike
from .base import ResolvedModule as ResolvedModule
from .base import ResolvedParams as ResolvedParams
from .base import SpiceBuiltin as SpiceBuiltin
from .base import SpiceModelRef as SpiceModelRef
from .base import SpiceType as SpiceType
from .fmt import NetlistFormat
from .spectre_spice_shared import SpectreSpiceShared as SpectreSpiceShared

class SpiceNetlister(SpectreSpiceShared):
    """
    # "Generic" Spice Netlister
    and base-class for Spice dialects.

    Performs nearly all data-model traversal,
    offloading syntax-specifics to dialect-specific sub-classes.

    Attempts to write only the "generic" subset of Spice-content,
    in the "most generic" methods as perceived by the authors.
    This may not work for *any* particular simulator; see the simulator-specific dialects below,
    and the module-level commentary above for more on why.
    """
    @property
    def enum(self) -> NetlistFormat:
        """Get our entry in the `NetlistFormat` enumeration"""
    def write_module_definition(self, module: vckt.Module) -> None:
        """Write the `SUBCKT` definition for `Module` `module`."""
    def write_port_declarations(self, module: vckt.Module) -> None:
        """Write the port declarations for Module `module`."""
    def write_param_declarations(self, module: vckt.Module) -> None:
        """Write the parameter declarations for Module `module`.
        Parameter declaration format: `name1=val1 name2=val2 name3=val3`"""
    def write_instance_name(self, pinst: vckt.Instance, spice_type: SpiceType = ...) -> None:
        """Write the instance-name line for `pinst`, including the SPICE-dictated primitive-prefix."""
    def write_instance(self, pinst: vckt.Instance) -> None:  # type: ignore[override]
        """Create and return a netlist-string for Instance `pinst`"""
    def write_model_instance(self, pinst: vckt.Instance, ref: SpiceModelRef) -> None:
        """# Write a `.model` instance.
        While sub-classes may modify this behavior, the default is to produce netlist-content
        very similar to that of `write_subckt_instance`, hence the sharing via `write_instance_inner`.
        """
    def write_subckt_instance(self, pinst: vckt.Instance, rmodule: ResolvedModule) -> None:
        """# Write a subcircuit instance.
        While sub-classes may modify this behavior, the default is to produce netlist-content
        very similar to that of `write_model_instance`, hence the sharing via `write_instance_inner`.
        """
    def write_instance_inner(
        self, pinst: vckt.Instance, module: ModuleLike, module_name: str, spice_type: SpiceType
    ) -> None:
        """Inner implementation of `write_subckt_instance` and `write_model_instance`"""
    def write_primitive_instance(self, pinst: vckt.Instance, ref: SpiceBuiltin) -> None:
        """Write primitive-instance `pinst` of `rmodule`.
        Note spice's primitive instances often differn syntactically from sub-circuit instances,
        in that they can have positional (only) parameters."""
    def write_voltage_source_instance(self, pinst: vckt.Instance, ref: SpiceBuiltin) -> None:
        """Write a voltage-source instance `pinst`.
        Throws an Exception if `rmodule` is not a known voltage-source type."""
    def write_instance_conns(self, pinst: vckt.Instance, module: ModuleLike) -> None:
        """Write the port-connections for Instance `pinst`"""
    def write_instance_params(self, pvals: ResolvedParams) -> None:
        """
        Format and write the parameter-values in dictionary `pvals`.

        Parameter-values format:
        ```
        XNAME
        + <ports>
        + <subckt-name>
        + name1=val1 name2=val2 name3=val3
        """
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
        """While dialects vary, the *generic* Spice-comment begins with the asterisk."""
    def format_expression(self, expr: str) -> str:
        """Format a string such that the target format interprets it as an expression.
        Example:
        ```
        * Parameter Declarations
        .param v0=1 v1='v0+1' * <= Here
        * Instance with the same name
        v0 1 0 dc='v0+2*v1' * <= And here
        ```
        Note the latter case includes the star character (`*`) for multiplication,
        where in many other contexts it is treated as the comment-character.
        """

class HspiceNetlister(SpiceNetlister):
    """
    # Hspice-Format Netlister

    Other than its `NetlistFormat` enumeration, `HspiceNetlister` is identical to the base `SpiceNetlister`.
    """
    @property
    def enum(self) -> NetlistFormat:
        """Get our entry in the `NetlistFormat` enumeration"""

class XyceNetlister(SpiceNetlister):
    """Xyce-Format Netlister"""
    @property
    def enum(self) -> NetlistFormat:
        """Get our entry in the `NetlistFormat` enumeration"""
    def write_param_declarations(self, module: vckt.Module) -> None:
        """Write the parameter declarations for Module `module`.
        Parameter declaration format:
        .SUBCKT <name> <ports>
        + PARAMS: name1=val1 name2=val2 name3=val3

        """
    def write_instance_params(self, pvals: ResolvedParams) -> None:
        """Write the parameter-values for Instance `pinst`.

        Parameter-values format:
        ```
        XNAME
        + <ports>
        + <subckt-name>
        + PARAMS: name1=val1 name2=val2 name3=val3
        """
    def write_comment(self, comment: str) -> None:
        """Xyce comments *kinda* support the Spice-typical `*` charater,
        but *only* as the first character in a line.
        Any mid-line-starting comments must use `;` instead.
        So, just use it all the time."""
    def format_expression(self, expr: str) -> str: ...
    @classmethod
    def format_sim_dut(cls, module_name: str) -> str:
        """# Format the top-level DUT instance for module name `module_name`."""
    def write_include(self, inc: vsp.Include) -> None:
        """# Write an `Include`"""
    def write_lib_include(self, lib: vsp.LibInclude) -> None:
        """# Write a `LibInclude`"""
    def write_save(self, save: vsp.Save) -> None: ...
    def write_meas(self, meas: vsp.Meas) -> None:
        """# Write a measurement."""
    def write_sim_param(self, param: vlsir.Param) -> None:
        """# Write a simulation parameter."""
    def write_sim_option(self, opt: vsp.SimOptions) -> None: ...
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

class NgspiceNetlister(SpiceNetlister):
    """
    Ngspice-Format Netlister
    Should be identical to the base Spice netlister
    """
    @property
    def enum(self) -> NetlistFormat:
        """Get our entry in the `NetlistFormat` enumeration"""
    @classmethod
    def format_sim_dut(cls, module_name: str) -> str:
        """# Format the top-level DUT instance for module name `module_name`."""
    def write_include(self, inc: vsp.Include) -> None: ...
    def write_lib_include(self, lib: vsp.LibInclude) -> None: ...
    def write_save(self, save: vsp.Save) -> None: ...
    def write_meas(self, meas: vsp.Meas) -> None: ...
    def write_sim_param(self, param: vlsir.Param) -> None: ...
    def write_sim_option(self, opt: vsp.SimOptions) -> None: ...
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

class CdlNetlister(SpiceNetlister):
    """FIXME: CDL-Format Netlister"""
    def __init__(self, *_, **__) -> None: ...
    @property
    def enum(self) -> NetlistFormat:
        """Get our entry in the `NetlistFormat` enumeration"""
