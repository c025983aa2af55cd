"""Types of vlsir 7.0.0's package namespace. Written by hand: it is vlsir's
one module that protoc does not generate. The schema modules' stubs beside it
are generated (tools/gen_type_stubs.py)."""

from . import circuit_pb2, netlist_pb2, raw_pb2, spice_pb2, tetris_pb2, utils_pb2

# vlsir itself star-imports utils_pb2 into its namespace.
from .utils_pb2 import *  # noqa: F403

__version__: str

# vlsir binds its schema modules under short names too (vlsir.circuit.Package).
circuit = circuit_pb2
netlist = netlist_pb2
raw = raw_pb2
spice = spice_pb2
tetris = tetris_pb2
utils = utils_pb2
