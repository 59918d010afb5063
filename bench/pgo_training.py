"""The workload that a release build trains its profile on (CMakeLists.txt,
PYVEK_PGO): the build compiles an instrumented module, runs this script
against it, and compiles the module again with the counts it recorded.

It runs each kind of work the benchmark measures, at small sizes, on seeds
the benchmark does not use: wide solves over packages passed up front (new
records, then the same records again), backtracking solves, solves through
`load_family`, and static reading of package.py texts. Code that it never
reaches is optimised as if there were no profile.

    python bench/pgo_training.py   (with the instrumented module importable)
"""
from __future__ import annotations

import pathlib
import random
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))

import gen_package_files  # noqa: E402
import workloads  # noqa: E402
from workloads import packages_of  # noqa: E402

import pyvek  # noqa: E402

SEED = 7


def main() -> None:
    wide = workloads.WideUniverse(2000, seed=SEED)
    packages = packages_of(wide.materialize())
    lists = wide.request_lists(16, (10, 40), seed=SEED)
    for requests in lists + lists[:4]:
        pyvek.solve(requests, packages)
    for requests in lists[:4]:
        pyvek.solve(requests, packages, variant_select_mode="intersection_priority")

    loaded: dict[str, list[pyvek.PackageData]] = {}
    for requests in lists[:4]:
        pyvek.solve(requests, load_family=lambda name: loaded.setdefault(name, packages_of({name: wide.family(name)})))

    backtracking = workloads.backtracking_universe(requests=4, seed=SEED)
    backtracking_packages = packages_of(backtracking["families"])
    for requests in backtracking["requests"]:
        pyvek.solve(requests, backtracking_packages)

    rng = random.Random(SEED)
    for _ in range(2000):
        pyvek.parse_static_package_py(gen_package_files.realistic_package(rng))


if __name__ == "__main__":
    main()
