import importlib
import importlib.metadata
import inspect
import subprocess
import sys

import pytest

import pyvek


def test_module_docstring():
    assert pyvek.__doc__ == "The `pyvek` Python module \u2014 Mox-compatible package resolver."


def test_version_is_the_distribution_version():
    assert pyvek.__version__ == importlib.metadata.version("pyvek")


NAMES = ["solve", "parse_static_package_py", "parse_static_packages_py",
         "PackageData", "ResolvedVariant", "SolveResult"]


def test_registered_names_keep_their_order():
    assert [name for name in vars(pyvek) if not name.startswith("_")] == NAMES


def test_importing_again_shares_functions_and_classes(monkeypatch):
    # Removed from sys.modules (and put back afterwards), the module is
    # initialised again; both imports must accept each other's objects.
    monkeypatch.delitem(sys.modules, "pyvek")
    again = importlib.import_module("pyvek")
    assert all(getattr(again, name) is getattr(pyvek, name) for name in NAMES)
    assert pyvek.solve(["foo"], [again.PackageData("foo", "1")]).status == "solved"
    assert isinstance(again.solve(["foo"], [pyvek.PackageData("foo", "1")]), pyvek.SolveResult)


def test_function_signatures_are_inspectable():
    for name, obj in vars(pyvek).items():
        if callable(obj) and not isinstance(obj, type) and not name.startswith("_"):
            assert inspect.signature(obj) is not None


def test_import_in_a_subinterpreter_is_refused():
    # In a child process: the refused import leaves nanobind's state pointing
    # at the subinterpreter, which no later test should run against.
    pytest.importorskip("_xxsubinterpreters")
    script = (
        "import _xxsubinterpreters as interpreters\n"
        "interp = interpreters.create()\n"
        "try:\n"
        "    interpreters.run_string(interp, 'import pyvek')\n"
        "except interpreters.RunFailedError as e:\n"
        "    print(e)\n"
    )
    out = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, check=True).stdout
    assert out.startswith("<class 'ImportError'>: ")
    if sys.version_info < (3, 12):  # later versions refuse before the module's own check
        assert out == "<class 'ImportError'>: pyvek supports only the main interpreter\n"
