"""Loader-driven resolves over a generated on-disk repository.

Writes ROOT/FAMILY/VERSION/package.py files (seeded), then resolves request
lists with `load_family` reading each family's files in one
`parse_static_packages_py` batch, and prints the loader calls per solve and the
share of the time spent in the callback versus the resolver.

Usage: python bench/loader_bench.py [--families N] [--versions N] [--solves N]
"""
import argparse
import pathlib
import random
import statistics
import tempfile
import time

import pyvek


def write_repository(root, families, versions, seed):
    rng = random.Random(seed)
    for f in range(families):
        for v in range(1, versions + 1):
            # each version needs 0-4 families of higher index, with a bounded range
            deps = rng.sample(range(f + 1, families), min(rng.randint(0, 4), families - f - 1))
            requires = [f"f{d:05d}-{rng.randint(1, versions // 2)}+<{versions + 1}" for d in deps]
            folder = root / f"f{f:05d}" / f"{v}.0"
            folder.mkdir(parents=True)
            (folder / "package.py").write_text(
                f'"""Family f{f:05d}."""\nname = "f{f:05d}"\nversion = "{v}.0"\nrequires = {requires!r}\n'
                "\ndef commands():\n    env.PATH.append('{root}/bin')\n")


class DiskLoader:
    def __init__(self, root):
        self.root, self.calls, self.seconds = root, 0, 0.0

    def __call__(self, name):
        start = time.perf_counter()
        self.calls += 1
        paths = sorted((self.root / name).glob("*/package.py"))
        found = [p for p in pyvek.parse_static_packages_py(paths) if p is not None]
        self.seconds += time.perf_counter() - start
        return found


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--families", type=int, default=3000)
    parser.add_argument("--versions", type=int, default=6)
    parser.add_argument("--solves", type=int, default=20)
    parser.add_argument("--seed", type=int, default=3)
    args = parser.parse_args()
    rng = random.Random(args.seed)
    with tempfile.TemporaryDirectory() as tmp:
        root = pathlib.Path(tmp)
        write_repository(root, args.families, args.versions, args.seed)
        calls, shares, times, statuses = [], [], [], {}
        for _ in range(args.solves):
            requests = [f"f{rng.randrange(args.families // 10):05d}" for _ in range(10)]
            loader = DiskLoader(root)
            start = time.perf_counter()
            result = pyvek.solve(requests, load_family=loader)
            total = time.perf_counter() - start
            statuses[result.status] = statuses.get(result.status, 0) + 1
            calls.append(loader.calls)
            shares.append(loader.seconds / total)
            times.append(total * 1000)
        print(f"repository: {args.families} families x {args.versions} versions on disk; {args.solves} solves {statuses}")
        print(f"solve time ms: median {statistics.median(times):.1f}  p95 {sorted(times)[int(0.95 * len(times))]:.1f}")
        print(f"loader calls per solve: median {statistics.median(calls)}  max {max(calls)}")
        print(f"time in the callback: median {100 * statistics.median(shares):.0f}% of the solve "
              f"(resolver: {100 - 100 * statistics.median(shares):.0f}%)")


if __name__ == "__main__":
    main()
