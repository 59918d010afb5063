"""pyvek and its peers side by side: every workload, one run, one table.

    python bench/run.py [--quick] [--seed N]

Workloads (seeded; bench/workloads.py, bench/loader_bench.py,
bench/gen_package_files.py):
  W1  wide closure: 5,000 families x 20 versions x 0-3 variants, packages
      passed up front; 50 request lists of 10-40 requests
  W2  backtracking: newest versions and preferred variants that fail several
      levels down; many splits per solve
  W3  on-disk: 3,000 families x 6 versions of package.py files, resolved
      through `load_family` reading them with `parse_static_packages_py`;
      cold (a fresh process per solve) and warm
  W4  scale: the W1 shape at 1,000, 10,000 and 100,000 families with the same
      requests, through `load_family` and up front; 10, 100 and 1,000 requests
  W5  static reading of package.py files (bench/static_reader.py)
Peers: resolvelib (bench/peers/resolvelib_peer.py) for W1, W2 and W4; Python's
`ast` reading the same files (bench/peers/ast_reader.py) for W3 and W5.

Columns: pyvek median and p95 per solve (wall clock of the whole call), the
peer's median, the ratio peer/pyvek of the medians over the same request
lists (where the peer runs only the first lists, pyvek's median over those is
the divisor, and the note gives it), pyvek's median
num_iterations, the peak resident memory of the process during the workload
(both sides), and notes. A peer solve that ran out of its round or time budget
counts at its budget, and its figures are shown as lower bounds (">").
These are measurements: nothing here fails on a figure.
"""
from __future__ import annotations

import argparse
import contextlib
import gc
import json
import os
import pathlib
import platform
import random
import signal
import statistics
import subprocess
import sys
import tempfile
import time

HERE = pathlib.Path(__file__).resolve().parent
sys.path[:0] = [str(HERE), str(HERE / "peers")]

import loader_bench  # noqa: E402
import static_reader  # noqa: E402
import workloads  # noqa: E402
from workloads import packages_of  # noqa: E402
from ast_reader import AstDiskLoader  # noqa: E402
from resolvelib_peer import solve_with_resolvelib  # noqa: E402

from pyvek import PackageData, solve  # noqa: E402

# Sizes per mode: the quick mode is a smoke run (under a minute), the full one
# gives the figures (under ten minutes on two busy cores).
MODES = {
    "full": dict(w1_families=5000, w1_lists=50, w1_peer_lists=50, w2_lists=20, w2_peer_lists=8,
                 w3_families=3000, w3_solves=20, w3_cold=5, w4_sizes=(1000, 10_000, 100_000),
                 w4_lists=10, w4_peer_lists=10, w4_upfront_versions=6, w4_request_counts=(10, 100, 1000),
                 peer_budget=8.0),
    "quick": dict(w1_families=2000, w1_lists=8, w1_peer_lists=2, w2_lists=4, w2_peer_lists=1,
                  w3_families=600, w3_solves=4, w3_cold=1, w4_sizes=(1000, 10_000),
                  w4_lists=3, w4_peer_lists=1, w4_upfront_versions=6, w4_request_counts=(10, 100),
                  peer_budget=1.5),
}


def percentile(values: list[float], p: float) -> float:
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(p * (len(ordered) - 1))))]


def reset_peak_memory() -> None:
    """Start a new peak of resident memory (Linux: clear_refs 5)."""
    try:
        with open("/proc/self/clear_refs", "w") as f:
            f.write("5")
    except OSError:
        pass


def peak_memory_mb() -> float:
    try:
        with open("/proc/self/status") as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1]) / 1024
    except OSError:
        pass
    import resource
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024


class Table:
    def __init__(self):
        self.rows: list[dict] = []

    def add(self, workload, pyvek_ms, *, peer_ms=None, peer_capped=0, iterations=None, note="", grows_from=None):
        """`grows_from`: the row of the next smaller size, to show the growth of
        the median. `peer_ms` are the peer's times on the first of the lists
        behind `pyvek_ms`, in the same order."""
        if grows_from is not None:
            note = f"growth x{statistics.median(pyvek_ms) / grows_from['median']:.2f} " + note
        matched = statistics.median(pyvek_ms[:len(peer_ms)]) if peer_ms else None
        if peer_ms and len(peer_ms) < len(pyvek_ms):
            note += f"; pyvek on those {len(peer_ms)}: {matched:.2f}"
        row = dict(workload=workload, median=statistics.median(pyvek_ms), p95=percentile(pyvek_ms, 0.95),
                   peer=statistics.median(peer_ms) if peer_ms else None, matched=matched,
                   # with at least half of the peer's solves capped its median is a lower bound
                   peer_bound=peer_capped * 2 >= len(peer_ms or []) and peer_capped > 0,
                   iterations=statistics.median(iterations) if iterations else None,
                   memory=peak_memory_mb(), note=note)
        self.rows.append(row)
        print(self.format_row(row), flush=True)
        return row

    @staticmethod
    def header() -> str:
        return (f"{'workload':<34} {'pyvek med':>10} {'pyvek p95':>10} {'peer med':>11} {'peer/pyvek':>11} "
                f"{'iters':>6} {'peak MB':>8}  notes")

    @staticmethod
    def format_row(r: dict) -> str:
        bound = ">" if r["peer_bound"] else ""
        peer = f"{bound}{r['peer']:.2f}" if r["peer"] is not None else "-"
        ratio = f"{bound}{r['peer'] / r['matched']:.1f}x" if r["peer"] is not None and r["matched"] > 0 else "-"
        iters = f"{r['iterations']:.0f}" if r["iterations"] is not None else "-"
        return (f"{r['workload']:<34} {r['median']:>10.2f} {r['p95']:>10.2f} {peer:>11} {ratio:>11} "
                f"{iters:>6} {r['memory']:>8.0f}  {r['note']}")


class OutOfTime(Exception):
    pass


def _out_of_time(signum, frame):
    raise OutOfTime


# A cap on each pyvek solve, so that a seed that happens to make a search
# explode still gives a table: solve checks for signals at every step, and the
# alarm's exception ends it.
PYVEK_CAP_SECONDS = 60


@contextlib.contextmanager
def collector_paused():
    """As timeit does: one collection first, then no cyclic collection during
    the timed runs (reference counting still frees everything), so that a
    collection over the universe's millions of objects does not land in one
    of them."""
    gc.collect()
    enabled = gc.isenabled()
    gc.disable()
    try:
        yield
    finally:
        if enabled:
            gc.enable()


def timed_solves(request_lists, packages=None, load_family=None):
    times, iterations, statuses = [], [], []
    previous = signal.signal(signal.SIGALRM, _out_of_time)
    try:
        with collector_paused():
            for requests in request_lists:
                start = time.perf_counter()
                signal.alarm(PYVEK_CAP_SECONDS)
                try:
                    result = solve(requests, packages, load_family=load_family)
                    iterations.append(result.num_iterations)
                    statuses.append(result.status)
                except OutOfTime:
                    statuses.append("capped")
                finally:
                    signal.alarm(0)
                times.append((time.perf_counter() - start) * 1000)
    finally:
        signal.signal(signal.SIGALRM, previous)
    return times, iterations, statuses


def peer_solves(request_lists, family, budget):
    times, statuses = [], []
    with collector_paused():
        for requests in request_lists:
            result = solve_with_resolvelib(requests, family, budget_seconds=budget)
            times.append(result.seconds * 1000)
            statuses.append(result.status)
    return times, statuses


def status_note(statuses, peer_statuses) -> str:
    counts = {s: statuses.count(s) for s in sorted(set(statuses))}
    text = " ".join(f"{n} {s}" for s, n in counts.items())
    if peer_statuses:
        answered = [(a, b) for a, b in zip(statuses, peer_statuses) if "capped" not in (a, b)]
        agree = sum(a == b for a, b in answered)
        capped = peer_statuses.count("capped")
        text += f"; peer on {len(peer_statuses)}: status agrees {agree}/{len(answered)}"
        if capped:
            text += f", {capped} capped"
    return text


def side_by_side(table, label, request_lists, family, budget, peer_lists, packages=None, load_family=None,
                 grows_from=None):
    times, iterations, statuses = timed_solves(request_lists, packages, load_family)
    peer_times, peer_statuses = peer_solves(request_lists[:peer_lists], family, budget) if peer_lists else ([], [])
    return table.add(label, times, peer_ms=peer_times, peer_capped=peer_statuses.count("capped"),
                     iterations=iterations, note=status_note(statuses, peer_statuses), grows_from=grows_from)


def w1(table, cfg, seed):
    reset_peak_memory()
    universe = workloads.WideUniverse(cfg["w1_families"], seed=seed)
    packages = packages_of(universe.materialize())
    request_lists = universe.request_lists(cfg["w1_lists"], (10, 40))
    # Before the solves rather than after, where the peer's run would have
    # left the caches to its own objects; twenty calls, as the first two or
    # three take two to three times as long as the rest, which a median of
    # five let through.
    conversion, _, _ = timed_solves([[]] * 20, packages)
    row = side_by_side(table, f"W1 wide, {len(packages):,} up front", request_lists, universe.family,
                       cfg["peer_budget"], cfg["w1_peer_lists"], packages=packages)
    table.add("W1 conversion: solve([], packages)", conversion,
              note=f"{100 * statistics.median(conversion) / row['median']:.1f}% of a W1 solve (median)")
    boundary_share(table, seed)


def boundary_share(table, seed):
    """65,000 PackageData up front, of which the requests touch about 1,500."""
    universe = workloads.WideUniverse(3250, seed=seed)
    packages = packages_of(universe.materialize())
    loaded: set[str] = set()

    def touched_by(requests):
        loaded.clear()
        solve(requests, load_family=lambda name: loaded.add(name) or packages_of({name: universe.family(name)}))
        return sum(len(universe.family(name)) for name in loaded)

    # Requests from the bottom of the first block (few dependencies) up, until
    # their closure holds about 1,500 package versions.
    requests = []
    for index in reversed(range(workloads.BLOCK)):
        requests.append(workloads.family_name(index))
        touched = touched_by(requests)
        if touched >= 1500:
            break
    times, iterations, statuses = timed_solves([requests] * 10, packages)
    conversion, _, _ = timed_solves([[]] * 20, packages)  # see the W1 conversion row
    table.add(f"65,000 up front, {touched:,} touched", times, iterations=iterations,
              note=f"{statuses[0]}; conversion {statistics.median(conversion):.2f} ms = "
                   f"{100 * statistics.median(conversion) / statistics.median(times):.1f}% of the solve")


def w2(table, cfg, seed):
    reset_peak_memory()
    universe = workloads.backtracking_universe(requests=cfg["w2_lists"], seed=seed)
    families = universe["families"]
    side_by_side(table, f"W2 backtracking, {len(families):,} families", universe["requests"],
                 lambda name: families.get(name, {}), cfg["peer_budget"], cfg["w2_peer_lists"],
                 packages=packages_of(families))


# Runs in a fresh interpreter: one loader-driven solve over the repository in
# argv[1], timed from the first call of solve (the import excluded).
_COLD_SOLVE = """
import json, pathlib, sys, time
sys.path.insert(0, sys.argv[3])
import loader_bench, pyvek
loader = loader_bench.DiskLoader(pathlib.Path(sys.argv[1]))
start = time.perf_counter()
result = pyvek.solve(sys.argv[2].split(","), load_family=loader)
print(json.dumps({"ms": (time.perf_counter() - start) * 1000, "status": result.status,
                  "iterations": result.num_iterations}))
"""


def w3(table, cfg, seed):
    reset_peak_memory()
    families, versions = cfg["w3_families"], 6
    rng = random.Random(seed)
    request_lists = [[f"f{rng.randrange(families // 10):05d}" for _ in range(10)] for _ in range(cfg["w3_solves"])]
    with tempfile.TemporaryDirectory(prefix="pyvek-w3-") as tmp:
        root = pathlib.Path(tmp)
        loader_bench.write_repository(root, families, versions, seed)
        cold = []
        for requests in request_lists[:cfg["w3_cold"]]:
            out = subprocess.run([sys.executable, "-c", _COLD_SOLVE, str(root), ",".join(requests), str(HERE)],
                                 capture_output=True, text=True, check=True)
            cold.append(json.loads(out.stdout))
        table.add(f"W3 on disk, {families:,} fam, cold", [c["ms"] for c in cold],
                  iterations=[c["iterations"] for c in cold],
                  note=f"fresh process per solve, files in the OS cache; {len(cold)} solves")

        timed_solves(request_lists[:1], load_family=loader_bench.DiskLoader(root))  # warm-up
        times, iterations, statuses = [], [], []
        for requests in request_lists:
            t, i, s = timed_solves([requests], load_family=loader_bench.DiskLoader(root))
            times += t
            iterations += i
            statuses += s
        peer_times, peer_statuses = [], []
        for requests in request_lists:
            t, _, s = timed_solves([requests], load_family=AstDiskLoader(root))
            peer_times += t
            peer_statuses += s
        agree = sum(a == b for a, b in zip(statuses, peer_statuses))
        table.add(f"W3 on disk, {families:,} fam, warm", times, peer_ms=peer_times, iterations=iterations,
                  note=f"peer: the same solves, files read with ast; statuses agree {agree}/{len(statuses)}")


def cached_loader(universe: workloads.WideUniverse):
    """A `load_family` over the universe that builds each family's PackageData
    once, as a package system caches what it has read, so that the timed
    solves measure the resolver rather than the building of Python objects."""
    cache: dict[str, list[PackageData]] = {}

    def load_family(name):
        found = cache.get(name)
        if found is None:
            found = cache[name] = packages_of({name: universe.family(name)})
        return found
    return load_family


def w4(table, cfg, seed):
    sizes = cfg["w4_sizes"]
    # The same requests on the first block for every size.
    request_lists = workloads.WideUniverse(sizes[0], seed=seed).request_lists(cfg["w4_lists"], (10, 40))

    previous = None
    for size in sizes:
        reset_peak_memory()
        universe = workloads.WideUniverse(size, seed=seed)
        load_family = cached_loader(universe)
        timed_solves(request_lists, load_family=load_family)  # builds the touched families once
        row = side_by_side(table, f"W4 loader, {size:,} families", request_lists, universe.family,
                           cfg["peer_budget"], cfg["w4_peer_lists"], load_family=load_family,
                           grows_from=previous)
        previous = row

    previous = None
    for size in sizes:
        reset_peak_memory()
        universe = workloads.WideUniverse(size, versions=cfg["w4_upfront_versions"], seed=seed)
        packages = packages_of(universe.materialize())
        times, iterations, statuses = timed_solves(request_lists, packages)
        row = table.add(f"W4 up front, {len(packages):,} pkgs", times, iterations=iterations,
                        note=f"{status_note(statuses, [])}; {cfg['w4_upfront_versions']} versions per family",
                        grows_from=previous)
        previous = row
        del packages

    size = sizes[1]
    universe = workloads.WideUniverse(size, seed=seed)
    load_family = cached_loader(universe)
    previous = None
    for count in cfg["w4_request_counts"]:
        reset_peak_memory()
        lists = universe.request_lists(max(1, cfg["w4_lists"] // 3), (count, count), seed=count)
        timed_solves(lists, load_family=load_family)  # builds the touched families once
        previous = side_by_side(table, f"W4 {count:,} requests, {size:,} fam", lists, universe.family,
                                cfg["peer_budget"], 1, grows_from=previous, load_family=load_family)


def w5(table, quick):
    reset_peak_memory()
    r = static_reader.run(quick)
    per_file_ms = 1000 / r["native_files_per_s"]
    row = table.add("W5 static read, per 1,000 files", [1000 * per_file_ms],
                    peer_ms=[1000 * 1000 / r["ast_files_per_s"]],
                    note=f"{r['files']:,} files in memory, best of runs; {r['accepted_share']:.0%} static")
    table.add(f"W5 batch read, {r['batch_pool_threads']} threads, /1,000", [1e6 / r["batch_pool_files_per_s"]],
              note=f"on disk; 1 thread {1e6 / r['batch_one_thread_files_per_s']:.1f} ms, "
                   f"speed-up {r['pool_speedup']:.2f}x")
    return row


def main(argv: list[str] | None = None) -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--quick", action="store_true", help="a smoke run of every workload, under a minute")
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args(argv)
    cfg = MODES["quick" if args.quick else "full"]

    started = time.perf_counter()
    print(f"pyvek side-by-side benchmark ({'quick' if args.quick else 'full'}, seed {args.seed}); "
          f"{platform.processor() or platform.machine()}, {os.cpu_count()} cores, Python {platform.python_version()}; "
          f"load average {os.getloadavg()[0]:.2f}")
    print("times in ms per solve (W5: per 1,000 files)")
    table = Table()
    print(Table.header(), flush=True)
    w1(table, cfg, args.seed)
    w2(table, cfg, args.seed)
    w3(table, cfg, args.seed)
    w4(table, cfg, args.seed)
    w5(table, args.quick)
    print(f"total {time.perf_counter() - started:.0f} s; load average at the end {os.getloadavg()[0]:.2f}")


if __name__ == "__main__":
    main()
