"""Misspelt label of an enum the module does not bind."""

from vlsir.circuit_pb2 import ExternalModule

ExternalModule(spicetype="VSOURSE")  # type: ignore[arg-type]  # pyright: ignore[reportArgumentType]
