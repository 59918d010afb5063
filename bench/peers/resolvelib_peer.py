"""The resolvelib peer: the same question as pyvek's solve, asked of resolvelib.

A candidate is one (family, version, variant index) of the universe; its
dependencies are the version's base requirements followed by the variant's
own. Requirements are read in the plain forms only, over dotted-number
versions ordered as numbers (as pyvek orders them):

    foo            any version
    foo-1.2        1.2 and every version that extends it (1.2.0, 1.2.5)
    foo-1.2+       1.2 and above
    foo<2          below 2
    foo-1.2+<2     1.2 and above, below 2
    foo==1.2       exactly 1.2

Conflict ("!foo"), weak ("~foo") and ephemeral (".foo") requirements have no
counterpart here and are refused with ValueError: the universes the peer takes
part in are generated without them. Candidates come newest version first, then
in variant order (pyvek ranks variants by its selection mode instead, so the
two may pick different, equally valid, answers). Families come from
`family(name)`, which returns a family in the shape of bench/workloads.py
({version: {"requires", "variants"}}), so a lazily built universe stays lazy
here too.

`solve_with_resolvelib` caps each solve by a time budget and by rounds, and
reports which ran out ("out of time", "out of rounds").
"""
from __future__ import annotations

import re
import time
from typing import Callable, NamedTuple

from resolvelib import AbstractProvider, BaseReporter, Resolver
from resolvelib.resolvers import ResolutionImpossible, ResolutionTooDeep

MAX_ROUNDS = 20_000

_PLAIN = re.compile(r"^(?P<name>[A-Za-z0-9_]+)(?:-(?P<lo>[0-9.]+)(?P<plus>\+)?(?:<(?P<hi_after>[0-9.]+))?"
                    r"|<(?P<hi>[0-9.]+)|==(?P<exact>[0-9.]+))?$")


def _key(text: str) -> tuple[int, ...]:
    return tuple(int(part) for part in text.split("."))


class Requirement(NamedTuple):
    name: str
    text: str
    admits: Callable[[tuple[int, ...]], bool]


def parse_requirement(text: str) -> Requirement:
    m = _PLAIN.match(text)
    if not m:
        raise ValueError(f"not a plain requirement: {text!r}")
    name = m["name"]
    if m["exact"]:
        exact = _key(m["exact"])
        return Requirement(name, text, lambda v: v == exact)
    if m["hi"]:
        hi = _key(m["hi"])
        return Requirement(name, text, lambda v: v < hi)
    if m["lo"]:
        lo = _key(m["lo"])
        if m["hi_after"]:
            hi = _key(m["hi_after"])
            return Requirement(name, text, lambda v: lo <= v < hi)
        if m["plus"]:
            return Requirement(name, text, lambda v: v >= lo)
        return Requirement(name, text, lambda v: v[:len(lo)] == lo)
    return Requirement(name, text, lambda v: True)


class Candidate(NamedTuple):
    name: str
    version: str
    key: tuple[int, ...]
    variant_index: int | None
    requires: tuple[str, ...]


class OutOfTime(Exception):
    pass


class UniverseProvider(AbstractProvider):
    def __init__(self, family: Callable[[str], dict], deadline: float):
        self._family = family
        self._candidates: dict[str, list[Candidate]] = {}
        self._requirements: dict[str, Requirement] = {}
        self._deadline = deadline

    def _requirement(self, text: str) -> Requirement:
        found = self._requirements.get(text)
        if found is None:
            found = self._requirements[text] = parse_requirement(text)
        return found

    def candidates_of(self, name: str) -> list[Candidate]:
        found = self._candidates.get(name)
        if found is None:
            found = []
            for version, data in sorted(self._family(name).items(), key=lambda item: _key(item[0]), reverse=True):
                base = tuple(data["requires"])
                if data["variants"]:
                    found += [Candidate(name, version, _key(version), i, base + tuple(extra))
                              for i, extra in enumerate(data["variants"])]
                else:
                    found.append(Candidate(name, version, _key(version), None, base))
            self._candidates[name] = found
        return found

    def identify(self, requirement_or_candidate):
        return requirement_or_candidate.name

    def get_preference(self, identifier, resolutions, candidates, information, backtrack_causes):
        # Families with fewer choices left first, then by name for a stable order.
        return sum(1 for _ in candidates[identifier]), identifier

    def find_matches(self, identifier, requirements, incompatibilities):
        if time.perf_counter() > self._deadline:
            raise OutOfTime
        wanted = list(requirements[identifier])
        excluded = {(c.version, c.variant_index) for c in incompatibilities[identifier]}
        return [c for c in self.candidates_of(identifier)
                if (c.version, c.variant_index) not in excluded and all(r.admits(c.key) for r in wanted)]

    def is_satisfied_by(self, requirement, candidate):
        return requirement.admits(candidate.key)

    def get_dependencies(self, candidate):
        return [self._requirement(text) for text in candidate.requires]


class PeerResult(NamedTuple):
    status: str  # "solved", "failed", "out of time" or "out of rounds"
    seconds: float
    resolved: dict[str, tuple[str, int | None]]


def solve_with_resolvelib(requests: list[str], family: Callable[[str], dict], *,
                          max_rounds: int = MAX_ROUNDS, budget_seconds: float = 5.0) -> PeerResult:
    start = time.perf_counter()
    provider = UniverseProvider(family, start + budget_seconds)
    try:
        result = Resolver(provider, BaseReporter()).resolve([parse_requirement(t) for t in requests],
                                                            max_rounds=max_rounds)
    except ResolutionImpossible:
        return PeerResult("failed", time.perf_counter() - start, {})
    except OutOfTime:
        return PeerResult("out of time", time.perf_counter() - start, {})
    except ResolutionTooDeep:
        return PeerResult("out of rounds", time.perf_counter() - start, {})
    resolved = {name: (c.version, c.variant_index) for name, c in result.mapping.items()}
    return PeerResult("solved", time.perf_counter() - start, resolved)
