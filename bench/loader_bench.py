"""Resolves through `load_family` over package.py files on disk.

`DiskLoader` is the loader that run.py's on-disk rows use: each call reads
one family's files in one `parse_static_packages_py` batch. Run as a script,
this writes a wide universe (bench/workloads.py) as package.py files and
prints, per solve, the time, the loader calls and the share of the time spent
in the loader rather than in the resolver.

Usage: python bench/loader_bench.py [--families N] [--versions N] [--solves N]
"""
import argparse
import pathlib
import statistics
import sys
import tempfile
import time

import pyvek

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import workloads  # noqa: E402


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
    parser.add_argument("--versions", type=int, default=6, help="per family, 2 to 50")
    parser.add_argument("--solves", type=int, default=20)
    parser.add_argument("--seed", type=int, default=3)
    args = parser.parse_args()
    workloads.scratch_in_memory()
    universe = workloads.WideUniverse(args.families, versions=args.versions, seed=args.seed)
    with tempfile.TemporaryDirectory() as tmp:
        root = pathlib.Path(tmp)
        workloads.write_repository(root, universe.materialize())
        calls, shares, times, statuses = [], [], [], {}
        for requests in universe.request_lists(args.solves, (10, 10)):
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
        print(f"time in the loader: median {100 * statistics.median(shares):.0f}% of the solve "
              f"(resolver: {100 - 100 * statistics.median(shares):.0f}%)")


if __name__ == "__main__":
    main()
