"""Dependency graph: cycle search and dependency order, against the procedures
written out literally (recursive search, work list with moves to the front)."""

import random

import pytest

import _pyvek_testing as t
from literal_resolver import dependency_order as literal_dependency_order
from literal_resolver import find_cycle as literal_find_cycle


def random_dag(rng, n, density, layered):
    names = [f"n{rng.randrange(10**6):06d}" for _ in range(n)]
    names = list(dict.fromkeys(names))
    edges = []
    for i, a in enumerate(names):
        for _ in range(rng.randint(0, density)):
            if i + 1 < len(names):
                j = min(len(names) - 1, i + 1 + int(rng.expovariate(1 / 3))) if layered else rng.randrange(i + 1, len(names))
                edges.append((a, names[j]))
    return names, edges


@pytest.mark.parametrize("seed", range(60))
def test_dependency_order_matches_the_work_list_procedure(seed):
    rng = random.Random(seed)
    names, edges = random_dag(rng, rng.randint(1, 40), rng.randint(0, 4), layered=seed % 2 == 0)
    requested = rng.sample(names, rng.randint(0, min(6, len(names)))) + ["not-a-node"]
    requested += requested[:1]  # a duplicate
    assert t.dependency_order(names, edges, requested) == literal_dependency_order(names, edges, requested)


@pytest.mark.parametrize("leaf_prefix", ["a", "z"])
@pytest.mark.parametrize("reverse", [False, True])
def test_dependency_order_of_a_long_chain_with_leaves(leaf_prefix, reverse):
    # Long enough that the order is found by listing what a name reaches, not
    # only by the per-name least position.
    n = 150
    chain = [f"f{i:03d}" for i in range(n)]
    leaves = [f"{leaf_prefix}{i:03d}" for i in range(n)]
    edges = [(chain[i], chain[i + 1]) for i in range(n - 1)] + list(zip(chain, leaves))
    if reverse:
        edges = [(b, a) if a in chain and b in chain else (a, b) for a, b in edges]
    requested = [chain[-1] if reverse else chain[0], leaves[n // 2]]
    names = chain + leaves
    assert t.dependency_order(names, edges, requested) == literal_dependency_order(names, edges, requested)


@pytest.mark.parametrize("seed", range(3))
def test_dependency_order_of_a_hub_with_many_targets(seed):
    # A name with more targets than a refresh may scan is ordered by listing
    # what it reaches; its targets depend on each other here and there.
    rng = random.Random(seed)
    targets = [f"t{rng.randrange(10**6):06d}" for _ in range(400)]
    targets = list(dict.fromkeys(targets))
    edges = [("hub", target) for target in targets]
    edges += [(targets[i], targets[rng.randrange(i + 1, len(targets))]) for i in rng.sample(range(len(targets) - 1), 100)]
    names = ["hub"] + targets
    requested = ["hub", targets[-1]]
    assert t.dependency_order(names, edges, requested) == literal_dependency_order(names, edges, requested)


@pytest.mark.parametrize("seed", range(10))
def test_graphs_of_names_alike_in_their_first_bytes(seed):
    # Over 64 nodes whose names share their first eight bytes or more, and
    # some of which are prefixes of others: both searches visit by name.
    rng = random.Random(seed)
    names = [f"family_{rng.randrange(1000)}" for _ in range(rng.randint(65, 150))]
    names = list(dict.fromkeys(names + ["family_", "famil", "family_1", "family_10"]))
    rng.shuffle(names)
    edges = [(names[i], names[rng.randrange(i + 1, len(names))]) for i in range(len(names) - 1) for _ in range(2)]
    requested = rng.sample(names, 3)
    assert t.dependency_order(names, edges, requested) == literal_dependency_order(names, edges, requested)
    back = (names[-1], names[rng.randrange(len(names) - 1)])
    assert t.find_cycle(names, edges + [back]) == literal_find_cycle(names, edges + [back])


@pytest.mark.parametrize("seed", range(30))
def test_find_cycle_matches_the_recursive_search(seed):
    rng = random.Random(1000 + seed)
    names = [f"n{i}" for i in range(rng.randint(1, 12))]
    edges = [(rng.choice(names), rng.choice(names)) for _ in range(rng.randint(0, 14))]
    assert t.find_cycle(names, edges) == literal_find_cycle(names, edges)


@pytest.mark.parametrize(
    "edges, requested, order",
    [
        ([], ["b", "a"], ["b", "a", "c"]),
        ([("a", "b")], ["a", "b"], ["b", "a", "c"]),
        ([("a", "b")], ["b", "a"], ["b", "a", "c"]),
        ([("app", "lib"), ("app", "zlib"), ("lib", "zlib")], ["app"], ["zlib", "lib", "app", "a", "b", "c"]),
        ([("app", "lib"), ("lib", "base")], ["app"], ["base", "lib", "app", "a", "b", "c"]),
    ],
)
def test_dependency_order_examples(edges, requested, order):
    assert t.dependency_order(["a", "b", "c"], edges, requested) == order


@pytest.mark.parametrize(
    "edges, cycle",
    [
        ([("a", "b"), ("b", "c"), ("c", "b")], ["b", "c"]),
        ([("a", "a")], ["a"]),
        ([("a", "b"), ("a", "b"), ("b", "c")], []),
    ],
)
def test_find_cycle_examples(edges, cycle):
    assert t.find_cycle([], edges) == cycle


@pytest.mark.parametrize("shape", ["chain", "reversed chain", "chain with a shared base", "layered"])
def test_deep_graphs_of_100000_nodes(shape):
    n = 100_000
    names = [f"f{i:06d}" for i in range(n)]
    if shape == "reversed chain":
        names.reverse()
    edges = [(names[i], names[i + 1]) for i in range(n - 1)]
    if shape == "chain with a shared base":
        edges += [(name, "zbase") for name in names]
    if shape == "layered":
        edges += [(names[i], names[i + 3]) for i in range(n - 3)]
    order = t.dependency_order(names, edges, [names[0]])
    expected = ["zbase"] if shape == "chain with a shared base" else []
    assert order == expected + names[::-1]
    assert t.find_cycle(names, edges) == []
    # The search starts at the smallest name, so the cycle is listed from it.
    start = names.index(min(names))
    assert t.find_cycle(names, edges + [(names[-1], names[0])]) == names[start:] + names[:start]
