import vlsir.circuit_pb2 as vckt

print(vckt.Port(signal="a", direction=1))
