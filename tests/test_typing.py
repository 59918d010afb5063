"""The shipped type information: the stubs match the module, and mypy holds
callers to the interface (positional-only and keyword-only arguments, read-only
attributes, optional results)."""

import re
import subprocess
import sys
from pathlib import Path

import pytest

USAGE = Path(__file__).parent / "data" / "typed_usage.py"
CLI_SOURCES = Path(__file__).parents[1] / "python" / "pyvek_cli"

# Each line misuses the interface in one way that mypy must report.
MISUSES = {
    "keyword_only_passed_by_position": 'pyvek.solve(["a"], None, None)',
    "positional_only_passed_by_keyword": 'pyvek.solve(package_requests=["a"])',
    "unknown_mode": 'pyvek.solve(["a"], variant_select_mode="fast")',
    "int_version": 'pyvek.PackageData("a", 1)',
    "int_path": "pyvek.parse_static_packages_py([1])",
    "optional_description": 'text: str = pyvek.solve([]).failure_description',
    "optional_package": 'name: str = pyvek.parse_static_package_py("").name',
    "read_only_result": 'pyvek.solve([]).status = "solved"',
    "read_only_variant": 'pyvek.solve([]).resolved_packages[0].uri = "x"',
    "none_requires_setter": 'pyvek.PackageData("a", "1").requires = None',
    "no_such_function": "pyvek.resolve([])",
}


def run_tool(*args, cwd):
    return subprocess.run([sys.executable, "-m", *args], capture_output=True, text=True, cwd=cwd)


def test_stubs_match_the_runtime_module(tmp_path):
    """Names, kinds and signatures of everything in the module, both ways."""
    done = run_tool("mypy.stubtest", "pyvek", cwd=tmp_path)
    assert done.returncode == 0, done.stdout + done.stderr


@pytest.fixture(scope="module")
def mypy_errors(tmp_path_factory):
    """mypy --strict over the usage example, the command-line package and every misuse, in one run."""
    work = tmp_path_factory.mktemp("mypy")
    files = [str(USAGE), str(CLI_SOURCES)]
    for name, line in MISUSES.items():
        (work / f"{name}.py").write_text(f"import pyvek\n{line}\n")
        files.append(str(work / f"{name}.py"))
    done = run_tool("mypy", "--strict", "--no-incremental", "--cache-dir", str(work / "cache"),
                    *files, cwd=work)
    errors = {}
    for m in re.finditer(r"^(.+?\.py):\d+: error: (.*)$", done.stdout, re.M):
        errors.setdefault(Path(m[1]).stem, []).append(m[2])
    assert done.returncode in (0, 1), done.stdout + done.stderr
    return errors


def test_usage_example_and_cli_type_check(mypy_errors):
    clean = {k: v for k, v in mypy_errors.items() if k not in MISUSES}
    assert clean == {}


@pytest.mark.parametrize("name", MISUSES)
def test_misuse_is_reported(mypy_errors, name):
    assert mypy_errors.get(name), f"mypy accepted: {MISUSES[name]}"


def test_usage_example_runs():
    done = subprocess.run([sys.executable, str(USAGE)], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
