"""quillmere: circuit design flows over the vlsir schema."""

# Written once, in pyproject.toml; read from the installed metadata.
__version__: str


def __getattr__(name: str) -> str:
    # On first use only: importlib.metadata costs more than the rest of the
    # package's import, and it pulls in zipfile and zlib.
    if name == "__version__":
        from importlib.metadata import version

        globals()[name] = found = version(__name__)
        return found
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
