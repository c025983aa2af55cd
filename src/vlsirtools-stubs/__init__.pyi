"""Types of vlsirtools 7.0.0, which ships none: its netlisting API only
(a partial stub package). The names declared here are the package's own."""

from .netlist.main import netlist as netlist

__version__: str
