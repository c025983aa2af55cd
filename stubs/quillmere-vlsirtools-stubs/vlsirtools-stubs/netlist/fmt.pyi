from enum import Enum
from typing import TypeAlias

import vlsir

from .base import Netlister
from .spectre import SpectreNetlister as SpectreNetlister
from .spice import CdlNetlister as CdlNetlister
from .spice import HspiceNetlister as HspiceNetlister
from .spice import NgspiceNetlister as NgspiceNetlister
from .spice import SpiceNetlister as SpiceNetlister
from .spice import XyceNetlister as XyceNetlister
from .verilog import VerilogNetlister as VerilogNetlister

class NetlistFormat(Enum):
    """Enumeration of available formats.
    Includes string-value conversion."""

    VERILOG = "verilog"
    SPECTRE = "spectre"
    SPICE = "spice"
    NGSPICE = "ngspice"
    XYCE = "xyce"
    HSPICE = "hspice"
    CDL = "cdl"
    @staticmethod
    def get(spec: NetlistFormatSpec) -> NetlistFormat:
        """Get the format specified by `spec`, in either enum or string terms.
        Only does real work in the case when `spec` is a string, otherwise returns it unchanged.
        """
    def netlister(self) -> type[Netlister]:
        """Get the paired netlister-class"""
    def to_proto(self) -> vlsir.netlist.NetlistFormat.ValueType:
        """Convert a `NetlistFormat` to a protobuf `NetlistFormat`."""
    @staticmethod
    def from_proto(proto: vlsir.netlist.NetlistFormat.ValueType) -> NetlistFormat:
        """Convert a protobuf `NetlistFormat` to a `NetlistFormat` enum."""

NetlistFormatSpec: TypeAlias = NetlistFormat | str
