"""Builds the test-only module `_pyvek_testing` (hooks into the core for the
test suite and the micro-benchmarks). It is never installed: the wheel holds
only the public module. The test suite builds it on its first run, with the
cmake, ninja and nanobind of the `test` extra, into build/testing/ of the
source tree (a directory per Python version there); later runs only rebuild
what changed. Each compile step is shown as a line as it happens.

    python cmake/testing_module.py [CMAKE_ARG ...]

builds it and prints the directory to put on sys.path (or PYTHONPATH).
CMake arguments (PYVEK_TESTING_CMAKE_ARGS in the test suite, such as
-DPYVEK_SANITIZE=ON) select another build directory of their own.
"""
from __future__ import annotations

import hashlib
import shutil
import subprocess
import sys
from collections.abc import Sequence
from pathlib import Path

SOURCE = Path(__file__).resolve().parents[1]


def build_directory(cmake_args: Sequence[str]) -> Path:
    # The module is built for the running interpreter's version.
    name = sys.implementation.cache_tag
    if cmake_args:
        name += f"-{hashlib.sha256(' '.join(cmake_args).encode()).hexdigest()[:8]}"
    return SOURCE / "build" / "testing" / name


def build(cmake_args: Sequence[str] = (), *, log=sys.stderr) -> Path:
    """Builds (or brings up to date) `_pyvek_testing` and returns its directory."""
    cmake = shutil.which("cmake")
    if cmake is None:
        raise RuntimeError("building _pyvek_testing needs CMake: pip install '.[test]'")
    directory = build_directory(cmake_args)
    # Configured once; the build reruns CMake itself when a CMake file changes.
    if not any((directory / generated).exists() for generated in ("build.ninja", "Makefile")):
        log.write(f"building the test-only module _pyvek_testing in {directory} (first run only)\n")
        generator = ["-G", "Ninja"] if shutil.which("ninja") else []
        _run([cmake, "-S", str(SOURCE), "-B", str(directory), *generator, "-DCMAKE_BUILD_TYPE=Release",
              "-DPYVEK_TESTING=ON", f"-DPython_EXECUTABLE={sys.executable}", *cmake_args], directory, log)
    _run([cmake, "--build", str(directory)], directory, log)
    return directory


def _run(command: list[str], directory: Path, log) -> None:
    """Runs a step of the build, passing on the build tool's progress lines
    ("[3/40] Building CXX object ...") as they come, but not the check for
    new source files that precedes every build; the whole output is shown
    only when the step fails."""
    output = []
    with subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True) as process:
        for line in process.stdout:
            output.append(line)
            if line.startswith("[") and "Re-checking globbed directories" not in line:
                log.write(f"_pyvek_testing: {line}")
                log.flush()
    if process.returncode != 0:
        log.write("".join(output))
        raise RuntimeError(f"building _pyvek_testing failed: {' '.join(command)}\n"
                           f"(removing {directory} starts the build over)")


if __name__ == "__main__":
    print(build(sys.argv[1:]))
