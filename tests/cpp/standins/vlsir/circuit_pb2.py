from qmr_probe import NAMES_OF

# A class for each name the module takes from here.
globals().update({name: type(name, (), {}) for name in NAMES_OF[__name__]})
