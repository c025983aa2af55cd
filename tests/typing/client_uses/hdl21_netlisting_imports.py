from vlsirtools.netlist import NetlistFormat, NetlistFormatSpec, NetlistOptions
from vlsirtools.netlist import netlist as vlsir_netlist

print(vlsir_netlist, NetlistFormat("spice"), NetlistFormatSpec, NetlistOptions(width=100))
