"""HasField on a field without presence."""

from quillmere.core.qmr_vlsir import Param

Param(name="r").HasField("name")  # type: ignore[arg-type]  # pyright: ignore[reportArgumentType]
