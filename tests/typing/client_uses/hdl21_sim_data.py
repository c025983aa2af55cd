from vlsirtools.spice import SimResultUnion
from vlsirtools.spice import sim_data as sd
from vlsirtools.spice.sim_data import AnalysisType, SimResult

print(SimResultUnion, sd.TranResult, AnalysisType.TRAN, SimResult)
