from . import ngspice as ngspice
from . import spectre as spectre
from . import xyce as xyce
from .spice import *
