"""What the installed package tells about itself."""

from __future__ import annotations

import sys
from dataclasses import dataclass

from qmr_probe import MODULE


@dataclass(frozen=True)
class Version:
    version: str
    # What the distribution's metadata says.
    metadata: str
    # Bound by the import itself: no module __getattr__ computes it later.
    bound_at_import: bool
    # Loaded by the import of quillmere alone.
    metadata_loaded: bool
    extension_loaded: bool
    vlsir_loaded: bool


def version() -> Version:
    import quillmere

    bound = "__version__" in vars(quillmere) and "__getattr__" not in vars(quillmere)
    version = quillmere.__version__
    metadata_loaded = "importlib.metadata" in sys.modules
    import importlib.metadata

    return Version(
        version=version,
        metadata=importlib.metadata.version("quillmere"),
        bound_at_import=bound,
        metadata_loaded=metadata_loaded,
        extension_loaded=MODULE in sys.modules,
        vlsir_loaded="vlsir" in sys.modules,
    )
