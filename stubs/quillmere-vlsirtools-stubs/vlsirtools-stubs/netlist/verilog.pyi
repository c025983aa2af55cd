import vlsir
import vlsir.circuit_pb2 as vckt

from .base import Netlister as Netlister
from .base import ResolvedModule as ResolvedModule
from .base import ResolvedParams as ResolvedParams
from .fmt import NetlistFormat

class VerilogNetlister(Netlister):
    """
    # Structural Verilog Netlister
    """
    @property
    def enum(self) -> NetlistFormat:
        """Get our entry in the `NetlistFormat` enumeration"""
    def write_module_definition(self, module: vckt.Module) -> None:
        """Create a Verilog module definition for proto-Module `module`"""
    def write_internal_signal_declarations(self) -> None: ...
    def write_param_declarations(self, module: vlsir.circuit.Module) -> None:
        """Write the parameter declarations for Module `module`."""
    def write_instance(self, pinst: vckt.Instance) -> None:  # type: ignore[override]
        """Format and write Instance `pinst`"""
    def write_instance_params(self, pvals: ResolvedParams) -> None:
        """Write Instance parameters `pvals`"""
    @classmethod
    def format_param_type(cls, pparam: vlsir.Param) -> str:
        """Verilog type-string for `Parameter` `param`."""
    @classmethod
    def format_param_decl(cls, param: vlsir.Param) -> str:
        """Format a parameter-declaration"""
    def format_concat(self, pconc: vckt.Concat) -> str:
        """Format the Concatenation of several other Connections"""
    def format_port_decl(self, pport: vckt.Port) -> str:  # type: ignore[override]
        """Format a `Port` declaration"""
    def format_signal_decl(self, psig: vckt.Signal) -> str:  # type: ignore[override]
        """Format a `Signal` declaration"""
    def format_port_ref(self, pport: vckt.Port) -> str:  # type: ignore[override]
        """Format a reference to a `Port`.
        Unlike declarations, this just requires the name of its `Signal`."""
    @classmethod
    def format_signal_ref(cls, psig: vckt.Signal) -> str:
        """Format a reference to a `Signal`.
        Unlike declarations, this just requires its name."""
    @classmethod
    def format_signal_slice(cls, pslice: vckt.Slice) -> str:
        """Format Signal-Slice `pslice`"""
    def write_comment(self, comment: str) -> None:
        """Verilog uses C-style line comments, beginning with `//`"""
    @classmethod
    def format_prefix(cls, pre: vlsir.SIPrefix.ValueType) -> str:
        """Format a `SIPrefix` to a string"""
