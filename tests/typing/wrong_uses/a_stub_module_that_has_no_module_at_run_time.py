"""A stub module that has no module at run time."""

from quillmere.core._vlsir_utils_pb2 import SIPrefix as SIPrefix  # type: ignore[import-not-found]  # pyright: ignore[reportMissingImports, reportUnknownVariableType]
