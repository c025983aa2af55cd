"""The names bound at run time that the stubs must agree with: the module's
own (its public names and the dunders it binds itself), printed as JSON."""

import json
import types

from quillmere.core import qmr_vlsir

# Set from the spec by the import system, or bound for the module's own
# frames: no stub declares them.
UNSTUBBED = {"__file__", "__loader__", "__spec__", "__package__", "__path__", "__cached__"}
UNSTUBBED.add("__builtins__")

empty = vars(types.ModuleType("empty"))
print(json.dumps(sorted(n for n in vars(qmr_vlsir) if n not in empty and n not in UNSTUBBED)))
