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


# The module that makes subinterpreters (named _interpreters from Python 3.13
# on), and the arguments that make one load single-phase extension modules as
# the main interpreter does, so that the import reaches pyvek's own check
# (isolated ones, the default from 3.12 on, refuse such modules before it).
if sys.version_info >= (3, 13):
    SUBINTERPRETERS, LEGACY = "_interpreters", "'legacy'"
elif sys.version_info >= (3, 12):
    SUBINTERPRETERS, LEGACY = "_xxsubinterpreters", "isolated=False"
else:
    SUBINTERPRETERS, LEGACY = "_xxsubinterpreters", ""


def test_import_in_a_subinterpreter_is_refused():
    # In a child process: the refused import leaves nanobind's state pointing
    # at the subinterpreter, which no later test should run against.
    pytest.importorskip(SUBINTERPRETERS)
    script = (
        f"import {SUBINTERPRETERS} as interpreters\n"
        f"interp = interpreters.create({LEGACY})\n"
        "interpreters.run_string(interp, 'try:\\n    import pyvek\\nexcept ImportError as e:\\n    print(repr(e))')\n"
    )
    out = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, check=True).stdout
    assert out == "ImportError('pyvek supports only the main interpreter')\n"
