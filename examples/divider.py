"""A parameterised resistor divider, netlisted to SPICE through quillmere."""

import sys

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


def primitive(name: str) -> Reference:
    """A reference to one of vlsir's primitive modules."""
    reference = Reference()
    # The external name's class is not among the module's names: filled in place.
    reference.external.domain = "vlsir.primitives"
    reference.external.name = name
    return reference


def connect(**ports: str) -> list[Connection]:
    return [
        Connection(portname=port, target=ConnectionTarget(sig=signal))
        for port, signal in ports.items()
    ]


def resistor(name: str, ohms: float, p: str, n: str) -> Instance:
    return Instance(
        name=name,
        module=primitive("resistor"),
        parameters=[Param(name="r", value=ParamValue(double_value=ohms))],
        connections=connect(p=p, n=n),
    )


def divider() -> Module:
    """vin -> r_top -> vout -> r_bottom -> gnd, 2:1 by default."""
    return Module(
        name="divider",
        ports=[Port(signal=name, direction="INOUT") for name in ("vin", "vout", "gnd")],
        signals=[Signal(name=name, width=1) for name in ("vin", "vout", "gnd")],
        instances=[
            resistor("r_top", 10e3, p="vin", n="vout"),
            resistor("r_bottom", 10e3, p="vout", n="gnd"),
        ],
    )


def main() -> None:
    package = Package(domain="quillmere.examples", modules=[divider()])
    netlist(package, sys.stdout, fmt="spice")


if __name__ == "__main__":
    main()
