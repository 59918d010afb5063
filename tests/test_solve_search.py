"""The depth-first search over phases: what it keeps, what it counts, how far it
scales, and how an exception from inside the search leaves it."""

import pytest

import _pyvek_testing as t
from pyvek import PackageData, solve


def pkg(name, version, requires=(), variants=()):
    return PackageData(name, version, list(requires), [list(v) for v in variants])


def pigeonhole(holes):
    """holes + 1 families of `holes` versions, no two on the same version: no
    solution, found only after trying every assignment the reductions allow."""
    families = holes + 1
    packages = [(f"p{i}", str(v), [f"!p{j}-{v}" for j in range(families) if j != i], [])
                for i in range(families) for v in range(1, holes + 1)]
    return [f"p{i}" for i in range(families)], packages


def test_failed_phases_are_counted_not_kept():
    requests, packages = pigeonhole(7)
    status, _, _, description, iterations, failed, depth, _ = t.resolve(requests, packages)
    assert (status, iterations, failed) == ("Failed", 10079, 5039)
    # The stack never holds more than one waiting alternative per family.
    assert depth <= 7
    # The last failure is the one reported, and the boundary reports the same search.
    r = solve(requests, [pkg(*p) for p in packages])
    assert (r.status, r.num_iterations, r.failure_description) == ("failed", iterations, description)
    assert description.startswith("the following package conflicts caused a complete reduction:\np5-6[]")


def test_reordering_a_shared_slice_shows_in_a_later_reduction():
    # x-2 is tried first; there y is split, which puts y's versions of the
    # slice shared with the waiting x-1 branch in descending order. Every y
    # fails with x-2 (through m1..m3); with x-1 every y is reduced away, and
    # the reductions are listed in that descending order.
    packages = [pkg("x", "1"), pkg("x", "2"), pkg("y", "1", ["x-2", "m1"]), pkg("y", "2", ["x-2", "m2"]),
                pkg("y", "3", ["!x-1", "m3"])] + [pkg(f"m{i}", "1", ["x-1"]) for i in (1, 2, 3)]
    r = solve(["x", "y"], packages)
    assert (r.status, r.num_iterations) == ("failed", 7)
    assert r.failure_description == (
        "the following package conflicts caused a complete reduction:\n"
        "y-3[] requires !x-1 (conflicts with x==1)\n"
        "y-2[] requires x-2 (conflicts with x==1)\n"
        "y-1[] requires x-2 (conflicts with x==1)")


class Stop(Exception):
    pass


def test_an_exception_from_the_step_hook_ends_the_search():
    requests, packages = pigeonhole(6)
    steps = []

    def hook():
        steps.append(1)
        if len(steps) == 100:
            raise Stop

    with pytest.raises(Stop):
        t.resolve(requests, packages, step_hook=hook)
    assert len(steps) == 100
    # Nothing was left taken: the same search runs to its end afterwards.
    assert t.resolve(requests, packages)[4] == 1439


def test_an_exception_from_the_loader_ends_the_search():
    def load(name, version_range):
        if name == "c":
            raise Stop
        return [("1", ["c"] if name == "b" else [], [])]

    with pytest.raises(Stop):
        t.resolve(["a", "b"], [], load_family=load)


def test_chain_of_100000_families():
    # One phase whose scopes grow by one per extraction pass: every pass,
    # narrowing and reduction reaches only what the new scope touches.
    n = 100_000
    packages = [pkg(f"f{i:06d}", "1", [f"f{i + 1:06d}"] if i + 1 < n else []) for i in range(n)]
    r = solve(["f000000"], packages)
    assert (r.status, r.num_iterations, len(r.resolved)) == ("solved", 1, n)
    assert r.resolved[0] == ("f099999", "1", None) and r.resolved[-1] == ("f000000", "1", None)


def test_10000_families_each_decided_by_a_split():
    # Every family has two versions that all requirements accept, so the
    # search splits once per family: 10,000 phases of up to 10,000 scopes.
    n = 10_000
    packages = []
    for i in range(n):
        deps = [f"f{j:05d}-1+" for j in (i + 1, i + 7, i + 40) if j < n]
        packages += [pkg(f"f{i:05d}", "1", deps), pkg(f"f{i:05d}", "2", deps)]
    r = solve([f"f{i:05d}" for i in range(0, n, 50)], packages)
    assert r.status == "solved"
    assert len(r.resolved) == n and {v for _, v, _ in r.resolved} == {"2"}
    assert r.num_iterations == n + 1
    # Dependency order: everything a family requires comes before it.
    seen = set()
    for name, _, _ in r.resolved:
        i = int(name[1:])
        assert all(f"f{j:05d}" in seen for j in (i + 1, i + 7, i + 40) if j < n)
        seen.add(name)
