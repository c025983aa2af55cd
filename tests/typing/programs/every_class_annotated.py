"""Each class the module binds in an annotation, as user code annotates: a
parameter, a return, a variable, inside list[...], type[...] and | None.
Checked strict with the types extra, in the default modes without it."""

import sys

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


def value(ohms: float) -> ParamValue:
    return ParamValue(double_value=ohms)


def parameter(name: str, given: ParamValue) -> Param:
    return Param(name=name, value=given)


def external(name: str) -> Reference:
    reference: Reference = Reference()
    reference.external.domain = "vlsir.primitives"
    reference.external.name = name
    return reference


def to(signal: str, target: type[ConnectionTarget] = ConnectionTarget) -> Connection:
    return Connection(portname=signal, target=target(sig=signal))


def resistor(name: str, connections: list[Connection]) -> Instance:
    return Instance(
        name=name,
        module=external("resistor"),
        parameters=[parameter("r", value(1e3))],
        connections=connections,
    )


def port(signal: Signal, kind: type[Port] = Port) -> Port:
    return kind(signal=signal.name, direction="INOUT")


def first_port(module: Module) -> Port | None:
    return module.ports[0] if module.ports else None


signals: list[Signal] = [Signal(name=name, width=1) for name in ("p", "n")]
load: Module = Module(
    name="load",
    ports=[port(signal) for signal in signals],
    signals=signals,
    instances=[resistor("r", [to("p"), to("n")])],
)
package: qmr_vlsir.Package = Package(domain="quillmere.annotated", modules=[load])


def emit(package: Package) -> None:
    netlist(package, sys.stdout, fmt="spice")


if __name__ == "__main__":
    emit(package)
    print(first_port(load))
