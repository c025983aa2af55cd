"""Float field given text."""

from quillmere.core.qmr_vlsir import ParamValue

ParamValue(double_value="1k")  # type: ignore[arg-type]  # pyright: ignore[reportArgumentType]
