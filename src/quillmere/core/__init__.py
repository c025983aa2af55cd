"""Native core of quillmere.

The extension ``quillmere.core.qmr_vlsir`` is not imported here: importing it
costs the import of its dependencies, which only its users should pay.
"""
