"""Resolve benchmark: solves generated request lists and prints figures.

For a universe from gen_universe.py it prints
  - the boundary's conversion time: a `solve([], packages)` call does nothing
    but convert and file the package list (median of a few calls), for the
    whole list and for its first 100,000 packages;
  - per-solve time: the result's solve_time_ms (wall clock; it excludes the
    argument conversion but includes filing the packages), and the CPU time
    of the call minus that of the empty call, which holds on a busy machine;
    median and 95th percentile, with the statuses and num_iterations;
  - the same solves against the universe grown N times (--grow N: unrelated
    copies of every family, so the requests touch the same families);
  - the peak resident memory of the process.

Usage:
    python bench/solve_bench.py --families 2000 --versions 20 --max-variants 3 \\
        --requests 20 --request-size 30 --grow 10
"""

from __future__ import annotations

import argparse
import pathlib
import re
import resource
import statistics
import sys
import time

from pyvek import PackageData, solve

sys.path.insert(0, str(pathlib.Path(__file__).parent))
import gen_universe  # noqa: E402
from workloads import packages_of  # noqa: E402


# A generated family name inside a requirement text ("!f00012<2").
FAMILY = re.compile(r"(?<![\w.])f\d{5}")


def grown(families: dict, times: int) -> dict:
    """`families` plus times-1 renamed copies that nothing requested refers to."""
    out = dict(families)
    for k in range(1, times):
        def rename(text: str) -> str:
            return FAMILY.sub(lambda m: f"c{k}{m.group(0)}", text)
        for name, versions in families.items():
            out[rename(name)] = {v: {"requires": [rename(r) for r in d["requires"]],
                                     "variants": [[rename(r) for r in var] for var in d["variants"]]}
                                 for v, d in versions.items()}
    return out


def conversion_ms(packages: list[PackageData], repeat: int = 5, clock=time.perf_counter) -> float:
    times = []
    for _ in range(repeat):
        start = clock()
        solve([], packages)
        times.append((clock() - start) * 1000)
    return statistics.median(times)


def percentile(values: list[float], p: float) -> float:
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(p * (len(ordered) - 1))))]


def run_solves(label: str, request_lists: list[list[str]], packages: list[PackageData], mode: str) -> None:
    empty_cpu = conversion_ms(packages, clock=time.process_time)
    times, cpu, iterations, statuses = [], [], [], {}
    for requests in request_lists:
        start = time.process_time()
        r = solve(requests, packages, variant_select_mode=mode)
        cpu.append(max(0.0, (time.process_time() - start) * 1000 - empty_cpu))
        times.append(r.solve_time_ms)
        iterations.append(r.num_iterations)
        statuses[r.status] = statuses.get(r.status, 0) + 1
    print(f"{label}: {len(packages):,} packages, {len(request_lists)} solves {statuses}")
    print(f"  solve_time_ms  median {statistics.median(times):8.2f}   p95 {percentile(times, 0.95):8.2f}"
          f"   max {max(times):8.2f}")
    print(f"  cpu ms         median {statistics.median(cpu):8.2f}   p95 {percentile(cpu, 0.95):8.2f}"
          f"   max {max(cpu):8.2f}")
    print(f"  num_iterations median {statistics.median(iterations):8.0f}   p95 {percentile(iterations, 0.95):8.0f}"
          f"   max {max(iterations):8d}")


def main(argv: list[str] | None = None) -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--families", type=int, default=2000)
    parser.add_argument("--versions", type=int, default=20)
    parser.add_argument("--max-variants", type=int, default=3)
    parser.add_argument("--density", type=float, default=2.0)
    parser.add_argument("--requests", type=int, default=20)
    parser.add_argument("--request-size", type=int, default=30)
    parser.add_argument("--seed", type=int, default=7)
    parser.add_argument("--mode", default="version_priority")
    parser.add_argument("--grow", type=int, default=1, help="also solve against the universe grown this many times")
    args = parser.parse_args(argv)

    universe = gen_universe.generate(families=args.families, versions=args.versions,
                                     max_variants=args.max_variants, density=args.density,
                                     requests=args.requests, request_size=args.request_size, seed=args.seed)
    packages = packages_of(universe["families"])
    print(f"universe: {args.families} families, {len(packages):,} versions, seed {args.seed}, {args.mode}")
    print(f"conversion of {len(packages):,} packages: {conversion_ms(packages):8.2f} ms")
    run_solves("solves", universe["requests"], packages, args.mode)

    if args.grow > 1:
        big = packages_of(grown(universe["families"], args.grow))
        print(f"conversion of {len(big):,} packages: {conversion_ms(big, 3):8.2f} ms")
        print(f"conversion of the first 100,000: {conversion_ms(big[:100_000]):8.2f} ms")
        run_solves(f"same requests, universe x{args.grow}", universe["requests"], big, args.mode)

    peak_mb = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024
    print(f"peak resident memory: {peak_mb:.0f} MB")


if __name__ == "__main__":
    main()
