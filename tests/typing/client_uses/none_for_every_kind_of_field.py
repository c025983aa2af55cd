from vlsir.circuit_pb2 import Instance, Module

print(Module(name=None, ports=None), Instance(name="i", module=None, parameters=None))
