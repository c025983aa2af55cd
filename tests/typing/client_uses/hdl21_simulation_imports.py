from vlsirtools.spice import ResultFormat, SimOptions, SupportedSimulators, sim

print(sim, SimOptions(simulator=SupportedSimulators.XYCE, fmt=ResultFormat.SIM_DATA))
