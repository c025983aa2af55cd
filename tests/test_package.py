"""What the installed package tells about itself. What users who turn
warnings into errors meet when they import the module is the
hostile-environment table's."""

import tomllib

from conftest import ROOT
from scenario_runner import run
from scenarios import package
from scenarios.package import Version


def test_version_is_the_one_of_pyproject_without_the_extension():
    with open(ROOT / "pyproject.toml", "rb") as f:
        declared = tomllib.load(f)["project"]["version"]
    assert run(package.version) == Version(
        version=declared,
        metadata=declared,
        bound_at_import=True,
        metadata_loaded=False,
        extension_loaded=False,
        vlsir_loaded=False,
    )
