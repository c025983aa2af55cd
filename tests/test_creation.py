"""Creating the module object from its spec, before any execution."""

import pytest
from qmr_probe import COPY_ORDER, MODULE, REINITIALISATION
from snippet_runner import run_snippet

FULL_SPEC = {
    "name": MODULE,
    "loader": "the loader",
    "origin": "/the/origin.so",
    "parent": "quillmere.core",
    "submodule_search_locations": None,
}


def test_first_import_gives_the_documented_module():
    outcome = run_snippet("""
        import quillmere.core.qmr_vlsir as m
        spec = m.__spec__
        report({"name": m.__name__, "doc": m.__doc__, "loader": m.__loader__ is spec.loader,
                "file": m.__file__ == spec.origin, "package": m.__package__,
                "has_path": hasattr(m, "__path__")})
    """)
    assert outcome.result == {
        "name": MODULE,
        "doc": "The imports from vlsirtools.",
        "loader": True,
        "file": True,
        "package": "quillmere.core",
        "has_path": False,
    }


@pytest.mark.parametrize(
    "changes, expected",
    [
        (
            {},
            {
                "__loader__": "the loader",
                "__file__": "/the/origin.so",
                "__package__": "quillmere.core",
            },
        ),
        (
            {"submodule_search_locations": ["/a", "/b"]},
            {
                "__loader__": "the loader",
                "__file__": "/the/origin.so",
                "__package__": "quillmere.core",
                "__path__": ["/a", "/b"],
            },
        ),
        (
            {"parent": None, "origin": None},
            {"__loader__": "the loader", "__file__": None, "__package__": None},
        ),
        (
            {"origin": "<attribute-error-subclass>"},
            {"__loader__": "the loader", "__package__": "quillmere.core"},
        ),
        (
            {"loader": None, "parent": "<attribute-error-subclass>"},
            {"__loader__": None, "__file__": "/the/origin.so", "__package__": None},
        ),
    ],
    ids=[
        "plain",
        "search-locations",
        "none-values",
        "origin-missing",
        "parent-missing-keeps-default",
    ],
)
def test_spec_attributes_are_copied(changes, expected):
    outcome = run_snippet(
        """
        import dataclasses, qmr_probe
        # A subclass of AttributeError counts as missing too.
        spec = {k: dataclasses.FrozenInstanceError(k) if v == "<attribute-error-subclass>" else v
                for k, v in params.items()}
        module, reads = qmr_probe.create(spec)
        copied = {k: v for k, v in vars(module).items()
                  if k in ("__loader__", "__file__", "__package__", "__path__")}
        report({"name": module.__name__, "copied": copied, "reads": reads})
    """,
        params={**FULL_SPEC, **changes},
    )
    assert outcome.result == {"name": FULL_SPEC["name"], "copied": expected, "reads": COPY_ORDER}


@pytest.mark.parametrize(
    "attribute, error, later_reads",
    [
        ("name", "AttributeError", []),
        ("loader", "RuntimeError", []),
        ("origin", "KeyError", ["loader"]),
        ("submodule_search_locations", "ZeroDivisionError", ["loader", "origin", "parent"]),
    ],
)
def test_a_failing_spec_read_fails_the_creation(attribute, error, later_reads):
    outcome = run_snippet(
        """
        import builtins, qmr_probe
        spec = dict(params["spec"])
        if params["error"] == "AttributeError":
            del spec[params["attribute"]]
        else:
            spec[params["attribute"]] = getattr(builtins, params["error"])("from the spec")
        try:
            qmr_probe.create(spec)
        except Exception as exc:
            report({"type": type(exc).__name__, "reads": exc.module_reads})
    """,
        params={"spec": FULL_SPEC, "attribute": attribute, "error": error},
    )
    assert outcome.result == {
        "type": error,
        "reads": ["name", *later_reads, *([attribute] if attribute != "name" else [])],
    }


def test_creations_before_execution_are_distinct_and_only_the_first_executes():
    outcome = run_snippet("""
        import _imp, qmr_probe, sys
        qmr_probe.fakes()
        spec = qmr_probe.spec_for()
        first, second = _imp.create_dynamic(spec), _imp.create_dynamic(spec)
        _imp.exec_dynamic(first)
        try:
            _imp.exec_dynamic(second)
            refused = None
        except RuntimeError as exc:
            refused = [str(exc), qmr_probe.module_entries(exc)]
        third = _imp.create_dynamic(spec)
        report({"distinct": first is not second, "refused": refused,
                "recorded": third is first, "registered": sys.modules[qmr_probe.MODULE] is first,
                "second_untouched": "Connection" not in vars(second)})
    """)
    assert outcome.result == {
        "distinct": True,
        "refused": [REINITIALISATION, []],
        "recorded": True,
        "registered": True,
        "second_untouched": True,
    }
