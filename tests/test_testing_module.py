"""The build of the test-only module shows its progress as it goes, and all
of its output when it fails."""

import io
import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).parents[1] / "cmake"))
import testing_module  # noqa: E402

BUILD_OUTPUT = [
    "[0/2] Re-checking globbed directories...",
    "[1/3] Building CXX object CMakeFiles/vek_core.dir/src/base/utf8.cc.o",
    "a compiler note",
    "[3/3] Linking CXX shared module _pyvek_testing.so",
]


def fake_build(exit_code):
    return [sys.executable, "-c", f"print({chr(10).join(BUILD_OUTPUT)!r}); raise SystemExit({exit_code})"]


def test_progress_lines_are_passed_on():
    log = io.StringIO()
    testing_module._run(fake_build(0), Path("build"), log)
    assert log.getvalue().splitlines() == ["_pyvek_testing: " + line for line in BUILD_OUTPUT[1:4:2]]


def test_a_failed_step_shows_its_whole_output():
    log = io.StringIO()
    with pytest.raises(RuntimeError, match="building _pyvek_testing failed"):
        testing_module._run(fake_build(1), Path("build"), log)
    assert log.getvalue().endswith("\n".join(BUILD_OUTPUT) + "\n")
