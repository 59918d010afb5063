"""The benchmark's universes: what the rows and their peers rely on."""
import sys
from pathlib import Path

import pytest

import pyvek

sys.path[:0] = [str(Path(__file__).resolve().parent.parent / "bench" / sub) for sub in ("", "peers")]
import workloads  # noqa: E402
from workloads import WideUniverse, family_name  # noqa: E402

ALL_FORMS = dict(conflict_rate=0.05, weak_rate=0.05, ephemeral_rate=0.05)


def requirement_texts(families):
    return [text for versions in families.values() for data in versions.values()
            for text in data["requires"] + [t for variant in data["variants"] for t in variant]]


def target(text):
    """The family a generated requirement names."""
    return text.lstrip("!~")[:7]


@pytest.mark.parametrize("size", [1000, 1500])
def test_a_universe_is_the_start_of_a_larger_one_and_names_only_its_own_families(size):
    small, large = WideUniverse(size, seed=3), WideUniverse(4000, seed=3)
    for index in (0, 17, 998, 999):
        assert small.family(family_name(index)) == large.family(family_name(index))
    assert {target(t) for t in requirement_texts(small.materialize())} <= set(small.names())


def test_rates_change_the_forms_but_not_the_graph():
    plain, mixed = WideUniverse(1000, seed=5), WideUniverse(1000, seed=5, **ALL_FORMS)
    plain_texts, mixed_texts = requirement_texts(plain.materialize()), requirement_texts(mixed.materialize())
    assert len(plain_texts) == len(mixed_texts)
    changed = [(p, m) for p, m in zip(plain_texts, mixed_texts) if p != m]
    assert {m[0] for _, m in changed} == {"!", "~", "."}
    assert all(target(p) == target(m) for p, m in changed if not m.startswith("."))

    packages = workloads.packages_of(mixed.materialize())
    lists = mixed.request_lists(3, (10, 20))
    assert any(text[0] in "!~." for requests in lists for text in requests)
    assert {pyvek.solve(requests, packages).status for requests in lists} <= {"solved", "failed"}


def test_plain_universes_read_alike_by_resolvelib_and_pyvek():
    peer = pytest.importorskip("resolvelib_peer")
    universe = WideUniverse(1000, seed=1)
    for text in requirement_texts(universe.materialize()):
        peer.parse_requirement(text)  # refuses any form it would read differently
    packages = workloads.packages_of(universe.materialize())
    for requests in universe.request_lists(3, (5, 10)):
        mine = pyvek.solve(requests, packages)
        theirs = peer.solve_with_resolvelib(requests, universe.family, budget_seconds=60)
        assert mine.status == theirs.status
        # resolvelib's answer meets every requirement as pyvek reads it
        chosen = [f"{name}=={version}" for name, (version, _) in theirs.resolved.items()]
        assert pyvek.solve(requests + chosen, packages).status == "solved"


def test_a_written_repository_reads_back_as_the_universe(tmp_path):
    universe = WideUniverse(1000, seed=2)
    families = {name: universe.family(name) for name in universe.names()[:5]}
    workloads.write_repository(tmp_path, families)
    paths = sorted(tmp_path.glob("*/*/package.py"))
    read = {(p.name, p.version): (p.requires, p.variants) for p in pyvek.parse_static_packages_py(paths)}
    assert read == {(name, version): (data["requires"], data["variants"])
                    for name, versions in families.items() for version, data in versions.items()}
