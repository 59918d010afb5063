"""Whole resolves on random universes, compared with the resolve written out
literally (literal_resolver.py): the chosen variants and their order, the
resolved ephemerals, every failure text and the number of phase solves must
be the same. The resolver reaches only the scopes that a move can affect;
this shows that it still visits them in exactly the literal order."""
import random

import pytest

import literal_resolver
from pyvek import PackageData, solve

VERSIONS = ["1", "1.1", "2", "2.5", "3", "4", "5"]


def random_requirement(rng, name):
    lo, hi = sorted(rng.sample(VERSIONS, 2), key=lambda v: [int(x) for x in v.split(".")])
    range_text = rng.choice(["", "", lo, f"{lo}+", f"<{hi}", f"=={lo}", f"{lo}+<{hi}", f"{lo}..{hi}", f"{lo}|{hi}",
                             f">{lo}", f"<={hi}", f">{lo}<={hi}", f"{lo}|>{hi}"])
    prefix = rng.choice(["", "", "", "", "", "!", "~"])
    if not range_text:
        return prefix + name
    return prefix + name + ("" if range_text[0] in "<=" else "-") + range_text


def random_universe(rng, layered, wide=False):
    """Families with a few versions and variants. Layered: requirements name
    only later families, so that searches go deep instead of ending in a
    cycle. Wide: families of up to 7 versions of up to 3 variants, so that
    scopes hold many variants that are reduced again and again. Ephemeral
    families and a missing one are named now and then."""
    names = [f"f{i:02d}" for i in range(rng.randint(3, 10))]
    extra = rng.choice([[], [], [".e0"], [".e0", ".e1", "missing"]])
    families = {}
    for i, name in enumerate(names):
        pool = (names[i + 1:] if layered else names) + extra or [name]
        versions = []
        for version in rng.sample(VERSIONS, rng.randint(1, 7 if wide else 5)):
            base = [random_requirement(rng, rng.choice(pool)) for _ in range(rng.randint(0, 2))]
            variants = [[random_requirement(rng, rng.choice(pool)) for _ in range(rng.randint(0, 2))]
                        for _ in range(rng.choice([2, 3] if wide else [0, 0, 1, 2, 3]))]
            versions.append((version, base, variants))
        families[name] = versions
    # Mostly whole families, so that most request lists get past their first scopes.
    requests = [rng.choice([rng.choice(names)] * 4 + [random_requirement(rng, rng.choice(names + extra))])
                for _ in range(rng.randint(1, 5))]
    return families, requests, rng.choice(["version_priority", "intersection_priority"])


@pytest.mark.parametrize("seed", range(500))
def test_solve_matches_the_literal_resolve(seed):
    families, requests, mode = random_universe(random.Random(seed), layered=seed % 2 == 1, wide=seed >= 400)
    packages = [PackageData(name, version, base, variants)
                for name, versions in families.items() for version, base, variants in versions]
    r = solve(requests, packages, variant_select_mode=mode)
    got = (r.status, [tuple(x) for x in r.resolved], r.resolved_ephemerals, r.failure_description, r.num_iterations)
    assert got == literal_resolver.resolve(requests, families, mode)


# Leaf names: short and distinct in their first eight bytes, or sharing a
# long prefix in varying lengths (some a prefix of others), which long name
# lists sort by more than their first eight bytes.
LEAF_NAMES = {"short": "leaf{:03d}", "long shared prefix": "leaf_with_a_long_prefix_{}"}


@pytest.mark.parametrize("leaf_name", LEAF_NAMES)
@pytest.mark.parametrize("seed", range(20))
def test_solve_matches_the_literal_resolve_over_many_required_families(seed, leaf_name):
    # The lowest version of "top" requires 140 leaves before "common", so that
    # its variant list numbers "common" past the words that a family set
    # holds inline: the sets' outer words are then what find "common"
    # required by every variant, and what a reduction by it tests.
    rng = random.Random(seed)
    leaves = [LEAF_NAMES[leaf_name].format(i) for i in range(140)]
    families = {leaf: [("1", [], [])] for leaf in leaves}
    families["common"] = [(version, [], []) for version in rng.sample(VERSIONS, rng.randint(2, 5))]
    top_versions = sorted(rng.sample(VERSIONS[1:], rng.randint(2, 4)), key=lambda v: [int(x) for x in v.split(".")])
    families["top"] = [("1", leaves + ["common"], [])] + [
        (version, [random_requirement(rng, "common").lstrip("!~")],
         [[random_requirement(rng, rng.choice(leaves)) for _ in range(rng.randint(0, 2))]
          for _ in range(rng.choice([0, 2, 3]))])
        for version in top_versions
    ]
    requests = ["top"] + rng.choice([[], [random_requirement(rng, "common")]])
    mode = rng.choice(["version_priority", "intersection_priority"])
    packages = [PackageData(name, version, base, variants)
                for name, versions in families.items() for version, base, variants in versions]
    r = solve(requests, packages, variant_select_mode=mode)
    got = (r.status, [tuple(x) for x in r.resolved], r.resolved_ephemerals, r.failure_description, r.num_iterations)
    assert got == literal_resolver.resolve(requests, families, mode)
