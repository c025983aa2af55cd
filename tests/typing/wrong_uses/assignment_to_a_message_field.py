"""Assignment to a message field."""

from quillmere.core.qmr_vlsir import Connection, ConnectionTarget

Connection(portname="p").target = ConnectionTarget(sig="a")  # type: ignore[misc]  # pyright: ignore[reportAttributeAccessIssue]
