"""pyvek and its peers side by side: every workload, one run, one table.

    python bench/run.py [--quick] [--seed N]

bench/README.md defines each row's workload. The universes come from
bench/workloads.py; the peers are resolvelib (bench/peers/resolvelib_peer.py)
and libsolv (bench/peers/libsolv_peer.py, in a row "beside libsolv" under the
row it shares request lists with) over the same universes, and Python's `ast`
reading the same package.py files (bench/peers/ast_reader.py). The scale rows
of bench/scale.py close the table.

Columns: pyvek's median and p95 per solve (wall clock of the whole call, in
ms), the peer and its median, the ratio peer/pyvek of the medians over the
same request lists, pyvek's median num_iterations, the peak resident memory
of the process during the row (both sides) and notes. --quick runs every row at
small sizes. These are measurements: nothing here fails on a figure.
"""
from __future__ import annotations

import argparse
import contextlib
import functools
import gc
import json
import os
import pathlib
import platform
import signal
import statistics
import subprocess
import sys
import tempfile
import time

HERE = pathlib.Path(__file__).resolve().parent
sys.path[:0] = [str(HERE), str(HERE / "peers")]

import libsolv_peer  # noqa: E402
import loader_bench  # noqa: E402
import static_reader  # noqa: E402
import workloads  # noqa: E402
from ast_reader import AstDiskLoader  # noqa: E402
from resolvelib_peer import MAX_ROUNDS, solve_with_resolvelib  # noqa: E402
from workloads import WideUniverse, packages_of  # noqa: E402

from pyvek import PackageData, solve  # noqa: E402

MODES = {
    "full": dict(wide_families=5000, wide_lists=50, wide_peer_lists=50, wide_libsolv_lists=10,
                 boundary_families=3250, boundary_touched=1500,
                 forms_families=2000, forms_lists=20,
                 backtracking_lists=20, backtracking_peer_lists=8,
                 disk_families=3000, disk_solves=20, disk_cold=5,
                 sweep_sizes=(1000, 10_000, 100_000), sweep_lists=10, sweep_peer_lists=10,
                 sweep_request_counts=(10, 100, 1000),
                 sweep_libsolv_rows=3, peer_budget=8.0, pyvek_cap=60, scale_rounds=3),
    "quick": dict(wide_families=2000, wide_lists=8, wide_peer_lists=2, wide_libsolv_lists=2,
                  boundary_families=1000, boundary_touched=500,
                  forms_families=1000, forms_lists=4,
                  backtracking_lists=4, backtracking_peer_lists=1,
                  disk_families=1000, disk_solves=4, disk_cold=1,
                  sweep_sizes=(1000, 2000, 4000), sweep_lists=3, sweep_peer_lists=1,
                  sweep_request_counts=(10, 30, 100),
                  sweep_libsolv_rows=1, peer_budget=1.0, pyvek_cap=10, scale_rounds=1),
}

# The sweep's universes up front have 6 versions a family rather than 20, so
# that 100,000 families fit in memory (600,000 PackageData, 1 GB at peak).
SWEEP_VERSIONS = 6
# The on-disk repository: its versions a family, as the sweep's.
DISK_VERSIONS = 6
# What a solve that was not stopped answers.
ANSWERS = ("solved", "failed")
# Shares of requirements in other forms in the all-forms row.
ALL_FORMS = dict(conflict_rate=0.02, weak_rate=0.03, ephemeral_rate=0.02)
# The largest libsolv pool a row builds, in solvables. Its child builds the
# pool untimed, in time and memory that grow with its size; the limit keeps
# the 600,000-package row (about a million solvables) out, so that the run
# stays within a few minutes.
LIBSOLV_POOL_LIMIT = 400_000
# How the scale rows name bench/scale.py's shapes.
SCALE_LABELS = {"tree": "tree of", "fanout": "fan-out to", "chain": "chain of"}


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


def count_note(statuses: list[str]) -> str:
    """"3 solved", "1 failed, 9 solved"."""
    return ", ".join(f"{statuses.count(s)} {s}" for s in sorted(set(statuses)))


def peer_note(peer: str, statuses: list[str], peer_statuses: list[str], budget: float) -> str:
    """"resolvelib ran 8 of 20, same outcome on 8 of 8, 1 of 8 ran out of
    time (8 s)": how many of pyvek's solves the peer ran, agreement where
    both answered, and the peer's solves that were stopped."""
    ran = len(peer_statuses)
    note = f"{peer} ran " + (f"all {ran}" if ran == len(statuses) else f"{ran} of {len(statuses)}")
    answered = [(a, b) for a, b in zip(statuses, peer_statuses) if a in ANSWERS and b in ANSWERS]
    if answered:
        note += f", same outcome on {sum(a == b for a, b in answered)} of {len(answered)}"
    for cap, limit in (("out of time", f"{budget:g} s"), ("out of rounds", f"{MAX_ROUNDS:,}")):
        if cap in peer_statuses:
            note += f", {peer_statuses.count(cap)} of {ran} ran {cap} ({limit})"
    return note


class Table:
    def __init__(self):
        self.rows: list[dict] = []

    def add(self, workload, pyvek_ms, *, peer=None, peer_ms=None, peer_capped=0, iterations=None, note="",
            grows_from=None, memory_mb=None):
        """One row. `peer_ms` are the times of the peer named `peer` on the
        first of the solves behind `pyvek_ms`, in the same order; the ratio
        divides by pyvek's median over those. `grows_from`: the row of the
        next smaller size, to show the growth of the median. `memory_mb`: the
        peak of the process that measured the row, where that is not this one."""
        median = statistics.median(pyvek_ms)
        if grows_from is not None:
            note = f"{median / grows_from['median']:.2f}x the row above; " + note
        matched = statistics.median(pyvek_ms[:len(peer_ms)]) if peer_ms else None
        if peer_ms and len(peer_ms) < len(pyvek_ms):
            those = "that list" if len(peer_ms) == 1 else f"those {len(peer_ms)}"
            note += f"; pyvek's median on {those}: {matched:.2f}"
        row = dict(workload=workload, median=median, p95=percentile(pyvek_ms, 0.95), peer_name=peer,
                   peer=statistics.median(peer_ms) if peer_ms else None, matched=matched,
                   # with at least half of the peer's solves stopped, its median is a lower bound
                   peer_bound=peer_capped > 0 and peer_capped * 2 >= len(peer_ms),
                   iterations=statistics.median(iterations) if iterations else None,
                   memory=peak_memory_mb() if memory_mb is None else memory_mb, note=note)
        self.rows.append(row)
        print(self.format_row(row), flush=True)
        return row

    @staticmethod
    def header() -> str:
        return (f"{'workload':<38} {'pyvek med':>10} {'pyvek p95':>10} {'peer':>10} {'peer med':>11} "
                f"{'peer/pyvek':>11} {'iters':>6} {'peak MB':>8}  notes")

    @staticmethod
    def format_row(r: dict) -> str:
        bound = ">" if r["peer_bound"] else ""
        peer = f"{bound}{r['peer']:.2f}" if r["peer"] is not None else "-"
        ratio = f"{bound}{r['peer'] / r['matched']:.1f}x" if r["peer"] is not None and r["matched"] > 0 else "-"
        iters = f"{r['iterations']:.0f}" if r["iterations"] is not None else "-"
        return (f"{r['workload']:<38} {r['median']:>10.2f} {r['p95']:>10.2f} {r['peer_name'] or '-':>10} "
                f"{peer:>11} {ratio:>11} {iters:>6} {r['memory']:>8.0f}  {r['note']}")


class OutOfTime(Exception):
    pass


def _out_of_time(signum, frame):
    raise OutOfTime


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


class Bench:
    """A run's mode and the table it fills."""

    def __init__(self, cfg: dict, seed: int):
        self.cfg, self.seed, self.table = cfg, seed, Table()

    def timed_solves(self, request_lists, packages=None, load_family=None):
        """pyvek's times, num_iterations and statuses. Each solve is capped by
        an alarm, so that a seed that makes a search explode still gives a
        table: solve checks for signals as it goes, and the alarm's
        exception ends it ("capped at 60 s")."""
        times, iterations, statuses = [], [], []
        previous = signal.signal(signal.SIGALRM, _out_of_time)
        try:
            with collector_paused():
                for requests in request_lists:
                    start = time.perf_counter()
                    signal.alarm(self.cfg["pyvek_cap"])
                    try:
                        result = solve(requests, packages, load_family=load_family)
                        iterations.append(result.num_iterations)
                        statuses.append(result.status)
                    except OutOfTime:
                        statuses.append(f"capped at {self.cfg['pyvek_cap']} s")
                    finally:
                        signal.alarm(0)
                    times.append((time.perf_counter() - start) * 1000)
        finally:
            signal.signal(signal.SIGALRM, previous)
        return times, iterations, statuses

    def side_by_side(self, label, request_lists, family, peer_lists, packages=None, load_family=None,
                     grows_from=None, libsolv_pool=None, libsolv_lists=0):
        """pyvek on every list, resolvelib on the first `peer_lists`, and in
        the row under it libsolv on the first `libsolv_lists` (see
        `beside_libsolv`)."""
        times, iterations, statuses = self.timed_solves(request_lists, packages, load_family)
        budget = self.cfg["peer_budget"]
        peer_times, peer_statuses = [], []
        with collector_paused():
            for requests in request_lists[:peer_lists]:
                result = solve_with_resolvelib(requests, family, budget_seconds=budget)
                peer_times.append(result.seconds * 1000)
                peer_statuses.append(result.status)
        capped = sum(status not in ANSWERS for status in peer_statuses)
        row = self.table.add(label, times, peer="resolvelib", peer_ms=peer_times, peer_capped=capped,
                             iterations=iterations, grows_from=grows_from,
                             note=f"{count_note(statuses)}; {peer_note('resolvelib', statuses, peer_statuses, budget)}")
        if libsolv_pool is not None:
            self.beside_libsolv(times, statuses, request_lists[:libsolv_lists], libsolv_pool)
        return row

    def beside_libsolv(self, times, statuses, request_lists, pool):
        """The row under a row: libsolv on its first request lists over the
        families `pool(request_lists)` gives, beside pyvek's times on the same
        lists (its median and p95 in this row are over those). libsolv's child
        builds its pool before timing, as `PackageData` are built before
        pyvek's solves; its memory is not in the peak column."""
        label = "  beside libsolv"
        mine = times[:len(request_lists)]
        if reason := libsolv_peer.missing():
            return self.table.add(label, mine, note=reason)
        families = pool(request_lists)
        solvables = libsolv_peer.pool_size(families)
        if solvables > LIBSOLV_POOL_LIMIT:
            return self.table.add(label, mine, note=f"libsolv not run: a pool of {solvables:,} solvables, "
                                                    f"over the {LIBSOLV_POOL_LIMIT:,} this run builds")
        budget = self.cfg["peer_budget"]
        answers = libsolv_peer.solve_with_libsolv(request_lists, families, budget_seconds=budget)
        # libsolv's "capped" is resolvelib's "out of time", so that the notes read alike
        peer_statuses = ["out of time" if a.status == "capped" else a.status for a in answers]
        return self.table.add(label, mine, peer="libsolv", peer_ms=[a.seconds[0] * 1000 for a in answers],
                              peer_capped=sum(status not in ANSWERS for status in peer_statuses),
                              note=f"{peer_note('libsolv', statuses, peer_statuses, budget)}; "
                                   f"pool of {solvables:,} solvables")

    def wide(self):
        """The wide universe with its packages up front, the conversion of
        its arguments alone, and the conversion's share where the requests
        touch a small part of what is passed."""
        cfg = self.cfg
        reset_peak_memory()
        universe = WideUniverse(cfg["wide_families"], seed=self.seed)
        families = universe.materialize()
        packages = packages_of(families)
        request_lists = universe.request_lists(cfg["wide_lists"], (10, 40))
        # Before the solves rather than after, where the peer's run would have
        # left the caches to its own objects; twenty calls, as the first two or
        # three take two to three times as long as the rest.
        conversion, _, _ = self.timed_solves([[]] * 20, packages)
        row = self.side_by_side(f"wide, {len(packages):,} pkgs up front", request_lists, universe.family,
                                cfg["wide_peer_lists"], packages=packages,
                                libsolv_pool=lambda lists: families, libsolv_lists=cfg["wide_libsolv_lists"])
        self.table.add("  conversion alone: solve([], pkgs)", conversion,
                       note=f"{100 * statistics.median(conversion) / row['median']:.1f}% of a wide solve")
        del packages
        self.boundary_share()

    def boundary_share(self):
        """Many PackageData up front, of which the requests touch few: the
        same request list solved ten times over the same records."""
        reset_peak_memory()
        universe = WideUniverse(self.cfg["boundary_families"], seed=self.seed)
        packages = packages_of(universe.materialize())
        loaded: set[str] = set()

        def touched_by(requests):
            loaded.clear()
            solve(requests, load_family=lambda name: loaded.add(name) or packages_of({name: universe.family(name)}))
            return sum(len(universe.family(name)) for name in loaded)

        # Requests from the bottom of the first block (few dependencies) up,
        # until their closure holds enough package versions.
        requests = []
        for index in reversed(range(min(workloads.BLOCK, universe.size))):
            requests.append(workloads.family_name(index))
            touched = touched_by(requests)
            if touched >= self.cfg["boundary_touched"]:
                break
        times, iterations, statuses = self.timed_solves([requests] * 10, packages)
        conversion, _, _ = self.timed_solves([[]] * 20, packages)  # see the wide row
        self.table.add(f"wide, {len(packages):,} up front, {touched:,} touched", times, iterations=iterations,
                       note=f"{statuses[0]}; conversion {statistics.median(conversion):.2f} ms = "
                            f"{100 * statistics.median(conversion) / statistics.median(times):.1f}% of the solve")

    def all_forms(self):
        """The wide universe with conflicts, weak requirements and ephemerals,
        which the peer cannot read."""
        reset_peak_memory()
        universe = WideUniverse(self.cfg["forms_families"], seed=self.seed, **ALL_FORMS)
        packages = packages_of(universe.materialize())
        times, iterations, statuses = self.timed_solves(universe.request_lists(self.cfg["forms_lists"], (10, 40)),
                                                        packages)
        self.table.add(f"wide, all forms, {len(packages):,} up front", times, iterations=iterations,
                       note=f"{count_note(statuses)}; no peer reads these forms")

    def backtracking(self):
        reset_peak_memory()
        universe = workloads.backtracking_universe(requests=self.cfg["backtracking_lists"], seed=self.seed)
        families = universe["families"]
        # libsolv takes well under a millisecond a list here: all of them
        self.side_by_side(f"backtracking, {len(families):,} families", universe["requests"],
                          lambda name: families.get(name, {}), self.cfg["backtracking_peer_lists"],
                          packages=packages_of(families), libsolv_pool=lambda lists: families,
                          libsolv_lists=len(universe["requests"]))

    def on_disk(self):
        """Resolves through `load_family` reading package.py files: in a fresh
        interpreter, and warm beside the same loader reading with `ast`."""
        cfg = self.cfg
        reset_peak_memory()
        universe = WideUniverse(cfg["disk_families"], versions=DISK_VERSIONS, seed=self.seed)
        request_lists = universe.request_lists(cfg["disk_solves"], (10, 10))
        label = f"package.py files, {universe.size:,} fam"
        with tempfile.TemporaryDirectory(prefix="pyvek-disk-") as tmp:
            root = pathlib.Path(tmp)
            workloads.write_repository(root, universe.materialize())
            cold = []
            for requests in request_lists[:cfg["disk_cold"]]:
                out = subprocess.run([sys.executable, "-c", _COLD_SOLVE, str(root), ",".join(requests), str(HERE)],
                                     capture_output=True, text=True, check=True)
                cold.append(json.loads(out.stdout))
            self.table.add(f"{label}, cold", [c["ms"] for c in cold], iterations=[c["iterations"] for c in cold],
                           note=("1 solve" if len(cold) == 1 else f"{len(cold)} solves, each") +
                                f" in a fresh interpreter; files in {tempfile.gettempdir()}")

            self.timed_solves(request_lists[:1], load_family=loader_bench.DiskLoader(root))  # warm-up
            times, iterations, statuses, peer_times, peer_statuses = [], [], [], [], []
            for requests in request_lists:
                t, i, s = self.timed_solves([requests], load_family=loader_bench.DiskLoader(root))
                times += t
                iterations += i
                statuses += s
                t, _, s = self.timed_solves([requests], load_family=AstDiskLoader(root))
                peer_times += t
                peer_statuses += s
            agree = sum(a == b for a, b in zip(statuses, peer_statuses))
            self.table.add(f"{label}, warm", times, peer="ast", peer_ms=peer_times, iterations=iterations,
                           note=f"{count_note(statuses)}; the same solves with each file read by ast; "
                                f"same outcome on {agree} of {len(statuses)}")

    def sweeps(self):
        """The wide universe grown by families (through `load_family` and up
        front) with the same requests, then more requests on one size. libsolv
        runs beside the first `sweep_libsolv_rows` rows of each sweep: its
        untimed pool builds are most of a quick run's time otherwise."""
        cfg = self.cfg
        sizes = cfg["sweep_sizes"]

        def libsolv_reach(step, universe):
            return functools.partial(libsolv_peer.reachable, universe.family) \
                if step < cfg["sweep_libsolv_rows"] else None

        # The same requests on the first block for every size.
        request_lists = WideUniverse(sizes[0], seed=self.seed).request_lists(cfg["sweep_lists"], (10, 40))

        previous = None
        for step, size in enumerate(sizes):
            reset_peak_memory()
            universe = WideUniverse(size, seed=self.seed)
            load_family = cached_loader(universe)
            self.timed_solves(request_lists, load_family=load_family)  # builds the touched families once
            previous = self.side_by_side(f"wide via loader, {size:,} fam", request_lists, universe.family,
                                         cfg["sweep_peer_lists"], load_family=load_family, grows_from=previous,
                                         libsolv_pool=libsolv_reach(step, universe),
                                         libsolv_lists=cfg["sweep_peer_lists"])

        previous = None
        for step, size in enumerate(sizes):
            reset_peak_memory()
            universe = WideUniverse(size, versions=SWEEP_VERSIONS, seed=self.seed)
            families = universe.materialize()
            packages = packages_of(families)
            times, iterations, statuses = self.timed_solves(request_lists, packages)
            previous = self.table.add(f"wide up front, {len(packages):,} pkgs", times, iterations=iterations,
                                      note=f"{count_note(statuses)}; {SWEEP_VERSIONS} versions a family",
                                      grows_from=previous)
            del packages
            if step < cfg["sweep_libsolv_rows"]:
                self.beside_libsolv(times, statuses, request_lists[:cfg["sweep_peer_lists"]],
                                    lambda lists: families)

        universe = WideUniverse(sizes[1], seed=self.seed)
        load_family = cached_loader(universe)
        previous = None
        for step, count in enumerate(cfg["sweep_request_counts"]):
            reset_peak_memory()
            lists = universe.request_lists(max(1, cfg["sweep_lists"] // 3), (count, count), seed=count)
            self.timed_solves(lists, load_family=load_family)  # builds the touched families once
            previous = self.side_by_side(f"wide, {count:,} requests, {universe.size:,} fam", lists, universe.family,
                                         1, load_family=load_family, grows_from=previous,
                                         libsolv_pool=libsolv_reach(step, universe), libsolv_lists=1)

    def static_read(self, quick: bool):
        reset_peak_memory()
        r = static_reader.run(quick)
        self.table.add("static read, per 1,000 files", [1e6 / r["native_files_per_s"]], peer="ast",
                       peer_ms=[1e6 / r["ast_files_per_s"]],
                       note=f"{r['files']:,} files in memory, best of runs; {r['accepted_share']:.0%} read "
                            "statically; ast: parse and literal evaluation")
        self.table.add(f"static batch read, {r['batch_pool_threads']} threads, /1,000",
                       [1e6 / r["batch_pool_files_per_s"]],
                       note=f"files in {tempfile.gettempdir()}; 1 thread {1e6 / r['batch_one_thread_files_per_s']:.1f} ms, "
                            f"speed-up {r['pool_speedup']:.2f}x")

    def scale_shapes(self, quick: bool):
        """The tree, fan-out and chain rows of bench/scale.py, as times per
        solve (the fastest round's median) with libsolv as the peer; the notes
        give scale.py's figures per resolved package. They are measured in a
        fresh interpreter, as `python bench/scale.py` measures them: after the
        rows above, this one's heap and requirement cache hold the largest
        universes, which the small shapes would measure too. The rows come
        out once every round is measured."""
        out = subprocess.run([sys.executable, "-c", _SCALE_ROWS, str(HERE), json.dumps(quick),
                              str(self.cfg["scale_rounds"])], capture_output=True, text=True, check=True)
        measured = json.loads(out.stdout)
        for r in measured["rows"]:
            p, s = r["pyvek"], r["libsolv"]
            smallest = measured["rows"][0]["n"]
            note = f"per package {p['wall'] * 1e6:.2f} us, {r['pyvek_growth']:.2f}x that at N = {smallest:,}"
            if s:
                note += (f"; libsolv {s['wall'] * 1e6:.2f} us (its solve alone {s['solve'] * 1e6:.2f}), "
                         f"pyvek/libsolv {r['ratio']:.1f}x")
            self.table.add(f"scale, {SCALE_LABELS[r['shape']]} {r['n']:,}", [p["wall"] * p["resolved"] * 1000],
                           peer="libsolv" if s else None, peer_ms=[s["wall"] * s["resolved"] * 1000] if s else None,
                           note="; ".join(filter(None, (note, r["note"]))), memory_mb=measured["peak_mb"])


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

# Runs in a fresh interpreter: bench/scale.py's rows (argv[2]: quick, argv[3]:
# rounds) and the interpreter's peak resident memory, as JSON.
_SCALE_ROWS = """
import json, sys
sys.path.insert(0, sys.argv[1])
import run, scale
rows = scale.rows(json.loads(sys.argv[2]), rounds=int(sys.argv[3]))
print(json.dumps({"rows": rows, "peak_mb": run.peak_memory_mb()}))
"""


def cached_loader(universe: WideUniverse):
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


def main(argv: list[str] | None = None) -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--quick", action="store_true", help="every row at small sizes")
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args(argv)
    mode = "quick" if args.quick else "full"
    workloads.scratch_in_memory()

    started = time.perf_counter()
    print(f"pyvek side-by-side benchmark ({mode}, seed {args.seed}); "
          f"{platform.processor() or platform.machine()}, {os.cpu_count()} cores, Python {platform.python_version()}; "
          f"load average {os.getloadavg()[0]:.2f}")
    print("times in ms per solve (static reading: per 1,000 files)")
    print(Table.header(), flush=True)
    bench = Bench(MODES[mode], args.seed)
    bench.wide()
    bench.all_forms()
    bench.backtracking()
    bench.on_disk()
    bench.sweeps()
    bench.static_read(args.quick)
    bench.scale_shapes(args.quick)
    print(f"total {time.perf_counter() - started:.0f} s; load average at the end {os.getloadavg()[0]:.2f}")


if __name__ == "__main__":
    main()
