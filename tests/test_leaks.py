"""Repeated solves keep memory and live objects flat, and `solve` lets go of
the packages and the callback it was given."""
import gc
import os
import sys
import weakref

import pytest

from pyvek import PackageData, solve

PACKAGES = [PackageData("app", "1", ["lib-1+"], [["py-3"], ["py-2"]]), PackageData("app", "2", ["lib-2+"]),
            PackageData("lib", "1"), PackageData("lib", "2", ["!py"]), PackageData("py", "2"), PackageData("py", "3")]


def family(name):
    return [p for p in PACKAGES if p.name == name]


def raising(name):
    raise RuntimeError("boom")


# One of each outcome, with and without a loader.
SOLVES = {
    "solved": lambda: solve(["app"], PACKAGES),
    "solved by loader": lambda: solve(["app", "py-3"], load_family=family),
    "conflict": lambda: solve(["lib-2", "py"], PACKAGES),
    "conflict by loader": lambda: solve(["app-2", "py"], load_family=family),
    "no such family": lambda: solve(["nothing"], PACKAGES),
    "bad range": lambda: solve(["app-[1"], PACKAGES),
    "duplicate": lambda: solve(["app"], PACKAGES + PACKAGES[:1]),
    "loader raises": lambda: solve(["app"], load_family=raising),
    "loader returns a string": lambda: solve(["app"], load_family=lambda name: "app"),
}
STATUS = {"solved": "solved", "solved by loader": "solved", "conflict": "failed", "conflict by loader": "failed",
          "no such family": "failed"}


def rss_bytes():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def live():
    gc.collect()
    return sys.getallocatedblocks(), len(gc.get_objects())


def run(count):
    calls = list(SOLVES.items())
    for i in range(count):
        name, call = calls[i % len(calls)]
        assert call().status == STATUS.get(name, "error"), name


def test_ten_thousand_solves_keep_memory_flat():
    run(2000)  # caches, free lists and the allocator settle
    blocks, objects = live()
    rss = rss_bytes()
    run(10_000)
    blocks_after, objects_after = live()
    assert blocks_after - blocks < 200
    assert objects_after - objects < 50
    if not os.environ.get("PYVEK_SKIP_HEAVY"):  # the sanitizer's allocator holds freed memory back
        assert rss_bytes() - rss < 2 << 20


class Loader:
    def __init__(self, behaviour):
        self.behaviour = behaviour
        self.made = []

    def __call__(self, name):
        if self.behaviour == "raises":
            raise RuntimeError("boom " + name)
        if self.behaviour == "interrupts" and name == "lib":
            raise KeyboardInterrupt
        made = [PackageData(name, "1", ["base"] if name == "app" else []), PackageData(name, "2")]
        if self.behaviour == "duplicate":
            made.append(PackageData(name, "1"))
        self.made += made
        return made


def solve_status(*args, **kwargs):
    """The status, or the name of the exception that stopped the solve (its
    traceback, which holds the callback's frames, is dropped with it)."""
    try:
        return solve(*args, **kwargs).status
    except KeyboardInterrupt:
        return "interrupted"


@pytest.mark.parametrize("behaviour, status", [
    ("loads", "solved"), ("raises", "error"), ("duplicate", "error"), ("interrupts", "interrupted")])
def test_solve_releases_packages_and_callback(behaviour, status):
    given = [PackageData("top", "1", ["app"]), PackageData("top", "2", ["app-2", "lib"])]
    counts = [sys.getrefcount(p) for p in given]
    loader = Loader(behaviour)
    gone = weakref.ref(loader)
    assert solve_status(["top"], given, load_family=loader) == status
    counts_after = [sys.getrefcount(p) for p in given]
    assert counts_after == counts
    made = loader.made
    del loader
    assert gone() is None
    # Only `made`, the loop variable and getrefcount's own argument hold what
    # the callback returned (counts are taken outside assert statements, whose
    # rewriting by pytest holds extra references).
    made_counts = [sys.getrefcount(p) for p in made]
    assert made_counts == [3] * len(made) and bool(made) == (behaviour != "raises")


def test_result_holds_no_reference_to_its_inputs():
    given = [PackageData("top", "1")]
    count = sys.getrefcount(given[0])
    result = solve(["top"], given)
    count_after = sys.getrefcount(given[0])
    assert count_after == count
    assert result.resolved_packages[0].name == "top"


def test_package_data_frees_its_records():
    """An object's record goes with its last holder: the object, a setter
    that replaces it, or a solve that kept it (a loader's objects die as it
    returns)."""
    texts = ["dep-1+"] * 200  # 6 KB a record, 120 MB if kept

    def churn(count):
        for i in range(count):
            p = PackageData("app", str(i), texts)
            p.requires = texts + ["dep"]
            p.version = "1"
            assert solve(["app"], load_family=lambda name: [p, PackageData("dep", "1")]).status == "solved"

    churn(2000)
    rss = rss_bytes()
    churn(20_000)
    if not os.environ.get("PYVEK_SKIP_HEAVY"):
        assert rss_bytes() - rss < 8 << 20
