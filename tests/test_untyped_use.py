"""A user's code that the types extra has not typed: quillmere's own stub types
the module's names, vlsir and vlsirtools stay untyped, and the checkers in
their default modes report nothing in the README's example. make dist runs
this where the plain install alone is (its sdist without the extra); with
the extra installed, test_typing.py holds the same example to the strict
modes."""

from __future__ import annotations

import json
from concurrent.futures import ThreadPoolExecutor

from test_typing import CHECKERS, PYRIGHTS, mypy_errors, pyright_errors, readme_example


def test_the_readme_example_checks_clean_in_every_checkers_default_mode(tmp_path):
    # Written out of the checkout, so that only the installed packages are seen.
    (tmp_path / "readme_example.py").write_text(readme_example())
    (tmp_path / "pyrightconfig.json").write_text(
        json.dumps({"typeCheckingMode": "standard", "pythonVersion": "3.12"})
    )
    with ThreadPoolExecutor() as pool:
        mypy = pool.submit(mypy_errors, tmp_path, ["readme_example.py"])
        pyrights = {c: pool.submit(pyright_errors, c, tmp_path) for c in PYRIGHTS}
        found = {"mypy": mypy.result(), **{c: f.result() for c, f in pyrights.items()}}
    assert found == {checker: {} for checker in CHECKERS}
