"""Types of quillmere.core.qmr_vlsir.

At run time each public name here is the very object of vlsir.circuit_pb2,
vlsir.utils_pb2 or vlsirtools. Those packages (7.0.0) ship no type
information, and vlsir's classes are built from descriptors at import time,
so a checker cannot follow the names to their source: they are declared here
instead, after vlsir 7.0.0's messages and vlsirtools 7.0.0's netlist().
Helper types that the module does not bind carry a leading underscore.

The protobuf base types come from types-protobuf when it is installed; without
it they are Any, which loosens the checks but raises no error.
"""

import enum
from collections.abc import Iterable
from typing import IO, Literal, NewType

from google.protobuf.descriptor import EnumDescriptor
from google.protobuf.internal.containers import (
    RepeatedCompositeFieldContainer,
    RepeatedScalarFieldContainer,
)
from google.protobuf.internal.enum_type_wrapper import _EnumTypeWrapper
from google.protobuf.message import Message

# Empty at run time, so a star import binds nothing.
__all__: list[str] = []
__test__: dict[str, object]

# Enums follow protobuf's typing: each value is a distinct int NewType, and
# the enum object is a wrapper with Name/Value/keys/values/items.

class _SpiceTypeValues:
    ValueType = NewType("ValueType", int)

class _SpiceTypeWrapper(_EnumTypeWrapper[_SpiceTypeValues.ValueType], type):
    DESCRIPTOR: EnumDescriptor
    SUBCKT: _SpiceTypeValues.ValueType
    RESISTOR: _SpiceTypeValues.ValueType
    CAPACITOR: _SpiceTypeValues.ValueType
    INDUCTOR: _SpiceTypeValues.ValueType
    MOS: _SpiceTypeValues.ValueType
    DIODE: _SpiceTypeValues.ValueType
    BIPOLAR: _SpiceTypeValues.ValueType
    VSOURCE: _SpiceTypeValues.ValueType
    ISOURCE: _SpiceTypeValues.ValueType
    VCVS: _SpiceTypeValues.ValueType
    VCCS: _SpiceTypeValues.ValueType
    CCCS: _SpiceTypeValues.ValueType
    CCVS: _SpiceTypeValues.ValueType
    TLINE: _SpiceTypeValues.ValueType

class _SpiceType(_SpiceTypeValues, metaclass=_SpiceTypeWrapper):
    """vlsir.circuit_pb2.SpiceType"""

class _SIPrefixValues:
    ValueType = NewType("ValueType", int)

class _SIPrefixWrapper(_EnumTypeWrapper[_SIPrefixValues.ValueType], type):
    DESCRIPTOR: EnumDescriptor
    YOCTO: _SIPrefixValues.ValueType
    ZEPTO: _SIPrefixValues.ValueType
    ATTO: _SIPrefixValues.ValueType
    FEMTO: _SIPrefixValues.ValueType
    PICO: _SIPrefixValues.ValueType
    NANO: _SIPrefixValues.ValueType
    MICRO: _SIPrefixValues.ValueType
    MILLI: _SIPrefixValues.ValueType
    CENTI: _SIPrefixValues.ValueType
    DECI: _SIPrefixValues.ValueType
    DECA: _SIPrefixValues.ValueType
    HECTO: _SIPrefixValues.ValueType
    KILO: _SIPrefixValues.ValueType
    MEGA: _SIPrefixValues.ValueType
    GIGA: _SIPrefixValues.ValueType
    TERA: _SIPrefixValues.ValueType
    PETA: _SIPrefixValues.ValueType
    EXA: _SIPrefixValues.ValueType
    ZETTA: _SIPrefixValues.ValueType
    YOTTA: _SIPrefixValues.ValueType
    UNIT: _SIPrefixValues.ValueType

class _SIPrefix(_SIPrefixValues, metaclass=_SIPrefixWrapper):
    """vlsir.utils_pb2.SIPrefix"""

# Message fields and repeated fields are read-only properties: protobuf
# refuses assignment to them (mutate them in place, or CopyFrom).

class _QualifiedName(Message):
    """vlsir.utils_pb2.QualifiedName"""

    domain: str
    name: str
    def __init__(self, *, domain: str | None = ..., name: str | None = ...) -> None: ...
    def ClearField(self, field_name: Literal["domain", "name"]) -> None: ...

class _Prefixed(Message):
    """vlsir.utils_pb2.Prefixed"""

    prefix: _SIPrefix.ValueType
    int64_value: int
    double_value: float
    string_value: str
    def __init__(
        self,
        *,
        prefix: _SIPrefix.ValueType | None = ...,
        int64_value: int | None = ...,
        double_value: float | None = ...,
        string_value: str | None = ...,
    ) -> None: ...
    def HasField(
        self,
        field_name: Literal["double_value", "int64_value", "number", "string_value"],
    ) -> bool: ...
    def ClearField(
        self,
        field_name: Literal["double_value", "int64_value", "number", "prefix", "string_value"],
    ) -> None: ...
    def WhichOneof(
        self, oneof_group: Literal["number"]
    ) -> Literal["int64_value", "double_value", "string_value"] | None: ...

class ParamValue(Message):
    """vlsir.utils_pb2.ParamValue"""

    bool_value: bool
    int64_value: int
    double_value: float
    string_value: str
    literal: str
    @property
    def prefixed(self) -> _Prefixed: ...
    def __init__(
        self,
        *,
        bool_value: bool | None = ...,
        int64_value: int | None = ...,
        double_value: float | None = ...,
        string_value: str | None = ...,
        literal: str | None = ...,
        prefixed: _Prefixed | None = ...,
    ) -> None: ...
    def HasField(
        self,
        field_name: Literal[
            "bool_value",
            "double_value",
            "int64_value",
            "literal",
            "prefixed",
            "string_value",
            "value",
        ],
    ) -> bool: ...
    def ClearField(
        self,
        field_name: Literal[
            "bool_value",
            "double_value",
            "int64_value",
            "literal",
            "prefixed",
            "string_value",
            "value",
        ],
    ) -> None: ...
    def WhichOneof(
        self, oneof_group: Literal["value"]
    ) -> (
        Literal[
            "bool_value",
            "int64_value",
            "double_value",
            "string_value",
            "literal",
            "prefixed",
        ]
        | None
    ): ...

class Param(Message):
    """vlsir.utils_pb2.Param"""

    name: str
    @property
    def value(self) -> ParamValue: ...
    desc: str
    def __init__(
        self,
        *,
        name: str | None = ...,
        value: ParamValue | None = ...,
        desc: str | None = ...,
    ) -> None: ...
    def HasField(self, field_name: Literal["value"]) -> bool: ...
    def ClearField(self, field_name: Literal["desc", "name", "value"]) -> None: ...

class Reference(Message):
    """vlsir.utils_pb2.Reference"""

    local: str
    @property
    def external(self) -> _QualifiedName: ...
    def __init__(
        self,
        *,
        local: str | None = ...,
        external: _QualifiedName | None = ...,
    ) -> None: ...
    def HasField(self, field_name: Literal["external", "local", "to"]) -> bool: ...
    def ClearField(self, field_name: Literal["external", "local", "to"]) -> None: ...
    def WhichOneof(self, oneof_group: Literal["to"]) -> Literal["local", "external"] | None: ...

class Signal(Message):
    """vlsir.circuit_pb2.Signal"""

    name: str
    width: int
    def __init__(self, *, name: str | None = ..., width: int | None = ...) -> None: ...
    def ClearField(self, field_name: Literal["name", "width"]) -> None: ...

class Port(Message):
    """vlsir.circuit_pb2.Port"""

    class _Direction:
        ValueType = NewType("ValueType", int)

    class _DirectionWrapper(_EnumTypeWrapper[Port._Direction.ValueType], type):
        DESCRIPTOR: EnumDescriptor
        INPUT: Port._Direction.ValueType
        OUTPUT: Port._Direction.ValueType
        INOUT: Port._Direction.ValueType
        NONE: Port._Direction.ValueType

    class Direction(_Direction, metaclass=_DirectionWrapper):
        """vlsir.circuit_pb2.Port.Direction"""

    # protobuf also binds each enum value on the message class.
    INPUT: Port.Direction.ValueType
    OUTPUT: Port.Direction.ValueType
    INOUT: Port.Direction.ValueType
    NONE: Port.Direction.ValueType

    signal: str
    direction: Port.Direction.ValueType
    def __init__(
        self,
        *,
        signal: str | None = ...,
        direction: Port.Direction.ValueType | None = ...,
    ) -> None: ...
    def ClearField(self, field_name: Literal["direction", "signal"]) -> None: ...

class _Slice(Message):
    """vlsir.circuit_pb2.Slice"""

    signal: str
    top: int
    bot: int
    def __init__(
        self,
        *,
        signal: str | None = ...,
        top: int | None = ...,
        bot: int | None = ...,
    ) -> None: ...
    def ClearField(self, field_name: Literal["bot", "signal", "top"]) -> None: ...

class _Concat(Message):
    """vlsir.circuit_pb2.Concat"""

    @property
    def parts(self) -> RepeatedCompositeFieldContainer[ConnectionTarget]: ...
    def __init__(self, *, parts: Iterable[ConnectionTarget] | None = ...) -> None: ...
    def ClearField(self, field_name: Literal["parts"]) -> None: ...

class ConnectionTarget(Message):
    """vlsir.circuit_pb2.ConnectionTarget"""

    sig: str
    @property
    def slice(self) -> _Slice: ...
    @property
    def concat(self) -> _Concat: ...
    def __init__(
        self,
        *,
        sig: str | None = ...,
        slice: _Slice | None = ...,
        concat: _Concat | None = ...,
    ) -> None: ...
    def HasField(self, field_name: Literal["concat", "sig", "slice", "stype"]) -> bool: ...
    def ClearField(self, field_name: Literal["concat", "sig", "slice", "stype"]) -> None: ...
    def WhichOneof(
        self, oneof_group: Literal["stype"]
    ) -> Literal["sig", "slice", "concat"] | None: ...

class Connection(Message):
    """vlsir.circuit_pb2.Connection"""

    portname: str
    @property
    def target(self) -> ConnectionTarget: ...
    def __init__(
        self,
        *,
        portname: str | None = ...,
        target: ConnectionTarget | None = ...,
    ) -> None: ...
    def HasField(self, field_name: Literal["target"]) -> bool: ...
    def ClearField(self, field_name: Literal["portname", "target"]) -> None: ...

class Instance(Message):
    """vlsir.circuit_pb2.Instance"""

    name: str
    @property
    def module(self) -> Reference: ...
    @property
    def parameters(self) -> RepeatedCompositeFieldContainer[Param]: ...
    @property
    def connections(self) -> RepeatedCompositeFieldContainer[Connection]: ...
    def __init__(
        self,
        *,
        name: str | None = ...,
        module: Reference | None = ...,
        parameters: Iterable[Param] | None = ...,
        connections: Iterable[Connection] | None = ...,
    ) -> None: ...
    def HasField(self, field_name: Literal["module"]) -> bool: ...
    def ClearField(
        self,
        field_name: Literal["connections", "module", "name", "parameters"],
    ) -> None: ...

class Module(Message):
    """vlsir.circuit_pb2.Module"""

    name: str
    @property
    def ports(self) -> RepeatedCompositeFieldContainer[Port]: ...
    @property
    def signals(self) -> RepeatedCompositeFieldContainer[Signal]: ...
    @property
    def instances(self) -> RepeatedCompositeFieldContainer[Instance]: ...
    @property
    def parameters(self) -> RepeatedCompositeFieldContainer[Param]: ...
    @property
    def literals(self) -> RepeatedScalarFieldContainer[str]: ...
    def __init__(
        self,
        *,
        name: str | None = ...,
        ports: Iterable[Port] | None = ...,
        signals: Iterable[Signal] | None = ...,
        instances: Iterable[Instance] | None = ...,
        parameters: Iterable[Param] | None = ...,
        literals: Iterable[str] | None = ...,
    ) -> None: ...
    def ClearField(
        self,
        field_name: Literal["instances", "literals", "name", "parameters", "ports", "signals"],
    ) -> None: ...

class _ExternalModule(Message):
    """vlsir.circuit_pb2.ExternalModule"""

    @property
    def name(self) -> _QualifiedName: ...
    desc: str
    @property
    def ports(self) -> RepeatedCompositeFieldContainer[Port]: ...
    @property
    def signals(self) -> RepeatedCompositeFieldContainer[Signal]: ...
    @property
    def parameters(self) -> RepeatedCompositeFieldContainer[Param]: ...
    spicetype: _SpiceType.ValueType
    def __init__(
        self,
        *,
        name: _QualifiedName | None = ...,
        desc: str | None = ...,
        ports: Iterable[Port] | None = ...,
        signals: Iterable[Signal] | None = ...,
        parameters: Iterable[Param] | None = ...,
        spicetype: _SpiceType.ValueType | None = ...,
    ) -> None: ...
    def HasField(self, field_name: Literal["name"]) -> bool: ...
    def ClearField(
        self,
        field_name: Literal["desc", "name", "parameters", "ports", "signals", "spicetype"],
    ) -> None: ...

class Package(Message):
    """vlsir.circuit_pb2.Package"""

    domain: str
    @property
    def modules(self) -> RepeatedCompositeFieldContainer[Module]: ...
    @property
    def ext_modules(
        self,
    ) -> RepeatedCompositeFieldContainer[_ExternalModule]: ...
    desc: str
    def __init__(
        self,
        *,
        domain: str | None = ...,
        modules: Iterable[Module] | None = ...,
        ext_modules: Iterable[_ExternalModule] | None = ...,
        desc: str | None = ...,
    ) -> None: ...
    def ClearField(
        self, field_name: Literal["desc", "domain", "ext_modules", "modules"]
    ) -> None: ...

class _NetlistFormat(enum.Enum):
    """vlsirtools.netlist.NetlistFormat"""

    VERILOG = "verilog"
    SPECTRE = "spectre"
    SPICE = "spice"
    NGSPICE = "ngspice"
    XYCE = "xyce"
    HSPICE = "hspice"
    CDL = "cdl"

class _NetlistOptions:
    """vlsirtools.netlist.NetlistOptions"""

    indent: str
    width: int
    def __init__(self, indent: str = "  ", width: int = 80) -> None: ...

# vlsirtools 7.0.0 raises NotImplementedError for any opts but None; the
# parameter keeps its declared type so that the call shape stays the same.
def netlist(
    pkg: Package,
    dest: IO[str],
    fmt: _NetlistFormat | str = "spectre",
    opts: _NetlistOptions | None = None,
) -> None:
    """Writes pkg to dest as a netlist in format fmt."""
