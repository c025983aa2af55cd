from vlsirtools.netlist.main import NetlistFormat

print(NetlistFormat.SPICE)
