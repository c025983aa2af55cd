import vlsir

from .base import Netlister as Netlister

class SpectreSpiceShared(Netlister):
    """Shared logic between Spectre and Spice netlisters.
    Designed to be a parent class of both."""
    @classmethod
    def format_param_decl(cls, param: vlsir.Param) -> str:
        """Format a parameter-declaration. The `value` field serves as the default value."""
    @classmethod
    def format_prefix(cls, pre: vlsir.SIPrefix.ValueType) -> str:
        """Format a `SIPrefix` to a string"""
