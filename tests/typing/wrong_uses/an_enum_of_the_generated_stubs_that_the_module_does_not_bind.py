"""An enum of the generated stubs that the module does not bind."""

from quillmere.core.qmr_vlsir import SpiceType as SpiceType  # type: ignore[attr-defined]  # pyright: ignore[reportAttributeAccessIssue, reportUnknownVariableType]
