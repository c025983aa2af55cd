import io

import vlsirtools
from vlsir.circuit_pb2 import Module, Package

vlsirtools.netlist(
    pkg=Package(domain="g", modules=[Module(name="m")]), dest=io.StringIO(), fmt="spice"
)
