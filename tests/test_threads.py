"""`solve` from several Python threads at once, interleaved with batches of
`parse_static_packages_py`, gives exactly the results of the same calls made
one after another."""
import random
import sys
import threading
from pathlib import Path

import pytest

from pyvek import PackageData, parse_static_packages_py, solve

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "bench"))
import gen_package_files as gen  # noqa: E402

THREADS = 8


def universe(seed):
    rng = random.Random(seed)
    families = [f"f{i}" for i in range(10)]
    packages = []
    for i, name in enumerate(families):
        for v in range(1, 5):
            later = families[i + 1:]
            requires = [f"{rng.choice(later)}-{rng.randint(1, 2)}+<{rng.randint(3, 5)}"
                        for _ in range(rng.randint(0, 2))] if later else []
            variants = [[f"{rng.choice(later)}-{rng.randint(1, 4)}"] for _ in range(rng.randint(0, 2))] if later else []
            packages.append(PackageData(name, str(v), requires, variants))
    requests = [[f"f{rng.randint(0, 3)}", f"!f{rng.randint(4, 9)}-{rng.randint(1, 4)}"] for _ in range(10)]
    requests += [["f0-9"], ["f1-[bad"], []]
    return requests, packages


def outcome(result):
    return (result.status, result.failure_description, list(result.resolved), list(result.resolved_ephemerals),
            [(v.name, v.version, v.variant_index, v.requires, v.uri) for v in result.resolved_packages],
            result.num_iterations)


def fields(pd):
    return None if pd is None else (pd.name, pd.version, pd.requires, pd.variants)


@pytest.fixture
def calls(tmp_path):
    """Zero-argument calls, each returning a comparable outcome."""
    requests, packages = universe(11)

    def loader(name):
        # Gives other threads the interpreter in the middle of a solve.
        threading.Event().wait(0.0001)
        return [p for p in packages if p.name == name]

    made = []
    for i, reqs in enumerate(requests):
        mode = "intersection_priority" if i % 2 else "version_priority"
        made.append(lambda reqs=reqs, mode=mode: outcome(solve(reqs, packages, variant_select_mode=mode)))
        made.append(lambda reqs=reqs, mode=mode: outcome(solve(reqs, load_family=loader, variant_select_mode=mode)))

    rng = random.Random(3)
    paths = []
    for i in range(60):
        path = tmp_path / f"p{i}" / "package.py"
        path.parent.mkdir()
        path.write_text(gen.tricky_package(rng) if i % 3 else gen.realistic_package(rng), encoding="utf-8")
        paths.append(path)
    paths.append(tmp_path / "missing.py")
    for k in range(3):
        batch = paths[k::3]
        made.append(lambda batch=batch: [fields(pd) for pd in parse_static_packages_py(batch)])
    return made


def test_concurrent_calls_match_sequential_calls(calls):
    expected = [call() for call in calls]
    assert {e[0] for e in expected[:-3]} == {"solved", "failed", "error"}
    assert all(any(x is not None for x in e) for e in expected[-3:])

    results = [None] * THREADS
    start = threading.Barrier(THREADS)

    def worker(k):
        order = list(range(len(calls)))
        random.Random(k).shuffle(order)
        start.wait()
        got = {}
        for _ in range(3):
            for i in order:
                got.setdefault(i, []).append(calls[i]())
        results[k] = got

    old_interval = sys.getswitchinterval()
    sys.setswitchinterval(1e-5)
    try:
        threads = [threading.Thread(target=worker, args=(k,)) for k in range(THREADS)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
    finally:
        sys.setswitchinterval(old_interval)

    for got in results:
        assert got is not None
        for i, outcomes in got.items():
            assert outcomes == [expected[i]] * 3, i
