"""Unknown enum label assigned."""

from quillmere.core.qmr_vlsir import Port

Port().direction = "INPTU"  # type: ignore[assignment]  # pyright: ignore[reportAttributeAccessIssue]
