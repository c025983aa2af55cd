from ..spice.xyce import *
