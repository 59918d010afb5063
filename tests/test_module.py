import inspect

import pyvek


def test_module_docstring():
    assert pyvek.__doc__ == "The `pyvek` Python module \u2014 Mox-compatible package resolver."


def test_registered_names_keep_their_order():
    expected = ["solve", "parse_static_package_py", "parse_static_packages_py",
                "PackageData", "ResolvedVariant", "SolveResult"]
    assert [name for name in vars(pyvek) if not name.startswith("_")] == expected


def test_function_signatures_are_inspectable():
    for name, obj in vars(pyvek).items():
        if callable(obj) and not isinstance(obj, type) and not name.startswith("_"):
            assert inspect.signature(obj) is not None
