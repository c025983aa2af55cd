from collections.abc import Mapping
from dataclasses import dataclass
from enum import Enum
from typing import ClassVar, TypeAlias

import numpy as np
import vlsir.spice_pb2 as vsp

class AnalysisType(Enum):
    """Enumerated Analysis-Types
    Values are equal to the keys of the VLSIR `Analysis` type-union."""

    OP = "op"
    DC = "dc"
    AC = "ac"
    TRAN = "tran"
    NOISE = "noise"
    MONTE = "monte"
    SWEEP = "sweep"
    CUSTOM = "custom"

@dataclass
class OpResult:
    analysis_name: str
    data: Mapping[str, float]
    vlsir_type: ClassVar[AnalysisType] = ...
    def to_proto(self) -> vsp.OpResult: ...

@dataclass
class DcResult:
    analysis_name: str
    indep_name: str
    data: Mapping[str, np.ndarray]
    measurements: Mapping[str, float]
    vlsir_type: ClassVar[AnalysisType] = ...
    def to_proto(self) -> vsp.DcResult: ...

@dataclass
class TranResult:
    analysis_name: str
    data: Mapping[str, np.ndarray]
    measurements: Mapping[str, float]
    vlsir_type: ClassVar[AnalysisType] = ...
    def to_proto(self) -> vsp.TranResult: ...

@dataclass
class AcResult:
    analysis_name: str
    freq: np.ndarray
    data: Mapping[str, np.ndarray]
    measurements: Mapping[str, float]
    vlsir_type: ClassVar[AnalysisType] = ...
    def to_proto(self) -> vsp.AcResult:
        """Convert to a VLSIR `AcResult` proto object
        Primarily "flattens" the complex-valued data into a single list."""

@dataclass
class NoiseResult:
    analysis_name: str
    data: Mapping[str, np.ndarray]
    integrated_noise: Mapping[str, float]
    measurements: Mapping[str, float]
    vlsir_type: ClassVar[AnalysisType] = ...
    def to_proto(self) -> vsp.AcResult: ...

@dataclass
class SweepResult:
    vlsir_type: ClassVar[AnalysisType] = ...
    def __post_init__(self) -> None: ...

@dataclass
class MonteResult:
    vlsir_type: ClassVar[AnalysisType] = ...
    def __post_init__(self) -> None: ...

@dataclass
class CustomAnalysisResult:
    """Custom Analysis "Results"
    No data is returned from these simulator-specific analyses;
    an empty `CustomAnalysisResult` is simply added to their overall results-list
    to pair with its input analysis, keeping all others aligned."""

    vlsir_type: ClassVar[AnalysisType] = ...

AnalysisResult: TypeAlias = (
    AcResult | DcResult | TranResult | OpResult | SweepResult | MonteResult | CustomAnalysisResult
)
AnalysisIndex: TypeAlias = int | str | AnalysisType | vsp.Analysis

@dataclass
class AnalysisResultsTable:
    """# Multi-Indexed Table of Analysis Results
    Accessible by analysis-type, index, and name."""

    order: list[AnalysisResult]
    names: dict[str, AnalysisResult]
    types: dict[AnalysisType, list[AnalysisResult]]
    @classmethod
    def create(cls, results: SimResult) -> AnalysisResultsTable:
        """Create an index from a `SimResult` object."""
    def get(self, key: AnalysisIndex) -> AnalysisResult:
        """Index into our results by type, index, or name."""

@dataclass
class SimResult:
    """Results from a Mult-Analysis `Sim`"""

    an: list[AnalysisResult] = ...
    def __post_init__(self) -> None: ...
    def index(self) -> None:
        """Recreate our multi-index table. Generally required on changes to primary list `an`."""
    def __getitem__(self, key: AnalysisIndex) -> AnalysisResult:
        """Index into our results by type, index, or name."""
    def get(self, key: AnalysisIndex) -> AnalysisResult:
        """Get one of our analysis-results by type, index, or name."""
    def to_proto(self) -> vsp.SimResult:
        """Convert to a VLSIR `SimResult` proto object."""
