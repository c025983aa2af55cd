from vlsirtools.spice import SimInput, TranInput

print(SimInput(top="tb"), TranInput(tstop=1e-9))
