import vlsir.circuit_pb2 as vckt

print(vckt.Port(signal="b", direction=None))
