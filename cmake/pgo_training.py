"""The workload that a profile-guided build trains on (PYVEK_PGO, cmake/pgo.cmake):
the build compiles an instrumented module, runs this script against it, and
compiles the module again with the counts it recorded.

It runs each kind of work the resolver does, at small sizes, on generated
data: wide solves over packages passed up front (new records, then the same
records again, in both variant modes), solves through `load_family`,
backtracking solves, and static reading of package.py texts. Code that it
never reaches is optimised as if there were no profile. Self-contained: the
build runs it with nothing but the instrumented module importable.

    python cmake/pgo_training.py
"""
from __future__ import annotations

import random

import pyvek
from pyvek import PackageData

SEED = 7


def family_name(index: int) -> str:
    return f"f{index:04d}"


def wide_universe(size: int, rng: random.Random) -> dict[str, list[PackageData]]:
    """Families with 3-12 versions, each requiring 2-8 families further down
    the list (mostly near the bottom, where base libraries sit) with ranges
    that mostly admit the newest versions: wide closures, little backtracking."""
    versions = [[f"{major}.{minor}" for major, minor in sorted(rng.sample(
        [(a, b) for a in range(1, 6) for b in range(10)], rng.randint(3, 12)))] for _ in range(size)]

    def requirement(target: int) -> str:
        lo, newest = versions[target][len(versions[target]) // 3], versions[target][-1]
        style = rng.random()
        if style < 0.4:
            return f"{family_name(target)}-{lo}+<{int(newest.split('.')[0]) + 1}"
        if style < 0.7:
            return f"{family_name(target)}-{lo}+"
        if style < 0.9:
            return family_name(target)
        return f"{family_name(target)}=={newest}"

    def requirements(index: int, count: int) -> list[str]:
        below = size - index - 1
        targets = {size - 1 - int(below * rng.random() ** 5) for _ in range(count)} if below else set()
        return [requirement(t) for t in sorted(targets)]

    universe: dict[str, list[PackageData]] = {}
    for index in range(size):
        packages = []
        for version in versions[index]:
            wanted, variants = rng.randint(2, 8), rng.randint(0, 3)
            base = wanted if variants == 0 else wanted - 2
            packages.append(PackageData(family_name(index), version, requirements(index, base),
                                        [requirements(index, wanted - base) for _ in range(variants)]))
        universe[family_name(index)] = packages
    return universe


def backtracking_universe(tops: int = 12, versions: int = 8, depth: int = 6) -> list[PackageData]:
    """Top families whose newest versions each pull in a chain of helper
    families that ends in a conflict with the pinned "pin-1" several levels
    down, and whose older versions prefer a variant that fails the same way."""
    packages = [PackageData("pin", "1"), PackageData("pin", "2")]

    def chain(head: str, end: str) -> str:
        names = [f"{head}_{level}" for level in range(depth)]
        for level, name in enumerate(names):
            packages.append(PackageData(name, "1.0", [names[level + 1] if level + 1 < depth else end]))
        return names[0]

    for t in range(tops):
        top = f"top{t:02d}"
        for v in range(1, versions + 1):
            if v > 2:
                packages.append(PackageData(top, f"{v}.0", [chain(f"{top}_v{v}", "pin-2")]))
            else:
                packages.append(PackageData(top, f"{v}.0", variants=[
                    [chain(f"{top}_v{v}_a", "pin-2")], [chain(f"{top}_v{v}_b", "pin-1")]]))
    return packages


def package_file(rng: random.Random) -> str:
    """A package.py text, static or (now and then) needing evaluation."""
    quote = rng.choice("'\"")
    requires = [f"lib{rng.randrange(50)}-{rng.randint(1, 4)}.{rng.randrange(10)}+" for _ in range(rng.randint(0, 8))]
    lines = [f'"""Package {rng.randrange(1000)}."""', "", f"name = {quote}pkg{rng.randrange(500)}{quote}",
             f"version = {quote}{rng.randint(0, 9)}.{rng.randint(0, 30)}.{rng.randint(0, 9)}{quote}",
             f"authors = [{quote}someone{quote}]", f"requires = {requires!r}"]
    if rng.random() < 0.4:
        lines.append(f"variants = {[[f'python-3.{minor}'] for minor in range(9, 9 + rng.randint(1, 3))]!r}")
    if rng.random() < 0.15:
        lines.insert(2, "import os")
    lines += ["", "def commands():", "    env.PATH.append('{root}/bin')", ""]
    return "\n".join(lines)


def main() -> None:
    rng = random.Random(SEED)
    wide = wide_universe(2000, rng)
    packages = [p for family in wide.values() for p in family]
    lists = [rng.sample(sorted(wide), rng.randint(10, 40)) for _ in range(16)]
    for requests in lists + lists[:4]:
        pyvek.solve(requests, packages)
    for requests in lists[:4]:
        pyvek.solve(requests, packages, variant_select_mode="intersection_priority")
    for requests in lists[:4]:
        pyvek.solve(requests, load_family=lambda name: wide.get(name, []))

    backtracking = backtracking_universe()
    tops = sorted({p.name for p in backtracking if p.name.startswith("top") and "_" not in p.name})
    for _ in range(4):
        pyvek.solve(["pin-1", *rng.sample(tops, 6)], backtracking)

    for _ in range(2000):
        pyvek.parse_static_package_py(package_file(rng))


if __name__ == "__main__":
    main()
