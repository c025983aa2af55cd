from vlsir.circuit_pb2 import ExternalModule

external = ExternalModule()
external.spicetype = "VSOURCE"
