"""The per-thread cache of parsed requirement texts stays within its limit, and
the limit changes no result."""
import random

import pytest

import pyvek

import _pyvek_testing as testing


@pytest.fixture
def cache_limit():
    yield testing.set_parse_cache_limit
    testing.set_parse_cache_limit(testing.DEFAULT_PARSE_CACHE_LIMIT)


def test_cache_is_dropped_when_it_reaches_the_limit(cache_limit):
    cache_limit(3)
    assert testing.parse_cache_size() <= 3
    texts = [f"bound-probe-{i}" for i in range(3)]
    for text in texts:
        testing.Requirement(text)
    assert testing.parse_cache_size() == 3
    testing.Requirement(texts[0])  # a hit adds nothing
    assert testing.parse_cache_size() == 3
    testing.Requirement("bound-probe-new")
    assert testing.parse_cache_size() == 1
    assert str(testing.Requirement(texts[1])) == texts[1]


def test_zero_limit_caches_nothing(cache_limit):
    cache_limit(0)
    assert testing.parse_cache_size() == 0
    first, again = testing.Requirement("zero-probe-1+"), testing.Requirement("zero-probe-1+")
    assert testing.parse_cache_size() == 0
    assert str(first) == str(again) == "zero-probe-1+"


def backtracking_universe(seed):
    """Families whose versions ask for many distinct ranges of each other."""
    rng = random.Random(seed)
    families = [f"f{i}" for i in range(8)]
    packages = []
    for i, name in enumerate(families):
        for v in range(1, 6):
            requires = [f"{rng.choice(families[i + 1:])}-{rng.randint(1, 3)}+<{rng.randint(4, 7)}"
                        for _ in range(rng.randint(0, 2))] if i < len(families) - 1 else []
            variants = [[f"~{rng.choice(families)}-{rng.randint(1, 5)}"]] if rng.random() < 0.3 else []
            packages.append((name, str(v), requires, variants))
    requests = [[f"f0-{rng.randint(1, 5)}+", f"!f{rng.randint(1, 7)}-{rng.randint(1, 5)}+"] for _ in range(12)]
    return requests, packages


def outcome(requests, packages):
    r = pyvek.solve(requests, [pyvek.PackageData(*p) for p in packages])
    return r.status, r.resolved, r.resolved_ephemerals, r.failure_description, r.num_iterations


def hook_outcome(requests, packages):
    # The test module links its own copy of the core, so the limit set above
    # governs the cache of its resolves, not of `pyvek.solve`.
    status, resolved, ephemerals, description, iterations = testing.resolve(requests, packages)[:5]
    return status, resolved, ephemerals, description, iterations


@pytest.mark.parametrize("limit", [0, 1, 5, 50])
def test_results_do_not_depend_on_the_limit(cache_limit, limit):
    requests, packages = backtracking_universe(7)
    public = [outcome(r, packages) for r in requests]
    assert {e[0] for e in public} >= {"solved", "failed"}
    expected = [hook_outcome(r, packages) for r in requests]
    assert [(e[0].lower(),) + e[1:] for e in expected] == public
    cache_limit(limit)
    assert [hook_outcome(r, packages) for r in requests] == expected
    assert testing.parse_cache_size() <= limit
