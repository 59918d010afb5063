"""Micro-benchmark of the hot operations of versions, ranges and requirements.

Each loop runs in C++ (through the `_pyvek_testing` hooks), so the figures are
the operations' own cost, not Python's call overhead. Prints nanoseconds per
operation (best of several runs) and heap allocations per operation.

    python bench/micro.py [--scale 1.0]
"""
import argparse

import _pyvek_testing as hooks

CASES = [
    # (label, loop, arguments, iterations at scale 1)
    ("version compare 1.2.3-beta_4 < 1.2.3-beta_5", "bench_version_compare", ("1.2.3-beta_4", "1.2.3-beta_5"), 5_000_000),
    ("version compare 1.2 < 1.3", "bench_version_compare", ("1.2", "1.3"), 5_000_000),
    ("range contains, 1 interval (1+<2 has 1.5)", "bench_range_contains", ("1+<2", "1.5"), 5_000_000),
    ("range contains, 5 intervals", "bench_range_contains", ("<1|==2|3..4|5.1|>7", "5.1.2"), 5_000_000),
    ("intersection of 1-interval ranges (1+ & <2)", "bench_range_intersection", ("1+", "<2"), 2_000_000),
    ("intersection of 1-interval ranges, empty", "bench_range_intersection", ("<1", "2+"), 2_000_000),
    ("union of 1-interval ranges (1+<3 | 2..4)", "bench_range_union", ("1+<3", "2..4"), 2_000_000),
    ("union of 1-interval ranges, apart (1 | 3)", "bench_range_union", ("1", "3"), 1_000_000),
    ("requirement merge foo-1+ with foo<2", "bench_requirement_merge", ("foo-1+", "foo<2"), 2_000_000),
    ("requirement merge foo-1+ with !foo-2+", "bench_requirement_merge", ("foo-1+", "!foo-2+"), 2_000_000),
    ("requirement parse, warm cache", "bench_requirement_parse_warm", ("python-3.10+<4",), 2_000_000),
    ("requirement parse, cold cache", "bench_requirement_parse_cold", ("cold",), 20_000),
]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--scale", type=float, default=1.0, help="multiply the iteration counts")
    parser.add_argument("--runs", type=int, default=5, help="runs per case; the best is shown")
    args = parser.parse_args()

    counting = hooks.allocation_counting()
    print(f"{'operation':<50} {'ns/op':>9} {'allocs/op':>10}")
    cold_stem = 0
    for label, loop, loop_args, iterations in CASES:
        n = max(1, int(iterations * args.scale))
        best, allocations = float("inf"), None
        for _ in range(args.runs):
            if loop == "bench_requirement_parse_cold":
                # fresh texts every run, so that the cache stays cold
                cold_stem += 1
                ns, allocations = getattr(hooks, loop)(f"{loop_args[0]}{cold_stem}_", n)
            else:
                ns, allocations = getattr(hooks, loop)(*loop_args, n)
            best = min(best, ns)
        shown = f"{allocations:.2f}" if counting else "n/a"
        print(f"{label:<50} {best:>9.1f} {shown:>10}")
    if not counting:
        print("(this build does not count allocations)")


if __name__ == "__main__":
    main()
