"""What the build produces: the library's face to the loader, and the target
version that the module believes it was built for."""

import subprocess

import pytest
from qmr_probe import version_warning
from snippet_runner import run_snippet

WARNING = version_warning("3.11")


def dynamic_section(path):
    return subprocess.run(
        ["readelf", "-dW", path], capture_output=True, text=True, check=True
    ).stdout


def test_exports_only_the_entry_point(extension_path):
    symbols = subprocess.run(
        ["nm", "-D", "--defined-only", extension_path], capture_output=True, text=True, check=True
    ).stdout.split("\n")
    assert [line.split()[-1] for line in symbols if line.strip()] == ["PyInit_qmr_vlsir"]


def test_needs_nothing_but_the_c_library(extension_path):
    # No C++ runtime, no libgcc_s and no libpython: the interpreter provides
    # the Python symbols. The build needs not even libc today.
    needed = [
        line.split("[")[1].rstrip("]")
        for line in dynamic_section(extension_path).splitlines()
        if "(NEEDED)" in line
    ]
    assert set(needed) <= {"libc.so.6"}, needed


def test_file_name_carries_the_interpreters_extension_suffix(extension_path):
    import sysconfig

    assert extension_path.endswith(
        "/quillmere/core/qmr_vlsir" + sysconfig.get_config_var("EXT_SUFFIX")
    )


def test_a_311_target_build_warns_once_and_still_executes(target_311_build):
    outcome = run_snippet(
        """
        import warnings, qmr_probe
        qmr_probe.fakes()
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            module = qmr_probe.load(params)
        report({"warnings": [[w.category.__name__, str(w.message)] for w in caught],
                "bound": hasattr(module, "netlist")})
    """,
        params=target_311_build,
    )
    assert outcome.result == {"warnings": [["RuntimeWarning", WARNING]], "bound": True}


@pytest.mark.parametrize(
    "build, outcome_",
    [
        (
            "target_311_build",
            {
                "error": "RuntimeWarning",
                "message": WARNING,
                "entries": [],
                "bound": [],
                "registered": False,
            },
        ),
        ("extension_path", {"error": None, "registered": True}),
    ],
)
def test_warnings_as_errors(request, build, outcome_):
    outcome = run_snippet(
        """
        import sys, qmr_probe
        qmr_probe.fakes()
        result = qmr_probe.fail_and_report(params)
        result["registered"] = qmr_probe.MODULE in sys.modules
        if result["error"] is None:
            del result["bound"]
        report(result)
    """,
        "-W",
        "error::RuntimeWarning",
        params=request.getfixturevalue(build),
    )
    assert outcome.result == outcome_
