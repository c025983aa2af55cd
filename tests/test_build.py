"""What the build produces: the library's face to the loader, and the target
version that the module believes it was built for."""

import importlib.util
import subprocess
import tomllib
from pathlib import Path

import elf_checks
import pytest
from conftest import ROOT
from qmr_probe import BOUND_NAMES, version_warning
from scenario_runner import run
from scenarios import build
from scenarios.record import Outcome


def library_bytes(path):
    return Path(path).read_bytes()


def test_exports_only_the_entry_point(extension_path):
    assert elf_checks.export_problems(library_bytes(extension_path)) == []


def sanitized_build() -> bool:
    spec = importlib.util.find_spec("quillmere.core.qmr_vlsir")
    needed = elf_checks.needed_libraries(library_bytes(spec.origin)) if spec and spec.origin else []
    return any(name.startswith("libasan.") for name in needed)


@pytest.mark.skipif(
    sanitized_build(),
    reason="the sanitized build links the sanitizer runtimes and libstdc++ by design",
)
def test_needs_nothing_but_the_c_library(extension_path):
    # The build needs not even libc today.
    assert elf_checks.needed_problems(library_bytes(extension_path)) == []


# Small libraries that break one fact each, so that each check is seen to
# catch what it is for.
@pytest.mark.parametrize(
    "source, libraries, exports_wrong, needs_wrong",
    [
        ("int PyInit_qmr_vlsir(void) { return 0; }", [], False, False),
        (
            '__attribute__((visibility("hidden"))) int helper(void) { return 1; }\n'
            "int PyInit_qmr_vlsir(void) { return helper(); }",
            [],
            False,
            False,
        ),
        (
            "int PyInit_qmr_vlsir(void) { return 0; }\nint helper(void) { return 1; }",
            [],
            True,
            False,
        ),
        ("int helper(void) { return 0; }", [], True, False),
        (
            "double cos(double);\ndouble PyInit_qmr_vlsir(double x) { return cos(x); }",
            ["-Wl,--no-as-needed", "-lm"],
            False,
            True,
        ),
    ],
    ids=["entry-point-alone", "hidden-helper", "second-export", "no-entry-point", "needs-libm"],
)
def test_the_checks_catch_a_library_that_breaks_them(
    tmp_path, source, libraries, exports_wrong, needs_wrong
):
    (tmp_path / "lib.c").write_text(source)
    library = tmp_path / "lib.so"
    subprocess.run(
        ["cc", "-shared", "-fPIC", "-o", str(library), str(tmp_path / "lib.c"), *libraries],
        check=True,
    )
    data = library.read_bytes()
    assert bool(elf_checks.export_problems(data)) == exports_wrong
    assert bool(elf_checks.needed_problems(data)) == needs_wrong


def test_file_name_carries_the_interpreters_extension_suffix(extension_path):
    import sysconfig

    assert extension_path.endswith(
        "/quillmere/core/qmr_vlsir" + sysconfig.get_config_var("EXT_SUFFIX")
    )


def test_a_311_target_build_warns_once_and_still_executes(target_311_build):
    warned = run(build.warns_once, target_311_build)
    assert warned == build.Warned(
        Outcome(
            bound=BOUND_NAMES,
            wrong=[],
            registered=True,
            warnings=[f"RuntimeWarning: {version_warning('3.11')}"],
        ),
        places=[warned.expected_place],
        expected_place=warned.expected_place,
    )


# What users who turn warnings into errors meet is the hostile-environment
# table's.


def test_the_build_group_is_the_build_backend_that_pyproject_names():
    # The Makefile's installs build without isolation, with the build group's
    # backend: it must be the one a plain pip install would fetch.
    with open(ROOT / "pyproject.toml", "rb") as f:
        pyproject = tomllib.load(f)
    assert pyproject["dependency-groups"]["build"] == pyproject["build-system"]["requires"]
