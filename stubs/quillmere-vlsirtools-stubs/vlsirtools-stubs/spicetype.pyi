from enum import Enum

from vlsir.circuit_pb2 import SpiceType as SchemaSpiceType

class SpiceType(Enum):
    """# Spice Type
    Enumerated Spice Types and their Instance-Name Prefixes"""

    SUBCKT = "x"
    RESISTOR = "r"
    CAPACITOR = "c"
    INDUCTOR = "l"
    MOS = "m"
    DIODE = "d"
    BIPOLAR = "q"
    VSOURCE = "v"
    ISOURCE = "i"
    VCVS = "e"
    VCCS = "g"
    CCCS = "f"
    CCVS = "h"
    TLINE = "o"
    def to_schema(self) -> SchemaSpiceType.ValueType:
        """Convert to VLSIR protobuf schema"""
    @staticmethod
    def from_schema(schema: SchemaSpiceType.ValueType) -> SpiceType:
        """Create from VLSIR schema"""
