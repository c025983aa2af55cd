import enum
from typing import TypeAlias

from vlsir.netlist_pb2 import NetlistFormat as _ProtoFormat

class NetlistFormat(enum.Enum):
    """Enumeration of available formats. Includes string-value conversion."""

    VERILOG = "verilog"
    SPECTRE = "spectre"
    SPICE = "spice"
    NGSPICE = "ngspice"
    XYCE = "xyce"
    HSPICE = "hspice"
    CDL = "cdl"
    @staticmethod
    def get(spec: NetlistFormatSpec) -> NetlistFormat: ...
    def netlister(self) -> type: ...
    def to_proto(self) -> _ProtoFormat.ValueType: ...
    @staticmethod
    def from_proto(proto: _ProtoFormat.ValueType) -> NetlistFormat: ...

# A plain Union object at run time, not a type statement's TypeAliasType.
NetlistFormatSpec: TypeAlias = NetlistFormat | str  # noqa: UP040
