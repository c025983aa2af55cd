from . import primitives as primitives
from . import spice as spice
from . import spicetype as spicetype
from .netlist import netlist as netlist
from .spice import ngspice as ngspice
from .spice import spectre as spectre
from .spice import xyce as xyce
from .spicetype import SpiceType as SpiceType

__version__: str
