# The module that the build writes from the project version (pyproject.toml);
# this declaration lets tools that read the checkout (an editable install) type it.
__version__: str
