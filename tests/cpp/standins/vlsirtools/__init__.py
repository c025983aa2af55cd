"""A stand-in for vlsirtools: the real one imports numpy, which refuses to be
imported again once an interpreter runtime has been finalised."""

from qmr_probe import NAMES_OF


def _function(pkg, dest, fmt="spice"): ...


# A function for each name the module takes from here.
globals().update({name: _function for name in NAMES_OF[__name__]})
