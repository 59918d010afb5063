"""What explaining a failed resolve costs: solves and time per explanation,
changes that would resolve included.

Each universe has N top-level families, all requested, over a layered pool of
shared libraries that always resolves; two of the requests, at random
positions, reach the family `pin` through a family of their own each
(`mid<i>`) and ask for disjoint versions of it. Some other tops require `pin`
at any version, so that the failure text alone does not point at the two.

For 10, 50 and 200 requests it prints the medians over a few seeds: the
solves one explanation takes, its time, the time of the failing resolve
itself, their ratio, and the slowest explanation against the default time
budget. Every explanation must find the two requests within the default
budget, and every change it proposes is solved once more here and must
resolve.

Usage:
    python bench/explain_cost.py [--seeds 5] [--sizes 10 50 200]
"""

from __future__ import annotations

import argparse
import random
import statistics
import time

import pyvek
from pyvek_cli import explain
from pyvek_cli.explain import DEFAULT_BUDGET

LIB_VERSIONS = 4
TOP_VERSIONS = 3


def failing_universe(requests: int, seed: int = 0) -> tuple[list[pyvek.PackageData], list[str], tuple[str, str]]:
    """(packages, request texts, the two requests that clash on `pin`)."""
    rng = random.Random(seed)
    libs = max(10, requests)
    packages = []
    for j in range(libs):
        for v in range(1, LIB_VERSIONS + 1):
            deeper = rng.sample(range(j + 1, libs), min(2, libs - j - 1))
            # Lower bounds only: the newest versions always go together.
            packages.append(pyvek.PackageData(f"lib{j}", f"{v}.0", [f"lib{k}-{rng.randint(1, 2)}+" for k in deeper]))
    packages += [pyvek.PackageData("pin", f"{v}.0") for v in range(1, 5)]
    first, second = sorted(rng.sample(range(requests), 2))
    for i, pins in ((first, "pin-1|2"), (second, "pin-3+")):
        packages += [pyvek.PackageData(f"mid{i}", f"{v}.0", [pins]) for v in (1, 2)]
    for i in range(requests):
        for v in range(1, TOP_VERSIONS + 1):
            requires = [f"lib{k}-{rng.randint(1, 3)}+" for k in rng.sample(range(libs), 3)]
            if i in (first, second):
                requires.append(f"mid{i}")
            elif rng.random() < 0.2:
                requires.append("pin")
            # Two variants over one library, both of which resolve.
            variant_lib = f"lib{rng.randrange(libs)}"
            variants = [[f"{variant_lib}-4"], [f"{variant_lib}-3"]]
            packages.append(pyvek.PackageData(f"top{i}", f"{v}.0", requires, variants))
    names = [f"top{i}" for i in range(requests)]
    return packages, names, (names[first], names[second])


def measure(requests: int, seeds: int) -> dict[str, float]:
    solves, explain_ms, solve_ms, suggestions = [], [], [], []
    for seed in range(seeds):
        packages, names, clash = failing_universe(requests, seed)
        start = time.perf_counter()
        failed = pyvek.solve(names, packages)
        solve_ms.append((time.perf_counter() - start) * 1000)
        assert failed.status == "failed", failed.status
        start = time.perf_counter()
        explanation = explain(names, packages, budget=DEFAULT_BUDGET)
        explain_ms.append((time.perf_counter() - start) * 1000)
        assert explanation is not None and explanation.requests == clash, explanation
        assert not explanation.timed_out, f"{requests} requests, seed {seed}: over the default budget"
        for suggestion in explanation.suggestions:
            assert pyvek.solve(list(suggestion.requests), packages).status == "solved", suggestion
        solves.append(explanation.solves)
        suggestions.append(len(explanation.suggestions))
    return {
        "solves": statistics.median(solves),
        "explain_ms": statistics.median(explain_ms),
        "solve_ms": statistics.median(solve_ms),
        "slowest_ms": max(explain_ms),
        "suggestions": statistics.median(suggestions),
    }


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--seeds", type=int, default=5)
    parser.add_argument("--sizes", type=int, nargs="+", default=[10, 50, 200])
    args = parser.parse_args()
    print(f"{'requests':>8}  {'solves':>6}  {'explain ms':>10}  {'failing solve ms':>16}  {'ratio':>6}  "
          f"{'suggestions':>11}  {'slowest ms':>10}  {'of budget':>9}")
    for size in args.sizes:
        m = measure(size, args.seeds)
        ratio = m["explain_ms"] / m["solve_ms"]
        share = m["slowest_ms"] / (DEFAULT_BUDGET * 1000)
        print(f"{size:>8}  {m['solves']:>6.0f}  {m['explain_ms']:>10.1f}  {m['solve_ms']:>16.2f}  {ratio:>6.0f}  "
              f"{m['suggestions']:>11.0f}  {m['slowest_ms']:>10.1f}  {share:>9.1%}")


if __name__ == "__main__":
    main()
