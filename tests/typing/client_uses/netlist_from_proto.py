from vlsir.circuit_pb2 import Package
from vlsir.netlist_pb2 import NetlistInput
from vlsirtools.netlist import netlist_from_proto

print(netlist_from_proto(NetlistInput(pkg=Package(), fmt="SPICE", netlist_path="/dev/null")))
