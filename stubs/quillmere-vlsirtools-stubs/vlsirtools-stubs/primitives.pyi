from _typeshed import Incomplete
from vlsir.circuit_pb2 import ExternalModule, Package

domain: str
desc: str
package: Package
# the loop variable that filled the package, left bound by vlsirtools
emod: ExternalModule
dct: dict[str, ExternalModule]
modname: Incomplete

def mos(name: str, domain: str | None = None, desc: str | None = None) -> ExternalModule:
    """# Mos Primitive"""

def bipolar(name: str, domain: str | None = None, desc: str | None = None) -> ExternalModule:
    """# Bipolar Primitive"""

def diode(name: str, domain: str | None = None, desc: str | None = None) -> ExternalModule:
    """# Diode Primitive"""

def tline(name: str, domain: str | None = None, desc: str | None = None) -> ExternalModule:
    """# Transmission Line Primitive"""
