"""What the installed package tells about itself, and what users who turn
warnings into errors meet when they import the module."""

import tomllib

import pytest
from conftest import ROOT
from snippet_runner import run_snippet

# The filter that the README gives: protobuf 4's C extension warns about its
# own types on Python 3.12 while vlsir loads.
PROTOBUF_FILTER = "ignore:Type google._upb._message:DeprecationWarning"


def test_version_is_the_one_of_pyproject_without_the_extension():
    outcome = run_snippet("""
        import sys
        import quillmere
        # Bound by the import itself: no module __getattr__ computes it later.
        bound = "__version__" in vars(quillmere) and "__getattr__" not in vars(quillmere)
        version = quillmere.__version__
        metadata_loaded = "importlib.metadata" in sys.modules
        import importlib.metadata
        report({"version": version,
                "metadata": importlib.metadata.version("quillmere"),
                "bound_at_import": bound,
                "metadata_loaded": metadata_loaded,
                "extension_loaded": "quillmere.core.qmr_vlsir" in sys.modules,
                "vlsir_loaded": "vlsir" in sys.modules})
    """)
    with open(ROOT / "pyproject.toml", "rb") as f:
        declared = tomllib.load(f)["project"]["version"]
    assert outcome.result == {
        "version": declared,
        "metadata": declared,
        "bound_at_import": True,
        "metadata_loaded": False,
        "extension_loaded": False,
        "vlsir_loaded": False,
    }


@pytest.mark.parametrize(
    "options, error",
    [
        (["-W", "error"], "DeprecationWarning: Type google._upb._message."),
        (["-W", "error", "-W", PROTOBUF_FILTER], None),
    ],
    ids=["warnings-as-errors", "with-the-protobuf-filter"],
)
def test_warnings_as_errors_meet_protobufs_warning_alone(options, error):
    outcome = run_snippet(
        """
        import quillmere.core.qmr_vlsir as m
        report(m.Package.__module__)
        """,
        *options,
    )
    if error is None:
        assert outcome.result == "circuit_pb2"
    else:
        assert outcome.returncode == 1
        assert error in outcome.stderr
