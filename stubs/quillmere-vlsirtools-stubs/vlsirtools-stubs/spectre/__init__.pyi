from ..spice.spectre import *
