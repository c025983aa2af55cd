from vlsirtools.netlist import (
    CdlNetlister,
    HspiceNetlister,
    NgspiceNetlister,
    SpectreNetlister,
    SpiceNetlister,
    VerilogNetlister,
    XyceNetlister,
)

print(SpiceNetlister, XyceNetlister, SpectreNetlister, VerilogNetlister, HspiceNetlister)
print(CdlNetlister, NgspiceNetlister)
