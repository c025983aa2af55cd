from vlsir.circuit_pb2 import ExternalModule
from vlsirtools import SpiceType

print(SpiceType.from_schema(ExternalModule(spicetype="VSOURCE").spicetype).to_schema())
