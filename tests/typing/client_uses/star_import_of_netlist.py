from vlsirtools.netlist import *  # noqa: F403

print(SpiceNetlister, NetlistOptions)  # noqa: F405
