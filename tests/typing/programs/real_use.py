"""Real use of every name of the module, and of what it does not bind from
vlsir and vlsirtools: string enum labels, one class one type from either
place. assert_type fails on Any, so an untyped or loosened stub fails."""

import io
from typing import Literal, assert_type

import vlsir
import vlsir.circuit_pb2
import vlsir.utils_pb2
import vlsirtools
from vlsir.circuit_pb2 import ExternalModule, Slice, SpiceType
from vlsir.utils_pb2 import Prefixed, QualifiedName, SIPrefix
from vlsirtools.netlist import NetlistFormat, NetlistOptions

import quillmere
from quillmere.core import qmr_vlsir
from quillmere.core.qmr_vlsir import (
    Connection,
    ConnectionTarget,
    Instance,
    Module,
    Package,
    Param,
    ParamValue,
    Port,
    Reference,
    Signal,
    netlist,
)


def resistor(name: str, ohms: float, p: str, n: str) -> Instance:
    primitive = Reference()
    primitive.external.domain = "vlsir.primitives"  # filled in place: no assignment
    primitive.external.name = "resistor"
    return Instance(
        name=name,
        module=primitive,
        parameters=[Param(name="r", value=ParamValue(double_value=ohms))],
        connections=[
            Connection(portname=port, target=ConnectionTarget(sig=signal))
            for port, signal in (("p", p), ("n", n))
        ],
    )


divider = Module(
    name="divider",
    ports=[
        Port(signal="vin", direction="INPUT"),
        Port(signal="vout", direction="OUTPUT"),
        Port(signal="gnd", direction=Port.Direction.INOUT),
    ],
    signals=[Signal(name=name, width=1) for name in ("vin", "vout", "gnd")],
    instances=[resistor("r_top", 1e3, "vin", "vout"), resistor("r_bottom", 1e3, "vout", "gnd")],
)
package = Package(domain="quillmere.typing", modules=[divider])
package.modules[0].signals.add(name="spare", width=4)

ports = package.modules[0].ports
assert_type(ports[0].direction, Port.Direction.ValueType)
assert ports[0].direction == Port.INPUT and ports[1].direction == Port.Direction.OUTPUT
assert_type(Port.Direction.Name(ports[2].direction), str)
assert_type(Port.Direction.Value("NONE"), Port.Direction.ValueType)
assert_type(package.modules[0].signals[-1].width, int)
target = package.modules[0].instances[0].connections[0].target
assert_type(target.WhichOneof("stype"), Literal["sig", "slice", "concat"] | None)
assert_type(package.modules[0].instances[0].HasField("module"), bool)
assert_type(package.SerializeToString(), bytes)
assert_type(qmr_vlsir.__all__, list[str])
assert_type(qmr_vlsir.__test__, dict[str, object])

out = io.StringIO()
assert_type(netlist(package, out, fmt="spice"), None)
netlist(package, io.StringIO())
print(out.getvalue())

# What the module does not bind, from vlsir and vlsirtools themselves.
external = ExternalModule(
    name=QualifiedName(domain="vlsir.primitives", name="vsource"),
    ports=[Port(signal="p"), Port(signal="n")],
    spicetype=SpiceType.VSOURCE,
)
package.ext_modules.append(external)
assert_type(package.ext_modules[0].name.domain, str)
assert_type(external.spicetype, SpiceType.ValueType)
delay = Prefixed(prefix="NANO", double_value=1.5)
assert_type(delay.prefix, SIPrefix.ValueType)
assert delay.prefix == SIPrefix.NANO == vlsir.SIPrefix.NANO
assert_type(Slice(signal="bus", top=3, bot=0).top, int)
assert_type(vlsir.circuit.Module, type[vlsir.circuit_pb2.Module])
assert_type(vlsir.__version__, str)
assert_type(quillmere.__version__, str)


# One class, one type: an object from either place where the other's is expected.
def port_names(module: vlsir.circuit_pb2.Module) -> list[str]:
    return [port.signal for port in module.ports]


def first_port(package: qmr_vlsir.Package) -> Port:
    return package.modules[0].ports[0]


assert port_names(divider) == ["vin", "vout", "gnd"]
assert_type(first_port(vlsir.circuit_pb2.Package(modules=[divider])), vlsir.circuit_pb2.Port)
assert_type(Reference(local="divider"), vlsir.utils_pb2.Reference)
assert_type(vlsir.Param(name="w"), Param)
assert vlsirtools.netlist is netlist
spice = io.StringIO()
vlsirtools.netlist(vlsir.circuit_pb2.Package(modules=[divider]), spice, fmt=NetlistFormat.SPICE)
netlist(package, io.StringIO(), fmt=NetlistFormat.get("xyce"))
assert_type(NetlistFormat.SPICE.to_proto(), vlsir.netlist_pb2.NetlistFormat.ValueType)
assert spice.getvalue().startswith("* ") and NetlistOptions().width == 80
