"""A vlsir class that the module does not bind."""

from quillmere.core.qmr_vlsir import QualifiedName as QualifiedName  # type: ignore[attr-defined]  # pyright: ignore[reportAttributeAccessIssue, reportUnknownVariableType]
