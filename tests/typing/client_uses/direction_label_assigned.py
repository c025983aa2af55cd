import vlsir.circuit_pb2 as vckt

port = vckt.Port(signal="a")
port.direction = "INPUT"
