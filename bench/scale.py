"""Large closures: wall time per resolved package as the closure grows, pyvek
beside libsolv.

    python bench/scale.py [--quick] [--rounds N]

The shapes of a common resolver benchmark generator, N families of one
version ("1.0") each, every requirement a bare family name:
  tree    family i requires families 2i+1 and 2i+2 (those below N); request:
          the root; resolves N
  fanout  a root family requires all N; request: the root; resolves N + 1
  chain   family i requires family i+1; request: the first; resolves N
at N = 1,000, 4,000, 16,000 and 64,000 (--quick: 250 and 1,000).

pyvek: the wall clock of the `solve` call over `PackageData` built
beforehand and of reading its `resolved_packages` (the answer as Python
objects, made on first access), split into the time inside `solve_time_ms`,
the rest of the call (converting the arguments, building the result, tearing
the solve down) and the reading of the answer. "first" is the first solve of
the first round, whose requirement texts are new to the thread; the other
columns are medians of the later solves, from the fastest of --rounds
rounds (3). libsolv (Debian's python3-solv, bench/peers/libsolv_peer.py): its
pool built beforehand, then the solver's creation, the solve, the answer as a
list of solvables and the solver's teardown; "solve" is the solve call
alone. Growth is the time per package at this N over that at the smallest N.
These are measurements: nothing here fails on a figure.
"""
from __future__ import annotations

import argparse
import gc
import pathlib
import statistics
import sys
import time
from typing import Callable

HERE = pathlib.Path(__file__).resolve().parent
sys.path[:0] = [str(HERE), str(HERE / "peers")]

import libsolv_peer  # noqa: E402
from workloads import family_name, packages_of  # noqa: E402

from pyvek import solve  # noqa: E402

SHAPES = ("tree", "fanout", "chain")
SIZES = {"full": (1000, 4000, 16_000, 64_000), "quick": (250, 1000)}
# Repeats per universe: about this many resolved packages, at least three solves.
PACKAGES_PER_UNIVERSE = 200_000


def universe(shape: str, n: int) -> tuple[dict, list[str]]:
    """The families of one shape ({family: {version: {"requires", "variants"}}})
    and the request list."""
    names = [family_name(i) for i in range(n)]
    if shape == "tree":
        requires = [[names[c] for c in (2 * i + 1, 2 * i + 2) if c < n] for i in range(n)]
    elif shape == "chain":
        requires = [names[i + 1:i + 2] for i in range(n)]
    else:
        requires = [[] for _ in range(n)]
        names.append("root")
        requires.append(names[:n])
    families = {name: {"1.0": {"requires": r, "variants": []}} for name, r in zip(names, requires)}
    return families, [names[-1] if shape == "fanout" else names[0]]


def time_pyvek(families: dict, requests: list[str], repeats: int) -> dict:
    packages = packages_of(families)
    walls, insides, outsides, answers, resolved = [], [], [], [], 0
    gc.collect()
    gc.disable()  # as timeit does: no collection over the universe inside a timed solve
    try:
        for _ in range(repeats):
            start = time.perf_counter()
            result = solve(requests, packages)
            returned = time.perf_counter()
            resolved = len(result.resolved_packages)
            read = time.perf_counter()
            if result.status != "solved":
                raise RuntimeError(f"pyvek did not solve {requests}: {result.failure_description}")
            walls.append(read - start)
            insides.append(result.solve_time_ms / 1000)
            outsides.append(returned - start - insides[-1])
            answers.append(read - returned)
            del result
    finally:
        gc.enable()

    def per_package(times: list[float]) -> float:
        return statistics.median(times[1:] or times) / resolved

    return dict(resolved=resolved, first=walls[0] / resolved, wall=per_package(walls), inside=per_package(insides),
                outside=per_package(outsides), answer=per_package(answers))


def time_libsolv(families: dict, requests: list[str], repeats: int) -> dict:
    answer = libsolv_peer.solve_with_libsolv([requests], families, repeats=repeats)[0]
    if answer.status != "solved":
        raise RuntimeError(f"libsolv did not solve {requests}")
    resolved = len(answer.resolved)
    return dict(resolved=resolved, wall=statistics.median(answer.seconds[1:] or answer.seconds) / resolved,
                solve=statistics.median(answer.solve_seconds[1:] or answer.solve_seconds) / resolved)


def rows(quick: bool = False, rounds: int = 3, report: Callable[[dict], None] | None = None) -> list[dict]:
    """One row per shape and N, each handed to `report` once measured; times
    in seconds per resolved package. With several rounds every universe is
    measured once per round, and each side keeps its fastest round: load from
    elsewhere only ever slows a round down. The libsolv fields are None, with
    the reason in "note", where the peer is missing."""
    no_libsolv = libsolv_peer.missing()
    cells = [(shape, n) for shape in SHAPES for n in SIZES["quick" if quick else "full"]]
    best: dict[tuple[str, int], dict] = {}
    for _ in range(rounds):
        for cell in cells:
            families, requests = universe(*cell)
            repeats = max(3, PACKAGES_PER_UNIVERSE // cell[1]) + 1  # the first solve is set apart
            measured = dict(pyvek=time_pyvek(families, requests, repeats),
                            libsolv=None if no_libsolv else time_libsolv(families, requests, repeats))
            kept = best.setdefault(cell, measured)
            for side, figures in measured.items():
                if figures and figures["wall"] < kept[side]["wall"]:
                    kept[side] = (figures | {"first": kept[side]["first"]}) if side == "pyvek" else figures

    table: list[dict] = []
    for shape, n in cells:
        row = dict(shape=shape, n=n, **best[shape, n], note=no_libsolv or "")
        smallest = next(r for r in table + [row] if r["shape"] == shape)
        row["pyvek_growth"] = row["pyvek"]["wall"] / smallest["pyvek"]["wall"]
        if row["libsolv"]:
            if row["libsolv"]["resolved"] != row["pyvek"]["resolved"]:
                row["note"] = f"libsolv resolved {row['libsolv']['resolved']:,}"
            row["libsolv_growth"] = row["libsolv"]["wall"] / smallest["libsolv"]["wall"]
            row["ratio"] = row["pyvek"]["wall"] / row["libsolv"]["wall"]
        table.append(row)
        if report:
            report(row)
    return table


HEADER = (f"{'shape':<7} {'N':>7} {'resolved':>9} {'pyvek':>7} {'first':>7} {'inside':>7} {'outside':>8} {'answer':>7} "
          f"{'growth':>7} {'libsolv':>8} {'solve':>7} {'growth':>7} {'pyvek/libsolv':>14}  notes")


def format_row(r: dict) -> str:
    p, s = r["pyvek"], r["libsolv"]
    us = 1e6
    pyvek = (f"{p['wall'] * us:>7.2f} {p['first'] * us:>7.2f} {p['inside'] * us:>7.2f} {p['outside'] * us:>8.2f} "
             f"{p['answer'] * us:>7.2f} {r['pyvek_growth']:>6.2f}x")
    libsolv = (f"{s['wall'] * us:>8.2f} {s['solve'] * us:>7.2f} {r['libsolv_growth']:>6.2f}x {r['ratio']:>13.1f}x"
               if s else f"{'-':>8} {'-':>7} {'-':>7} {'-':>14}")
    return f"{r['shape']:<7} {r['n']:>7,} {p['resolved']:>9,} {pyvek} {libsolv}  {r['note']}"


def main(argv: list[str] | None = None) -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--quick", action="store_true", help="small N only, a smoke run")
    parser.add_argument("--rounds", type=int, default=3, help="measure each universe this many times, keep the fastest")
    args = parser.parse_args(argv)
    print("microseconds per resolved package; pyvek: the solve and its answer read, the first such, inside "
          "solve_time_ms, the rest of the call, reading resolved_packages")
    print(HEADER, flush=True)
    started = time.perf_counter()
    rows(args.quick, args.rounds, report=lambda row: print(format_row(row), flush=True))
    print(f"total {time.perf_counter() - started:.0f} s")


if __name__ == "__main__":
    main()
