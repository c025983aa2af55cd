import dataclasses

from vlsirtools.netlist import NetlistOptions

print(dataclasses.replace(NetlistOptions(), width=120).width)
