import vlsir.circuit_pb2 as vckt

port = vckt.Port(signal="a")
port.direction = vckt.Port.Direction.OUTPUT
