"""quillmere: circuit design flows over the vlsir schema."""

# Written into the wheel by the build, from the version in pyproject.toml.
from ._version import __version__ as __version__
