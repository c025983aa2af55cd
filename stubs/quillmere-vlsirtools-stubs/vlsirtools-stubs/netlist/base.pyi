from collections.abc import Iterable
from dataclasses import dataclass, field
from typing import IO, TypeAlias

import vlsir
import vlsir.circuit_pb2 as vckt
import vlsir.spice_pb2 as vsp
from _typeshed import Incomplete

from .. import primitives as primitives
from ..spicetype import SpiceType as SpiceType
from .fmt import NetlistFormat

ModuleLike: TypeAlias = vckt.Module | vckt.ExternalModule

@dataclass
class ResolvedModule:
    """Resolved reference to a `Module` or `ExternalModule`.
    Includes its spice-language prefix, and if user-defined its netlist-sanitized module-name.
    """

    module: ModuleLike
    module_name: str

@dataclass
class SpiceBuiltin:
    """# Reference to a SPICE built-in element, e.g. the ideal resistor, capacitor, or voltage source.
    Many formats include special syntax for defining these, e.g. parameter declarations that work for no other instance."""

    module: vckt.ExternalModule
    spice_type: SpiceType

@dataclass
class SpiceModelRef:
    """# Reference to a SPICE Model, e.g. a MOSFET model, defined with some variant of the `.model` statement."""

    module: vckt.ExternalModule
    model_name: str
    spice_type: SpiceType

ResolvedRef: TypeAlias = ResolvedModule | SpiceBuiltin | SpiceModelRef

@dataclass
class ResolvedParams:
    """Resolved Instance-Parameter Values
    Factoring in defaults, and converted to strings.
    Largely a wrapper for `Dict[str, str]`, with accessors `get` and `pop` that raise `RuntimeError` if a key is missing.
    """

    inner: dict[str, str]
    def set(self, key: str, val: str) -> None:
        """Set the value of `key` to `val` in the resolved parameters."""
    def get(self, key: str) -> str:
        """Get the value of `key` from the resolved parameters.
        Raises `RuntimeError` if `key` is not present."""
    def pop(self, key: str) -> str:
        """Get the value of `key` from the resolved parameters, and remove it from the `ResolvedParams`.
        Raises `RuntimeError` if `key` is not present."""
    def pop_many(self, keys: Iterable[str]) -> dict[str, str]:
        """Get the values of `keys` from the resolved parameters, and remove them from the `ResolvedParams`.
        Raises `RuntimeError` if any `key` is not present."""
    def rename(self, old: str, new: str) -> None:
        """Rename a key from `old` to `new`.
        Raises an exception if `old` is not a key."""
    @property
    def items(self): ...
    def __bool__(self) -> bool:
        """Boolean conversions, generally through the `not` keyword or `bool` constructor,
        are forwarded down to the internal `inner` dictionary."""
    def __contains__(self, key: str) -> bool: ...

@dataclass
class Indent:
    """
    # Indentation Helper

    Supports in-place addition and subtraction of indentation levels, e.g. via
    ```python
    indent = Indent()
    indent += 1 # Adds one "tab", or indentation level
    indent += 1 # Adds another
    indent -= 1 # Drops back by one
    ```
    The current indentation-string is available via the `state` attribute.
    Writers using such an indenter will likely be of the form:
    ```python
    dest.write(f"{indent.state}{content}")
    ```
    """

    chars: str = ...
    num: int = field(init=False)  # noqa: PYI015 (not a parameter of __init__)
    state: str = field(init=False)  # noqa: PYI015 (not a parameter of __init__)
    def __post_init_post_parse__(self) -> None: ...
    def __iadd__(self, other: int) -> None:
        """In-place add, i.e. `indent += 1`"""
    def __isub__(self, other: int) -> None:
        """In-place subtract, i.e. `indent -= 1`"""

class Netlister:
    """# Abstract Base `Netlister` Class

    `Netlister` is not directly instantiable, and none of its sub-classes are intended
    for usage outside the `netlist` package. The primary API method `netlist` is designed to
    create, use, and drop a `Netlister` instance.
    Once instantiated a `Netlister`'s primary API method is `netlist`.
    This writes all content in its `pkg` field to destination `dest`.

    Internal methods come in three primary flavors:
    * `write_*` methods, which write to `self.dest`. These methods are generally format-specific.
    * `format_*` methods, which return format-specific strings, but *do not* write to `dest`.
    * `get_*` methods, which retrieve some internal data, e.g. extracting the type of a `Connection`.
    """

    dest: Incomplete
    indent: Incomplete
    module_names: Incomplete
    pmodules: Incomplete
    ext_modules_by_key: dict[tuple[str, str], vckt.ExternalModule]
    ext_modules_by_name: dict[str, vckt.ExternalModule]
    spice_models_by_name: dict[str, vckt.ExternalModule]
    signals_by_name: dict[str, vckt.Signal]
    internal_signals_by_name: dict[str, vckt.Signal]
    port_names: Incomplete
    def __init__(self, dest: IO) -> None: ...
    def write(self, s: str) -> None:
        """Helper/wrapper, passing to `self.dest`"""
    def writeln(self, s: str) -> None:
        """Write `s` as a line, at our current `indent` level."""
    def flush(self) -> None:
        """Flush `self.dest`."""
    def get_external_module(self, emod: vckt.ExternalModule) -> None:
        """# Visit an `ExternalModule`
        "Netlisting" these doesn\'t actually write anything, but just stores a reference in internal dictionaries for future references to them.

        Note each netlister keeps two dictionaries tracking `ExternalModule`s:
        * The VLSIR schema identifies them to two-string (domain, name) tuples. This is their "primary key".
        * Most netlist formats use a single global namespace, and require a unique name for each `ExternalModule`.
        So it\'s possible for two distinct VLSIR ExternalModules to conflict in netlist-language.
        If and when this happens netlisting will raise an exception.
        FIXME: that could maybe be configurable?
        """
    @classmethod
    def get_param_default(cls, pparam: vlsir.Param) -> str | None:
        """Get the default value of `pparam`. Returns `None` for no default."""
    @classmethod
    def get_param_value(cls, ppval: vlsir.ParamValue) -> str:
        """Get a string representation of a parameter-value"""
    @classmethod
    def get_instance_params(cls, pinst: vckt.Instance, pmodule: ModuleLike) -> ResolvedParams:
        """Resolve the parameters of `pinst` to their values, including default values provided by `pmodule`.
        Raises a `RuntimeError` if any required parameter is not defined.

        Note this method *does not* raise errors for parameters *not specified* in `pmodule`,
        allowing for "pass-through" parameters not explicitly defined."""
    @classmethod
    def get_module_name(cls, module: vckt.Module) -> str:
        """Create a netlist-compatible name for proto-Module `module`"""
    def resolve_reference(self, ref: vlsir.utils.Reference) -> ResolvedRef:
        """Resolve the `ModuleLike` referent of `ref`."""
    def get_signal(self, name: str) -> vckt.Signal:
        """Get Signal `name` from the current Module's mapping.
        Raises a `RuntimeError` if the Signal is not found."""
    def collect_signals_by_name(self, module: vckt.Module):
        """Collect a `Module`'s worth of signals into a dictionary keyed by name.
        This often proves important for references to internal Signals, e.g. in Ports and Slices.
        """
    @classmethod
    def validate_sim_top(cls, inp: vsp.SimInput) -> vckt.Module:
        """# Ensure that `SimInput` `inp`\'s `top` module exists,
        and adheres to the "Spice top-level" port-interface: a single port for ground / VSS / node-zero.
        Returns the top-level `ModuleLike` when successful, or raises a `RuntimeError` when not.
        # FIXME: make `ExternalModule` valid too!
        """
    def write_sim_input(self, inp: vsp.SimInput) -> None:
        """# Write simulation-input `inp` to `self.dest`."""
    def write_sim_header(self, inp: vsp.SimInput) -> None:
        """# Write header commentary for a `SimInput`
        This proves particularly important for many Spice-like formats,
        which *always* interpret the first line of an input-file as a comment (among many other dumb things).
        So, always write one there right off the bat."""
    def write_sim_dut(self, inp: vsp.SimInput) -> None:
        """# Write the top-level DUT instance for `inp`."""
    def write_package(self, pkg: vckt.Package) -> None:
        """# Write circuit-Package `pkg` to `self.dest`."""
    def write_package_header(self, pkg: vckt.Package) -> None:
        """# Write header commentary for a `Package`
        This proves particularly important for many Spice-like formats,
        which *always* interpret the first line of an input-file as a comment (among many other dumb things).
        So, always write one there right off the bat."""
    def write_control_elements(self, ctrls: list[vsp.Control]) -> None:
        """# Write a list of `Control` elements"""
    def write_control_element(self, ctrl: vsp.Control) -> None:
        """# Write a `Control` element"""
    def write_sim_options(self, options: list[vsp.SimOptions]) -> None: ...
    def write_analysis(self, an: vsp.Analysis) -> None:
        """# Write an `Analysis`, largely dispatching its content to a type-specific method."""
    def write_literal(self, literal: str) -> None:
        """# Write a literal string"""
    def format_connection_target(self, ptarget: vckt.ConnectionTarget) -> str:
        """Format a `ConnectionTarget` reference.
        Does not *declare* any new connection objects, but generates references to existing ones.
        """
    @classmethod
    def format_prefixed(cls, pre: vlsir.Prefixed) -> str: ...
    def write_literals(self, literals: list[str]) -> None:
        """# Write a list of literal strings, one per line."""
    def write_comment(self, comment: str) -> None:
        """Format and string a string comment.
        "Line comments" are the sole supported variety, which fit within a line, and extend to the end of that line.
        The `write_comment` method assumes responsibility for closing the line."""
    def write_module_definition(self, pmodule: vckt.Module) -> None:
        """Write Module `module`"""
    def write_param_declarations(self, module: vckt.Module) -> None:
        """Write all parameter declarations for `module`"""
    def write_instance(self, pinst: vckt.Instance) -> str:
        """Write Instance `pinst`"""
    def write_instance_params(self, pvals: ResolvedParams) -> None:
        """Write Instance parameters `pvals`"""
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
    @classmethod
    def format_param_decl(cls, param: vlsir.Param) -> str:
        """Format a named `Parameter` definition"""
    @classmethod
    def format_port_decl(cls, pport: vckt.Port) -> str:
        """Format a declaration of a `Port`"""
    @classmethod
    def format_port_ref(cls, pport: vckt.Port) -> str:
        """Format a reference to a `Port`"""
    @classmethod
    def format_signal_decl(cls, psig: vckt.Signal) -> str:
        """Format a declaration of Signal `psig`"""
    @classmethod
    def format_signal_ref(cls, psig: vckt.Signal) -> str:
        """Format a reference to Signal `psig`"""
    @classmethod
    def format_signal_slice(cls, pslice: vckt.Slice) -> str:
        """Format Signal-Slice `pslice`"""
    def format_concat(self, pconc: vckt.Concat) -> str:
        """Format the Concatenation of several other Connections"""
    @classmethod
    def format_bus_bit(cls, index: int | str) -> str:
        """Format bus-bit `index`"""
    @classmethod
    def format_prefix(cls, pre: vlsir.SIPrefix.ValueType) -> str:
        """Format a `SIPrefix` to a string"""
    @classmethod
    def format_sim_dut(cls, module_name: str) -> str:
        """# Format the top-level DUT instance for module name `module_name`."""
    @property
    def enum(self) -> NetlistFormat:
        """Get our entry in the `NetlistFormat` enumeration"""
    @staticmethod
    def fail(msg: str) -> None:
        """# Error Helper. Raise a `RuntimeError` with message `msg`.
        Primarily for tracking nested state upon failure."""
