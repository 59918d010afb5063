"""Two or more builds of pyvek compared on the wide row of run.py, in
alternating runs.

    python bench/passes.py [--rounds N] DIR [DIR ...]

Each DIR holds a built module (for example one made by
`pip install --target DIR .`). On this shared machine the same build reads
the wide row anywhere within 10-30% from one run to the next, so builds are
compared only in runs that alternate between them: round after round, each
build runs once in a fresh interpreter with DIR first on its path (every
other round in reverse order).

A run does what a wide solve meets, over its 50 request lists:
  first   a pass over new records, building what solves keep on them
  second  a pass over the same records again
  freed   a pass over new records, in the memory that the first pass's
          records, now gone, left behind (no fresh pages to fault in)
and prints each pass's median ms a solve and page faults a solve. The summary
gives each build's median of those medians, then each later build's times as
ratios of the first build's in the same round: their median, and their range
over the rounds, which shows whether a difference stands out of the noise.
"""
from __future__ import annotations

import argparse
import os
import pathlib
import statistics
import subprocess
import sys

HERE = pathlib.Path(__file__).resolve().parent
PASSES = ("first", "second", "freed")

# Runs in the fresh interpreter: prints one line per pass, "name median faults".
RUN = r"""
import gc, resource, statistics, sys, time
sys.path.insert(1, {here!r})
import workloads
from pyvek import solve

universe = workloads.WideUniverse(5000, seed=1)
families = universe.materialize()
request_lists = universe.request_lists(50, (10, 40))
packages = workloads.packages_of(families)
for _ in range(20):
    solve([], packages)
gc.collect()
gc.disable()
for name in {passes!r}:
    if name == "freed":
        del packages
        gc.collect()
        packages = workloads.packages_of(families)
        gc.collect()
    faults = resource.getrusage(resource.RUSAGE_SELF).ru_minflt
    times = []
    for requests in request_lists:
        start = time.perf_counter()
        solve(requests, packages)
        times.append((time.perf_counter() - start) * 1000)
    faults = resource.getrusage(resource.RUSAGE_SELF).ru_minflt - faults
    print(name, statistics.median(times), faults / len(request_lists))
"""


def run_once(build: pathlib.Path) -> dict[str, tuple[float, float]]:
    env = dict(os.environ, PYTHONPATH=str(build))
    code = RUN.format(here=str(HERE), passes=PASSES)
    out = subprocess.run([sys.executable, "-c", code], env=env, check=True, capture_output=True, text=True).stdout
    return {name: (float(ms), float(faults)) for name, ms, faults in (line.split() for line in out.splitlines())}


def main(argv: list[str] | None = None) -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("builds", nargs="+", type=pathlib.Path, help="directories that hold a built pyvek")
    parser.add_argument("--rounds", type=int, default=3, help="runs of each build (default 3)")
    args = parser.parse_args(argv)
    for build in args.builds:
        if not build.is_dir():
            parser.error(f"not a directory: {build}")

    results: dict[pathlib.Path, list[dict]] = {build: [] for build in args.builds}
    for round_number in range(1, args.rounds + 1):
        # Every other round in reverse, so that no build always runs first
        # (or just after another build has warmed the machine).
        order = args.builds if round_number % 2 else args.builds[::-1]
        for build in order:
            result = run_once(build)
            results[build].append(result)
            figures = "  ".join(f"{name} {result[name][0]:6.2f}" for name in PASSES)
            print(f"round {round_number}  {build}  {figures}", flush=True)

    print()
    print(f"{'build':<40} " + " ".join(f"{name + ' ms':>10} {'faults':>7}" for name in PASSES))
    for build, runs in results.items():
        cells = []
        for name in PASSES:
            cells.append(f"{statistics.median(r[name][0] for r in runs):>10.2f}")
            cells.append(f"{statistics.median(r[name][1] for r in runs):>7.0f}")
        print(f"{str(build):<40} " + " ".join(cells))

    # The machine drifts between rounds more than within one: each build's
    # time as a ratio of the first build's in the same round, whose median
    # and range over the rounds tell a change from the noise.
    base = args.builds[0]
    for build in args.builds[1:]:
        cells = []
        for name in PASSES:
            ratios = [r[name][0] / b[name][0] for r, b in zip(results[build], results[base])]
            cells.append(f"{name} x{statistics.median(ratios):.3f} ({min(ratios):.3f}-{max(ratios):.3f})")
        print(f"{str(build)} against {base}, by round: " + "  ".join(cells))


if __name__ == "__main__":
    main()
