"""Every use that user code makes of the module's classes and that runs:
construction, attribute access and assignment, isinstance(), issubclass(), a
class pattern, and an enum type nested in a class in an annotation. Checked
strict with the types extra, and in each checker's default mode without it
(test_untyped_use.py), where no checker may refuse any line."""

import io

from quillmere.core.qmr_vlsir import (
    ConnectionTarget,
    Module,
    Package,
    Port,
    Signal,
    netlist,
)


def direction_of(port: Port) -> Port.Direction.ValueType:
    return port.direction


def describe(value: object) -> str:
    if isinstance(value, Signal):
        return f"signal {value.name}"
    match value:
        case Port(signal=signal):
            return f"port {signal}"
        case Module(name=name):
            return f"module {name}"
        case _:
            return "something else"


def is_message(kind: type) -> bool:
    return issubclass(kind, (Port, Module))


port = Port(signal="vin", direction="INPUT")
port.direction = "OUTPUT"
directions: list[Port.Direction.ValueType] = [direction_of(port)]
target = ConnectionTarget(sig="vin")
assert target.sig == "vin" and directions == [Port.Direction.OUTPUT]
module = Module(name="top", ports=[port], signals=[Signal(name="vin", width=1)])
assert [describe(v) for v in (port, module.signals[0], module, 1)] == [
    "port vin",
    "signal vin",
    "module top",
    "something else",
]
assert is_message(Port) and not is_message(int)
out = io.StringIO()
netlist(Package(domain="example", modules=[module]), out, fmt="spice")
assert ".SUBCKT top" in out.getvalue()
print("every use ran")
