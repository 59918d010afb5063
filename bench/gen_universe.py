"""Seeded generator of package universes for the resolver benchmarks.

A universe is a set of families, each with versions, each version with base
requirements and 0..k variants, plus request lists to solve against it. Its
shape is set by a few knobs:

    families, versions, max_variants   size
    density                            mean requirements per package version
    spread                             how far (in family order) a dependency
                                       reaches: low-numbered families depend on
                                       higher-numbered ones, so the graph is
                                       layered like real package stacks
    conflict_rate, weak_rate           share of requirements written as !x or
                                       ~x-range
    ephemeral_rate                     share of requirements on .ephemerals
    requests, request_size             request lists to solve

Range texts come in the usual styles: exact ("1.2"), open ("1.2+", "<2"),
bounded ("1+<2.3"), "==" and alternatives ("1.2|1.4").

Universes are plain data (the JSON shape of the golden files):

    {"families": {family: {version: {"requires": [...], "variants": [[...]]}}},
     "requests": [[request texts], ...]}

Usage:
    python bench/gen_universe.py --families 2000 --seed 7 > universe.json
"""

from __future__ import annotations

import argparse
import json
import random
import sys


def _version(rng: random.Random) -> str:
    return ".".join(str(rng.randint(0, 9)) for _ in range(rng.choice((1, 2, 2, 3))))


def _versions(rng: random.Random, count: int) -> list[str]:
    seen: list[str] = []
    while len(seen) < count:
        v = _version(rng)
        if v not in seen:
            seen.append(v)
    return seen


def _key(v: str) -> tuple[int, ...]:
    return tuple(int(p) for p in v.split("."))


def _range_text(rng: random.Random, versions: list[str]) -> str:
    """A range over a family with these versions, in one of the usual styles."""
    ordered = sorted(versions, key=_key)
    lo = rng.choice(ordered)
    hi = rng.choice(ordered)
    if _key(hi) < _key(lo):
        lo, hi = hi, lo
    style = rng.random()
    if style < 0.25:
        return f"-{lo}+"
    if style < 0.40:
        return f"<{hi}" if hi != ordered[0] else f"-{lo}"
    if style < 0.60 and lo != hi:
        return f"-{lo}+<{hi}"
    if style < 0.70:
        return f"=={lo}"
    if style < 0.80 and lo != hi:
        return f"-{lo}|{hi}"
    if style < 0.90:
        return f"-{lo.split('.')[0]}"
    return ""


def generate(
    *,
    families: int = 2000,
    versions: int = 20,
    max_variants: int = 3,
    density: float = 2.0,
    spread: int = 40,
    conflict_rate: float = 0.02,
    weak_rate: float = 0.03,
    ephemeral_rate: float = 0.02,
    requests: int = 20,
    request_size: int = 30,
    seed: int = 1,
) -> dict:
    rng = random.Random(seed)
    names = [f"f{i:05d}" for i in range(families)]
    family_versions = {name: _versions(rng, rng.randint(max(1, versions // 2), versions)) for name in names}
    ephemerals = [f".e{i}" for i in range(8)]

    def requirement(owner: int) -> str:
        roll = rng.random()
        if roll < ephemeral_rate:
            return f"{rng.choice(ephemerals)}-{rng.randint(0, 3)}+"
        # Mostly towards higher-numbered (lower-level) families.
        target = min(families - 1, owner + 1 + int(rng.expovariate(1.0 / spread)))
        if target == owner:
            target = (owner + 1) % families
        name = names[target]
        text = name + _range_text(rng, family_versions[name])
        if roll < ephemeral_rate + conflict_rate:
            return "!" + text
        if roll < ephemeral_rate + conflict_rate + weak_rate:
            return "~" + text
        return text

    def requirement_list(owner: int, mean: float) -> list[str]:
        count = min(12, int(rng.expovariate(1.0 / mean))) if mean > 0 else 0
        return [requirement(owner) for _ in range(count)]

    universe: dict[str, dict] = {}
    for i, name in enumerate(names):
        entries = {}
        for v in family_versions[name]:
            n_variants = rng.randint(0, max_variants)
            entries[v] = {
                "requires": requirement_list(i, density * 0.6),
                "variants": [requirement_list(i, density * 0.4) for _ in range(n_variants)],
            }
        universe[name] = entries

    request_lists = []
    for _ in range(requests):
        chosen = rng.sample(range(families), min(request_size, families))
        texts = []
        for i in chosen:
            name = names[i]
            roll = rng.random()
            if roll < 0.6:
                texts.append(name)
            elif roll < 0.9:
                texts.append(name + _range_text(rng, family_versions[name]))
            elif roll < 0.95:
                texts.append("~" + name + _range_text(rng, family_versions[name]))
            else:
                texts.append(f"{rng.choice(ephemerals)}-{rng.randint(0, 3)}+")
        request_lists.append(texts)
    return {"families": universe, "requests": request_lists}


def main(argv: list[str] | None = None) -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--families", type=int, default=2000)
    parser.add_argument("--versions", type=int, default=20)
    parser.add_argument("--max-variants", type=int, default=3)
    parser.add_argument("--density", type=float, default=2.0)
    parser.add_argument("--spread", type=int, default=40)
    parser.add_argument("--conflict-rate", type=float, default=0.02)
    parser.add_argument("--weak-rate", type=float, default=0.03)
    parser.add_argument("--ephemeral-rate", type=float, default=0.02)
    parser.add_argument("--requests", type=int, default=20)
    parser.add_argument("--request-size", type=int, default=30)
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args(argv)
    json.dump(generate(**{k: v for k, v in vars(args).items()}), sys.stdout)


if __name__ == "__main__":
    main()
