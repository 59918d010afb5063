import importlib.util
import os
import shlex
import sys
from pathlib import Path

import pytest


def _build_testing_module():
    """Puts the test-only module `_pyvek_testing`, built for this source tree,
    on the path of this process and of the interpreters that tests start
    (cmake/testing_module.py builds it; the wheel does not ship it)."""
    spec = importlib.util.spec_from_file_location(
        "testing_module", Path(__file__).parents[1] / "cmake" / "testing_module.py")
    testing_module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(testing_module)
    cmake_args = shlex.split(os.environ.get("PYVEK_TESTING_CMAKE_ARGS", ""))
    try:
        directory = str(testing_module.build(cmake_args))
    except RuntimeError as e:
        pytest.exit(str(e), returncode=pytest.ExitCode.USAGE_ERROR)
    sys.path.insert(0, directory)
    os.environ["PYTHONPATH"] = os.pathsep.join(filter(None, [directory, os.environ.get("PYTHONPATH")]))


def pytest_configure(config):
    config.addinivalue_line(
        "markers", "heavy: a large input that takes seconds in a plain build; skipped when PYVEK_SKIP_HEAVY is set "
                   "(the sanitizer run)")
    _build_testing_module()


def pytest_collection_modifyitems(config, items):
    if not os.environ.get("PYVEK_SKIP_HEAVY"):
        return
    skip = pytest.mark.skip(reason="PYVEK_SKIP_HEAVY is set")
    for item in items:
        if "heavy" in item.keywords:
            item.add_marker(skip)
