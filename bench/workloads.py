"""Seeded universes for the benchmarks: the one generator that bench/ uses.

A universe is plain data, the JSON shape of the golden test files:
    {family: {version: {"requires": [...], "variants": [[...], ...]}}}
with request lists beside it. Versions are dotted numbers ("3.4").

`WideUniverse` (the wide, scale, on-disk and all-forms rows of run.py):
families in blocks of 1,000; a family's versions and requirements come from
its own seed, and requirements stay inside its block, so a universe of N
families is the first N families of one endless universe: growing it adds
families that requests on the first block never touch. Each version requires
2-8 families further down its block (skewed towards the bottom, where the
base libraries sit) with bounded ranges that mostly admit the newest
versions, so a solve has a wide closure and little backtracking. Families are
built on first use, so a 100,000-family universe costs only what is touched.
A size that is not a multiple of 1,000 ends with a shorter block.

By default a universe holds only the plain requirement forms, which the
resolvelib peer (bench/peers/resolvelib_peer.py) reads the same way as pyvek:
a bare family ("f000012"), a bare version ("f000012-2.3", that version and
its extensions), "-1.2+", "<3", "-1.2+<3" and "==1.2". Rates turn a share of
requirements and requests into weak requirements ("~"), conflicts with a
family's oldest versions ("!f000012<1.3") or ephemerals (".e3-1+"); those
rolls have their own seed, so a universe with them has the same families,
versions and targets as one without.

`backtracking_universe` (the backtracking row): top families whose newest
versions each pull in a chain of helper families that ends in a conflict
with a pinned request several levels down, and whose good versions prefer a
variant that fails the same way; every request list forces many splits.

`write_repository` writes a universe as package.py files, as a repository
on disk holds them.

Run as a script to print a universe and its requests as JSON:
    python bench/workloads.py --families 2000 --conflict-rate 0.02 > universe.json
"""
from __future__ import annotations

import argparse
import json
import os
import pathlib
import random
import sys
import tempfile

from pyvek import PackageData

BLOCK = 1000
EPHEMERALS = 8


def packages_of(families: dict) -> list[PackageData]:
    """A universe's packages as the `PackageData` that `solve` takes."""
    return [PackageData(name, version, d["requires"], d["variants"])
            for name, versions in families.items() for version, d in versions.items()]


def family_name(index: int) -> str:
    return f"f{index:06d}"


def _family_versions(rng: random.Random, count: int) -> list[str]:
    """`count` distinct versions "major.minor", ascending."""
    pool = [(major, minor) for major in range(1, 6) for minor in range(10)]
    return [f"{a}.{b}" for a, b in sorted(rng.sample(pool, count))]


def _bounded_range(rng: random.Random, versions: list[str]) -> str:
    """A plain range over `versions` that admits a good share of them, most
    often including the newest."""
    lo = versions[rng.randrange(len(versions) // 2)]
    newest_major = int(versions[-1].split(".")[0])
    style = rng.random()
    if style < 0.40:
        return f"-{lo}+<{newest_major + 1}"
    if style < 0.60:
        return f"-{lo}+"
    if style < 0.75:
        return f"<{newest_major + 1}"
    if style < 0.85:
        # an upper bound below the newest: older versions get picked
        return f"-{lo}+<{versions[-1 - rng.randrange(len(versions) // 4 + 1)]}"
    if style < 0.95:
        return f"-{newest_major}"
    return f"=={versions[-1 - rng.randrange(3)]}"


class WideUniverse:
    """The wide universe of `size` families, each built on first use."""

    def __init__(self, size: int, *, versions: int = 20, seed: int = 1,
                 conflict_rate: float = 0.0, weak_rate: float = 0.0, ephemeral_rate: float = 0.0):
        if conflict_rate + weak_rate + ephemeral_rate > 1:
            raise ValueError("the conflict, weak and ephemeral rates add up to more than 1")
        self.size, self.versions, self.seed = size, versions, seed
        self.conflict_rate, self.weak_rate, self.ephemeral_rate = conflict_rate, weak_rate, ephemeral_rate
        self._families: dict[str, dict] = {}
        self._version_lists: dict[int, list[str]] = {}

    def names(self) -> list[str]:
        return [family_name(i) for i in range(self.size)]

    def family(self, name: str) -> dict:
        """The family's versions (empty when there is no such family)."""
        found = self._families.get(name)
        if found is None:
            index = int(name[1:]) if name[:1] == "f" and name[1:].isdigit() else -1
            found = self._build(index) if 0 <= index < self.size else {}
            self._families[name] = found
        return found

    def _versions_of(self, index: int) -> list[str]:
        found = self._version_lists.get(index)
        if found is None:
            found = _family_versions(random.Random(self.seed * 1_000_003 + index), self.versions)
            self._version_lists[index] = found
        return found

    def _form(self, rng: random.Random, index: int, range_text: str) -> str:
        """A requirement on family `index` with `range_text`, or, as the rates
        say, a weak requirement in its place, a conflict with the family's
        oldest versions, or an ephemeral."""
        name = family_name(index)
        roll = rng.random()
        if roll < self.ephemeral_rate:
            return f".e{rng.randrange(EPHEMERALS)}-{rng.randint(0, 3)}+"
        roll -= self.ephemeral_rate
        if roll < self.conflict_rate:
            # Conflicts with the versions that other requirements mostly
            # admit would make most searches fail many levels down.
            versions = self._versions_of(index)
            return f"!{name}<{versions[len(versions) // 4]}"
        if roll < self.conflict_rate + self.weak_rate:
            return f"~{name}{range_text}"
        return name + range_text

    def _build(self, index: int) -> dict:
        rng = random.Random(self.seed * 7_000_003 + index)
        forms = random.Random(f"{self.seed}/forms/{index}")
        block_end = min((index // BLOCK + 1) * BLOCK, self.size)
        below = block_end - index - 1  # families further down the block

        def requirements(count: int) -> list[str]:
            if below == 0:
                return []
            # u**5 puts most targets near the bottom of the block
            targets = {block_end - 1 - int(below * rng.random() ** 5) for _ in range(count)}
            return [self._form(forms, t, _bounded_range(rng, self._versions_of(t))) for t in sorted(targets)]

        family = {}
        for version in self._versions_of(index):
            wanted = rng.randint(2, 8)
            n_variants = rng.randint(0, 3)
            base = wanted if n_variants == 0 else wanted - min(wanted, 2)
            family[version] = {
                "requires": requirements(base),
                "variants": [requirements(wanted - base) for _ in range(n_variants)],
            }
        return family

    def materialize(self) -> dict:
        return {name: self.family(name) for name in self.names()}

    def request_lists(self, count: int, sizes: tuple[int, int], *, seed: int = 0) -> list[list[str]]:
        """`count` request lists of sizes[0]..sizes[1] requests on distinct
        families: mostly bare names, some ranges."""
        rng = random.Random(f"{self.seed}/requests/{seed}")
        forms = random.Random(f"{self.seed}/request-forms/{seed}")
        lists = []
        for _ in range(count):
            chosen = rng.sample(range(self.size), min(rng.randint(*sizes), self.size))
            texts = []
            for i in chosen:
                range_text = "" if rng.random() < 0.7 else _bounded_range(rng, self._versions_of(i))
                texts.append(self._form(forms, i, range_text))
            lists.append(texts)
        return lists


def backtracking_universe(*, tops: int = 40, versions: int = 8, bad_versions: int = 6, depth: int = 6,
                          requests: int = 20, request_size: int = 6, seed: int = 2) -> dict:
    """The backtracking universe: {"families": ..., "requests": [...]}.

    Every request list pins "pin-1" and asks for a few top families. A top's
    `bad_versions` newest versions each require their own helper chain of
    `depth` families whose last link requires pin-2: the conflict shows only
    when the chain is opened to its end, and nothing is common to a top's
    versions that would expose it earlier. Its older versions have two
    variants; the first (preferred) one again ends in pin-2 at the bottom of a
    chain, the second in pin-1.
    """
    rng = random.Random(seed)
    families: dict[str, dict] = {"pin": {"1": {"requires": [], "variants": []},
                                         "2": {"requires": [], "variants": []}}}

    def chain(head: str, end: str) -> str:
        """A chain of `depth` families from `head` down to one requiring `end`."""
        names = [f"{head}_{level}" for level in range(depth)]
        for level, name in enumerate(names):
            below = names[level + 1] if level + 1 < depth else end
            families[name] = {"1.0": {"requires": [below], "variants": []}}
        return names[0]

    top_names = [f"top{t:03d}" for t in range(tops)]
    for top in top_names:
        family = {}
        for v in range(1, versions + 1):
            version = f"{v}.0"
            if v > versions - bad_versions:
                family[version] = {"requires": [chain(f"{top}_v{v}", "pin-2")], "variants": []}
            else:
                family[version] = {"requires": [], "variants": [
                    [chain(f"{top}_v{v}_a", "pin-2")],
                    [chain(f"{top}_v{v}_b", "pin-1")],
                ]}
        families[top] = family

    request_lists = []
    for _ in range(requests):
        request_lists.append(["pin-1"] + rng.sample(top_names, request_size))
    return {"families": families, "requests": request_lists}


def write_repository(root: pathlib.Path, families: dict) -> None:
    """Each version of `families` as ROOT/FAMILY/VERSION/package.py, with a
    docstring and a commands() body as real files have."""
    for name, versions in families.items():
        for version, data in versions.items():
            folder = root / name / version
            folder.mkdir(parents=True)
            variants = f"variants = {data['variants']!r}\n" if data["variants"] else ""
            (folder / "package.py").write_text(
                f'"""Family {name}."""\nname = "{name}"\nversion = "{version}"\n'
                f"requires = {data['requires']!r}\n{variants}"
                "\ndef commands():\n    env.PATH.append('{root}/bin')\n")


def scratch_in_memory() -> None:
    """Put this process's temporary files on /dev/shm, when there is one.
    The benchmarks read package files from the OS cache either way, but
    removing tens of thousands of them from a disk mounted with `discard`
    takes a minute."""
    if os.access("/dev/shm", os.W_OK):
        tempfile.tempdir = "/dev/shm"


def main(argv: list[str] | None = None) -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--families", type=int, default=2000)
    parser.add_argument("--versions", type=int, default=20, help="per family, 2 to 50")
    parser.add_argument("--conflict-rate", type=float, default=0.0)
    parser.add_argument("--weak-rate", type=float, default=0.0)
    parser.add_argument("--ephemeral-rate", type=float, default=0.0)
    parser.add_argument("--requests", type=int, default=20, help="request lists")
    parser.add_argument("--request-size", type=int, default=30, help="requests per list")
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args(argv)
    if not 2 <= args.versions <= 50:
        parser.error(f"--versions must be between 2 and 50, not {args.versions}")
    try:
        universe = WideUniverse(args.families, versions=args.versions, seed=args.seed,
                                conflict_rate=args.conflict_rate, weak_rate=args.weak_rate,
                                ephemeral_rate=args.ephemeral_rate)
    except ValueError as error:
        parser.error(str(error))
    json.dump({"families": universe.materialize(),
               "requests": universe.request_lists(args.requests, (args.request_size, args.request_size))},
              sys.stdout)


if __name__ == "__main__":
    main()
