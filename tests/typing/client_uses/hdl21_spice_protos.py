import vlsir.spice_pb2 as vsp
from vlsir import circuit_pb2 as circuit

inp = vsp.SimInput(pkg=circuit.Package(), top="tb", an=[vsp.Analysis(op=vsp.OpInput())])
print(inp, vsp.SimOptions(name="reltol", value=None))
