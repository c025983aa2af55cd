"""None assigned to an enum field."""

from quillmere.core.qmr_vlsir import Port

Port().direction = None  # type: ignore[assignment]  # pyright: ignore[reportAttributeAccessIssue]
