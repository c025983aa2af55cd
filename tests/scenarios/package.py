"""What the installed package tells about itself."""

from __future__ import annotations

import sys

from qmr_probe import MODULE

from scenarios.record import Outcome


def version() -> Outcome:
    import quillmere

    # Bound by the import itself: no module __getattr__ computes it later.
    bound = "__version__" in vars(quillmere) and "__getattr__" not in vars(quillmere)
    version = quillmere.__version__
    metadata_loaded = "importlib.metadata" in sys.modules
    import importlib.metadata

    return Outcome(
        seen={
            "version": version,
            "metadata": importlib.metadata.version("quillmere"),
            "bound_at_import": bound,
            "metadata_loaded": metadata_loaded,
            "extension_loaded": MODULE in sys.modules,
            "vlsir_loaded": "vlsir" in sys.modules,
        }
    )
