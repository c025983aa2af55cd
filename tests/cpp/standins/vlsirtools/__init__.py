"""A stand-in for vlsirtools: the real one imports numpy, which refuses to be
imported again once an interpreter runtime has been finalised."""


def netlist(pkg, dest, fmt="spice"): ...
