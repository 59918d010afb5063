import os

import pytest


def pytest_configure(config):
    config.addinivalue_line(
        "markers", "heavy: a large input that takes seconds in a plain build; skipped when PYVEK_SKIP_HEAVY is set "
                   "(the sanitizer run)")


def pytest_collection_modifyitems(config, items):
    if not os.environ.get("PYVEK_SKIP_HEAVY"):
        return
    skip = pytest.mark.skip(reason="PYVEK_SKIP_HEAVY is set")
    for item in items:
        if "heavy" in item.keywords:
            item.add_marker(skip)
