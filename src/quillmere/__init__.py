"""quillmere: circuit design flows over the vlsir schema."""

from importlib.metadata import version as _version

# The version is written once, in pyproject.toml; the installed metadata
# carries it here without the extension being imported.
__version__: str = _version("quillmere")

del _version
