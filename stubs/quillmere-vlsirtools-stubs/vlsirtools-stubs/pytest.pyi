from dataclasses import dataclass
from enum import Enum

import pytest
from _typeshed import Incomplete

class SimulatorTestMode(Enum):
    """# Enumerated Per-Simulator Test Modes"""

    REQUIRED = "required"
    IF_AVAILABLE = "if_available"
    DISABLED = "disabled"
    def skip(self) -> bool:
        """Boolean indication of whether this Simulator should be skipped."""

@dataclass
class Simulator:
    marker: str
    available: bool
    def getoption(self, config: pytest.Config) -> SimulatorTestMode | None:
        """Get this simulator's pytest option"""

simulators: dict[str, Simulator]

class Why(Enum):
    """# Enumerated reasons to be enabled or disabled."""

    DISABLED = "DISABLED"
    NOT_AVAILABLE = "NOT_AVAILABLE"
    AVAILABLE = "AVAILABLE"
    REQUIRED = "REQUIRED"
    def enabled(self) -> bool:
        """# Boolean enabledness indicator"""

@dataclass
class SimulatorSettingPair:
    """# Simulator-Setting Pair
    The combination of a `Simulator` and its current test-setting."""

    simulator: Simulator
    mode: SimulatorTestMode
    enabled: bool
    why: Why
    @staticmethod
    def new(simulator: Simulator, mode: SimulatorTestMode) -> SimulatorSettingPair:
        """# Create a SimulatorSettingPair from a Simulator and a test mode."""

def pytest_configure(config) -> None:
    """# PyTest Configuration
    Adds a marker for each supported simulator."""

def pytest_addoption(parser) -> None:
    """PyTest Command-Line Option Additions"""

skip_disabled: Incomplete
skip_not_available: Incomplete

def pytest_collection_modifyitems(config, items) -> None:
    """Examine each test item, and skip them based on `SimulatorSettings`."""
