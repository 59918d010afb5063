"""Why a resolve failed, in the terms of the requests that were made, and
what change to them would make it resolve.

The resolver's failure names the two requirements that clashed deep inside
the search; it does not say which of the caller's requests brought them in.
`explain` answers that by solving again, which is cheap:

1. It finds a minimal subset of the requests that fails on its own: without
   any one of them the rest do not fail. QuickXplain splits the list in
   halves to find it in a few solves; each member is then checked by
   dropping it.
2. It reads the subset's failure from the result's data (`failure_kind`,
   `failure_families`, `failure_requirements`): the family where the
   requests clash, the family or version that cannot be found, or the cycle.
3. For each request of the subset it finds the chain of packages through
   which the request requires that family, by solving the subset once more
   with every package's requirements on that family left out (and on the
   family of any further clash that solve meets) and walking the packages
   chosen; and which versions of the family the request can go with, by
   solving the request alone with each version.
4. It looks for the closest changes to the request list that resolve: each
   request of the subset asking for other versions of its family, nearest to
   the versions asked for first; dropping a request when no such change
   resolves. A change is kept only once the whole changed list has been
   solved and resolves. Where no version of a request's family goes with the
   rest of the subset, it says so.

For example, with the example repository:

    >>> explanation = explain(["usd", "python-3.12", "platform-osx"], load_family=repo.load_family)
    >>> print("\\n".join(explanation.lines()))
    why: usd and python-3.12 clash on python
      usd          goes with python 3.9.18, 3.10.13, 3.11.7 through usd-23.11 -> python-3.11
      python-3.12  goes with python 3.12.1, requested directly
    without any one of these 2 of 3 requests, the rest resolve
    no version of usd goes with python-3.12
    to resolve, change one of:
      python-3.12 -> python-3.11

Every family is loaded once for all the solves (the caller's loader is
wrapped with a cache), and the caller's `PackageData` objects are never
changed. The work stops when the time budget runs out, between two solves:
the explanation then says so and holds what was found by then.
"""

from __future__ import annotations

import bisect
import inspect
import re
import time
from collections.abc import Callable, Collection, Sequence
from dataclasses import dataclass, field
from typing import Any, Literal

import pyvek

from pyvek_cli.graph import family_name, quote, required_family

DEFAULT_BUDGET = 5.0  # seconds
MAX_SUGGESTIONS = 3
# Other version ranges tried for one request, nearest first.
MAX_ALTERNATIVES = 5

Kind = Literal["conflict", "missing", "cycle", "other"]
_Mode = Literal["version_priority", "intersection_priority"]

_TOKEN = re.compile(r"[A-Za-z0-9_]+")
# The first version written in a request's range: "1.5" of "zlib-1.5+<2".
_ASKED_VERSION = re.compile(r"[^A-Za-z0-9_]*([A-Za-z0-9_][A-Za-z0-9_.\-]*)")


class ResolveError(Exception):
    """The resolve ended in an error (bad input, such as a request that does
    not parse, or a `load_family` that raised), not in a failure: there is no
    choice of packages to explain. `message` is the result's description."""

    def __init__(self, result: pyvek.SolveResult) -> None:
        self.message = result.failure_description or ""
        super().__init__(self.message)
        self.result = result


@dataclass(frozen=True)
class RequestPath:
    """How one request of the failing subset reaches the family at stake."""

    request: str
    # The packages through which the request requires the family, then that
    # requirement: ("usd-23.11", "python-3.11"); just the request when it names
    # the family itself; empty when no chain was found. A request that fails
    # on its own over a clash has one path for each package of its closure
    # that requires the family.
    chain: tuple[str, ...]
    # The versions of the family that the request can be resolved with, in
    # version order; None when they were not worked out (not a clash, or the
    # time ran out).
    accepts: tuple[str, ...] | None = None


@dataclass(frozen=True)
class Suggestion:
    """A change to the request list that resolves, checked by solving it."""

    requests: tuple[str, ...]  # the whole changed list, in the caller's order
    change: str  # "python-3.12 -> python-3.11", or "drop platform-osx"


@dataclass(frozen=True)
class Explanation:
    """Why a list of requests fails, and what would make it resolve.

    `requests` is a subset of the requests, in their order, that fails on its
    own; when `minimal`, without any one of its members the rest do not fail.
    `kind` says what went wrong:

    - "conflict": the requests clash on `family`; each of `paths` says which
      versions of it a request goes with and through which packages;
    - "missing": `missing` (a family, or a requirement naming the versions
      wanted) cannot be found; `paths` lead from each request to it;
    - "cycle": the chosen packages require each other in `cycle`; `paths`
      lead from each request into it;
    - "other": `description` is all there is to say.

    `suggestions` are changes to the whole request list that resolve, the
    nearest first, each checked by solving it; `no_version` lists the requests
    of the subset for which no version of their family goes with the rest of
    the subset.

    `description` is the resolver's failure text for `requests` alone, and
    `first_description` its text for all the requests, which may name
    another clash met first.
    """

    requests: tuple[str, ...]
    all_requests: int
    kind: Kind
    description: str
    first_description: str
    family: str | None = None
    missing: str | None = None
    cycle: tuple[str, ...] = ()
    paths: tuple[RequestPath, ...] = ()
    suggestions: tuple[Suggestion, ...] = ()
    no_version: tuple[str, ...] = ()
    minimal: bool = True
    timed_out: bool = False
    budget: float | None = None
    solves: int = 0
    seconds: float = 0.0

    def lines(self) -> list[str]:
        """The explanation as text: what a person reads first, then detail,
        then the changes that would resolve."""
        who = _join_words(self.requests)
        alone = len(self.requests) == 1
        if self.kind == "conflict":
            if alone:
                head = f"why: {who} fails on its own: its requirements clash on {self.family}"
            else:
                head = f"why: {who} clash on {self.family}"
        elif self.kind == "missing":
            what = f"there is no family {self.family}" if self.missing == self.family \
                else f"no version of {self.family} matches {self.missing}"
            if all(p.chain == (p.request,) for p in self.paths):
                head = f"why: {what}"
            else:
                head = f"why: {what}; {who} {'requires' if alone else 'require'} it"
        elif self.kind == "cycle":
            head = f"why: {who} {'leads' if alone else 'lead'} to a dependency cycle: {' --> '.join(self.cycle)}"
        else:
            head = f"why: {who} {'fails' if alone else 'fail together'}"
        lines = [head]
        # A request on the family itself adds nothing to the head but the versions it goes with.
        paths = [p for p in self.paths if p.accepts is not None or p.chain != (p.request,)]
        width = max((len(p.request) for p in paths), default=0)
        target = self.family or "the cycle"
        for path in paths:
            direct = path.chain == (path.request,)
            how = "requested directly" if direct else " -> ".join(path.chain) or _no_chain(path.request, target)
            if path.accepts is not None:
                versions = f"{self.family} {', '.join(path.accepts)}" if path.accepts \
                    else f"no version of {self.family}"
                joint = ", " if direct else " through " if path.chain else "; "
                how = f"goes with {versions}{joint}{how}"
            lines.append(f"  {path.request.ljust(width)}  {how}")
        if self.timed_out:
            lines.append(f"the time budget of {self.budget:g} s ran out after {self.solves} solves: "
                         + ("some details or changes that would resolve may be missing" if self.minimal
                            else "these requests fail together, but not all of them may be needed"))
        elif not alone:
            count = "them" if len(self.requests) == self.all_requests \
                else f"these {len(self.requests)} of {self.all_requests} requests"
            lines.append(f"without any one of {count}, the rest resolve")
        elif self.all_requests > 1:
            lines.append("this request fails on its own")
        if self.description != self.first_description:
            lines.append("on their own they fail with:" if not alone else "on its own it fails with:")
            lines += ["  " + line for line in self.description.splitlines()]
        for request in self.no_version:
            others = [r for r in self.requests if r != request]
            with_what = f"goes with {_join_words(others)}" if others else "resolves"
            lines.append(f"no version of {family_name(request)} {with_what}")
        if self.suggestions:
            lines.append("to resolve, change one of:")
            lines += [f"  {s.change}" for s in self.suggestions]
        elif self.minimal and not self.timed_out:
            lines.append("no change to one of these requests resolves the whole list")
        return lines

    def to_json(self) -> dict[str, Any]:
        return {
            "requests": list(self.requests),
            "kind": self.kind,
            "family": self.family,
            "missing": self.missing,
            "cycle": list(self.cycle),
            "paths": [{"request": p.request, "chain": list(p.chain),
                       "accepts": None if p.accepts is None else list(p.accepts)} for p in self.paths],
            "suggestions": [{"requests": list(s.requests), "change": s.change} for s in self.suggestions],
            "no_version": list(self.no_version),
            "description": self.description,
            "minimal": self.minimal,
            "timed_out": self.timed_out,
            "solves": self.solves,
            "seconds": self.seconds,
        }

    def to_dot(self) -> str:
        """The graph of the failure in Graphviz DOT: the requests (ellipses),
        the packages of their chains, and the family at stake (or the cycle)."""
        lines = ["digraph explanation {", "  rankdir=LR;", "  node [shape=box];"]
        for request in self.requests:
            lines.append(f"  {quote('request ' + request)} [label={quote(request)}, shape=ellipse];")
        edges: list[str] = []
        if self.family is not None:
            label = self.family if self.missing is None else f"{self.missing} (not found)"
            lines.append(f"  {quote(self.family)} [label={quote(label)}, color=red, fontcolor=red];")
            for path in self.paths:
                if not path.chain:
                    continue
                nodes = ["request " + path.request, *path.chain[:-1]]
                edges += [f"  {quote(a)} -> {quote(b)};" for a, b in zip(nodes, nodes[1:])]
                edges.append(f"  {quote(nodes[-1])} -> {quote(self.family)} [label={quote(path.chain[-1])}];")
        for a, b in zip(self.cycle, self.cycle[1:] + self.cycle[:1]):
            edges.append(f"  {quote(a)} -> {quote(b)} [color=red];")
        edges += [f"  {quote('request ' + request)} -> {quote(node)};"
                  for request in self.requests for node in self.cycle if family_name(node) == family_name(request)]
        lines += dict.fromkeys(edges)  # each edge once, in order
        lines.append("}")
        return "\n".join(lines) + "\n"


def _no_chain(request: str, target: str) -> str:
    # A conflict or weak request pulls nothing in: it plays its part by what it rules out.
    if request.startswith("!"):
        return f"rules out {family_name(request)}"
    if request.startswith("~"):
        return f"limits {family_name(request)}"
    return f"no chain to {target} found"


def _join_words(words: Sequence[str]) -> str:
    return words[0] if len(words) == 1 else ", ".join(words[:-1]) + " and " + words[-1]


def _accepts_version_range(callback: Callable[..., Any]) -> bool:
    """Whether pyvek would call `callback` with a `version_range` keyword."""
    try:
        parameters = inspect.signature(callback).parameters.values()
    except (TypeError, ValueError):
        return False
    return any(p.name == "version_range" or p.kind is inspect.Parameter.VAR_KEYWORD for p in parameters)


def version_key(version: str) -> tuple[Any, ...]:
    """A sort key that orders version texts as the resolver does: token by
    token, digit runs by value above letter runs, letters ranked "_", a-z,
    A-Z, digits; the separators break the last ties."""
    tokens: list[tuple[Any, ...]] = []
    separators: list[int] = []
    token = ""
    gap = ""
    for c in version + " ":
        if c.isascii() and (c.isalnum() or c == "_"):
            if gap and tokens:
                separators.append(ord(gap[0]))
            gap = ""
            token += c
            continue
        if token:
            tokens.append(tuple(_subtoken_key(run) for run in _runs(token)))
        token = ""
        gap += c
    return tuple(tokens), tuple(separators)


def _runs(token: str) -> list[str]:
    runs: list[str] = []
    for c in token:
        if runs and runs[-1][-1].isdigit() == c.isdigit():
            runs[-1] += c
        else:
            runs.append(c)
    return runs


def _subtoken_key(run: str) -> tuple[Any, ...]:
    ranks = tuple(0 if c == "_" else ord(c) - 96 if c.islower() else ord(c) - 38 if c.isupper() else ord(c) + 5
                  for c in run)
    if run.isdigit() and int(run) < 2**63:
        return (1, int(run), ranks)
    return (0, ranks)


class _OutOfTime(Exception):
    pass


@dataclass
class _Session:
    """The solves of one explanation, over one cache of families."""

    load_family: Callable[..., Any] | None
    mode: _Mode
    deadline: float
    given: dict[str, list[pyvek.PackageData]] = field(default_factory=dict)
    families: dict[str, Any] = field(default_factory=dict)
    solves: int = 0

    def __post_init__(self) -> None:
        self.loader_takes_range = self.load_family is not None and _accepts_version_range(self.load_family)

    def family(self, name: str) -> Any:
        """The family's packages as the caller gives them, each family asked for once."""
        if name in self.given:
            return self.given[name]
        if name not in self.families:
            try:
                if self.load_family is None:
                    found: Any = []
                elif self.loader_takes_range:
                    found = self.load_family(name, version_range=None)
                else:
                    found = self.load_family(name)
                self.families[name] = found if isinstance(found, (Sequence, str)) else list(found)
            except Exception as e:  # pyvek reports it as an error of the solve; keep it for every solve
                self.families[name] = e
        found = self.families[name]
        if isinstance(found, Exception):
            raise found
        return found

    def packages(self, name: str) -> list[pyvek.PackageData]:
        """The family's packages, none when it cannot be loaded."""
        try:
            return [p for p in self.family(name) if isinstance(p, pyvek.PackageData)]
        except Exception:
            return []

    def versions(self, name: str) -> list[str]:
        """The family's versions, in the resolver's order."""
        return sorted((p.version for p in self.packages(name)), key=version_key)

    def solve(self, requests: Sequence[str], load: Callable[[str], Any] | None = None,
              packages: Sequence[pyvek.PackageData] | None = None) -> pyvek.SolveResult:
        """Solves `requests` over `packages`, if any, and the session's
        families as `load` gives them (by default as they are)."""
        if time.monotonic() > self.deadline:
            raise _OutOfTime
        self.solves += 1
        return pyvek.solve(list(requests), packages, load_family=load or self.family, variant_select_mode=self.mode)

    def resolves(self, requests: Sequence[str]) -> bool:
        return self.solve(requests).status == "solved"

    def without_requirements_on(self, families: Collection[str]) -> Callable[[str], list[pyvek.PackageData]]:
        """A loader like `family` whose packages have no requirements on `families`."""
        def keep(requirements: Sequence[str]) -> list[str]:
            return [r for r in requirements if family_name(r) not in families]

        stripped: dict[str, list[pyvek.PackageData]] = {}

        def load(name: str) -> list[pyvek.PackageData]:
            if name not in stripped:
                stripped[name] = [pyvek.PackageData(p.name, p.version, keep(p.requires), [keep(v) for v in p.variants])
                                  for p in self.family(name) if isinstance(p, pyvek.PackageData)]
            return stripped[name]
        return load

    def requirements(self, variant: pyvek.ResolvedVariant) -> list[str]:
        """The requirement texts of a resolved variant as its package states them."""
        for package in self.packages(variant.name):
            if package.version == variant.version:
                index = variant.variant_index
                return package.requires + (package.variants[index] if index is not None else [])
        return variant.requires


class _Minimizer:
    """Finds a failing subset of the requests, as sorted index lists."""

    def __init__(self, session: _Session, requests: Sequence[str], whole: pyvek.SolveResult) -> None:
        self.session = session
        self.requests = requests
        self.results: dict[tuple[int, ...], pyvek.SolveResult] = {tuple(range(len(requests))): whole}
        self.smallest = tuple(range(len(requests)))  # the smallest subset known to fail

    def result(self, subset: Sequence[int]) -> pyvek.SolveResult:
        key = tuple(sorted(subset))
        if key not in self.results:
            self.results[key] = self.session.solve([self.requests[i] for i in key])
        return self.results[key]

    def fails(self, subset: Sequence[int]) -> bool:
        failed = self.result(subset).status == "failed"
        if failed and len(subset) < len(self.smallest):
            self.smallest = tuple(sorted(subset))
        return failed

    def quickxplain(self, background: list[int], added: bool, candidates: list[int]) -> list[int]:
        """A minimal part of `candidates` that fails together with `background`
        (Junker's QuickXplain); `added` says whether the background just grew."""
        if added and self.fails(background):
            return []
        if len(candidates) == 1:
            return candidates
        first, second = candidates[:len(candidates) // 2], candidates[len(candidates) // 2:]
        needed_second = self.quickxplain(background + first, True, second)
        needed_first = self.quickxplain(background + needed_second, bool(needed_second), first)
        return needed_first + needed_second

    def minimal_subset(self) -> tuple[int, ...]:
        subset = sorted(self.quickxplain([], False, list(range(len(self.requests)))))
        # QuickXplain relies on a failing list failing still with more requests
        # added. A dependency cycle can break that (another request may steer the
        # search around it), so the subset is checked, and shrunk further or
        # rebuilt from the whole list when the check shows that it must be.
        if not self.fails(subset):
            subset = list(range(len(self.requests)))
        changed = True
        while changed:
            changed = False
            for i in list(subset):
                rest = [j for j in subset if j != i]
                if self.fails(rest):
                    subset, changed = rest, True
        return tuple(subset)


def explain(
    requests: Sequence[str],
    packages: Sequence[pyvek.PackageData] | None = None,
    /,
    *,
    load_family: Callable[..., Sequence[pyvek.PackageData]] | None = None,
    variant_select_mode: _Mode = "version_priority",
    budget: float | None = DEFAULT_BUDGET,
) -> Explanation | None:
    """Explains why `requests` fail to resolve, or returns None when they resolve.

    The arguments are those of `pyvek.solve`, and `budget` bounds the time
    taken in seconds (None: no bound). The time is checked between solves, so
    a single long solve is not cut short. A resolve that ends in an error
    (such as a request that does not parse, or a `load_family` that raises)
    raises `ResolveError` carrying the error's message.
    """
    if isinstance(requests, str):
        raise TypeError("requests must be a sequence of requirement texts, not a str")
    start = time.monotonic()
    session = _Session(load_family, variant_select_mode, deadline=float("inf"))
    for package in packages or ():
        session.given.setdefault(package.name, []).append(package)
    # The whole list is solved as the caller would solve it, so that an error
    # reads as the caller's own resolve reports it.
    first = session.solve(requests, packages=packages)
    minimizer = _Minimizer(session, requests, first)
    if first.status == "solved":
        return None
    if first.status != "failed":
        raise ResolveError(first)
    # The budget covers the search for why, not the resolve that finds there is a failure.
    if budget is not None:
        session.deadline = start + budget

    found: dict[str, Any] = {}
    timed_out = False
    try:
        subset = minimizer.minimal_subset()
        failure = minimizer.result(subset)
        found.update(minimal=True, **_reading(failure))
        _add_paths(session, [requests[i] for i in subset], _at_stake(failure), found)
        _add_suggestions(session, requests, subset, found)
    except _OutOfTime:
        timed_out = True
        if not found:
            subset = minimizer.smallest
            found.update(minimal=False, **_reading(minimizer.result(subset)))
    return Explanation(
        requests=tuple(requests[i] for i in subset),
        all_requests=len(requests),
        first_description=first.failure_description or "",
        timed_out=timed_out,
        budget=budget,
        solves=session.solves,
        seconds=time.monotonic() - start,
        **found,
    )


def _reading(result: pyvek.SolveResult) -> dict[str, Any]:
    """What a failed result says, from its data: kind, family, missing requirement, cycle."""
    reading: dict[str, Any] = {"description": result.failure_description or "", "kind": "other"}
    kind, families, requirements = result.failure_kind, result.failure_families, result.failure_requirements
    if kind in ("conflict", "reduction"):
        reading.update(kind="conflict", family=families[0])
    elif kind in ("family_not_found", "version_not_found"):
        reading.update(kind="missing", family=families[0], missing=requirements[0])
    elif kind == "cycle":
        # Each package of the cycle is given as "name==version"; it reads "name-version".
        nodes = (requirement.partition("==") for requirement in requirements)
        reading.update(kind="cycle", cycle=tuple(f"{name}-{version}" for name, _, version in nodes))
    return reading


def _at_stake(result: pyvek.SolveResult) -> set[str]:
    """The families that the requests' chains lead to: the one at stake, or every family of a cycle."""
    families = result.failure_families
    return set(families if result.failure_kind == "cycle" else families[:1])


def _add_paths(session: _Session, subset: list[str], families: set[str], found: dict[str, Any]) -> None:
    """Adds the paths of the subset's requests to the reading in `found`, as
    they are worked out, so that what was found when the time runs out stays."""
    if not families:
        return
    relaxed = None
    if any(family_name(request) not in families for request in subset):
        relaxed = _relaxed(session, subset, families)
    if found["kind"] == "conflict" and len(subset) == 1:
        # Both sides of the clash come from this one request: show every chain.
        request = subset[0]
        found["paths"] = tuple(RequestPath(request, chain) for chain in _chains(session, request, families, relaxed))
        return
    paths = [RequestPath(request, next(iter(_chains(session, request, families, relaxed)), ()))
             for request in subset]
    found["paths"] = tuple(paths)
    if found["kind"] != "conflict":
        return
    family = found["family"]
    versions = session.versions(family)
    if not versions:
        return
    for i, request in enumerate(subset):
        accepts = tuple(v for v in versions if session.resolves([request, f"{family}=={v}"]))
        paths[i] = RequestPath(request, paths[i].chain, accepts)
        found["paths"] = tuple(paths)


def _relaxed(session: _Session, subset: list[str], families: set[str]) -> pyvek.SolveResult | None:
    """The subset solved with every package's requirements on `families` left
    out, and on the family of each further clash that solve meets (as when
    two packages exclude each other); None when it still fails."""
    families = set(families)
    while True:
        result = session.solve(subset, session.without_requirements_on(families))
        if result.status == "solved":
            return result
        further = result.failure_families[:1]
        if not further or further[0] in families:
            return None
        families.add(further[0])


def _chains(session: _Session, request: str, families: set[str],
            relaxed: pyvek.SolveResult | None) -> list[tuple[str, ...]]:
    """The shortest chain of resolved packages from `request` to each package
    that requires one of `families`, ending with those requirements; nearest
    first."""
    if family_name(request) in families:
        return [(request,)]
    chosen = {p.name: p for p in relaxed.resolved_packages} if relaxed is not None else {}
    root = chosen.get(required_family(request) or "")
    if root is None:
        return []
    chains = []
    paths: dict[str, tuple[str, ...]] = {root.name: (f"{root.name}-{root.version}",)}
    queue = [root]
    for package in queue:  # breadth first: the queue grows while it is walked
        on_family = [r for r in session.requirements(package) if family_name(r) in families]
        if on_family:
            chains.append(paths[package.name] + (", ".join(on_family),))
        for requirement in package.requires:
            target = chosen.get(required_family(requirement) or "")
            if target is not None and target.name not in paths:
                paths[target.name] = paths[package.name] + (f"{target.name}-{target.version}",)
                queue.append(target)
    return chains


def _add_suggestions(session: _Session, requests: Sequence[str], subset: tuple[int, ...],
                     found: dict[str, Any]) -> None:
    """Adds the changes that resolve the whole list, nearest first, and the
    requests of the subset (positions in `requests`) for which no version of
    their family goes with the rest of it. Each change is tried on the subset
    first, which is cheap, and kept only when the whole changed list resolves."""
    def changed(among: Sequence[int], at: int, new: str | None) -> tuple[str, ...]:
        """The requests at `among` with the one at `at` replaced by `new`, or left out for None."""
        texts = (new if i == at else requests[i] for i in among)
        return tuple(text for text in texts if text is not None)

    everything = range(len(requests))
    nearest: list[tuple[int, int, Suggestion]] = []
    no_version = []
    for at in subset:
        request = requests[at]
        for distance, alternative in _alternatives(session, request):
            if session.resolves(changed(subset, at, alternative)) \
                    and session.resolves(whole := changed(everything, at, alternative)):
                nearest.append((distance, at, Suggestion(whole, f"{request} -> {alternative}")))
                break
        else:
            family = required_family(request)
            if family is not None and session.versions(family) \
                    and (request == family or not session.resolves(changed(subset, at, family))):
                no_version.append(request)
                found["no_version"] = tuple(no_version)
        found["suggestions"] = tuple(s for *_, s in sorted(nearest, key=lambda n: n[:2]))[:MAX_SUGGESTIONS]
    if nearest:
        return
    # The last resort: leaving a request out.
    dropped: list[Suggestion] = []
    for at in subset:
        whole = changed(everything, at, None)
        # An empty list resolves, but leaving out everything asked for answers nothing.
        if whole and len(dropped) < MAX_SUGGESTIONS and session.resolves(whole):
            dropped.append(Suggestion(whole, f"drop {requests[at]}"))
            found["suggestions"] = tuple(dropped)


def _alternatives(session: _Session, request: str) -> list[tuple[int, str]]:
    """Requests for the versions of the request's family that it does not
    ask for, with their distance from those it asks for (in versions),
    nearest first, the newer first when two are as near: each written as the
    request is written, to as many tokens as it asks for ("python-3.12" gives
    "python-3.11"), or exactly after "==". At most `MAX_ALTERNATIVES`."""
    family = required_family(request)
    if family is None or family.startswith("."):
        return []
    versions = session.versions(family)
    if not versions:
        return []
    # Which of them the request asks for: each is solved alone against the request
    # (a family that is given is never loaded).
    asked = [i for i, v in enumerate(versions)
             if session.solve([request], packages=[pyvek.PackageData(family, v)]).status == "solved"]
    rest = request[len(family):]
    first_asked = _ASKED_VERSION.match(rest)
    if asked:
        def distance(i: int) -> int:
            return min(abs(i - j) for j in asked)
    elif first_asked:
        # Nothing matches: the nearest to where the asked version would stand.
        at = bisect.bisect_left([version_key(v) for v in versions], version_key(first_asked[1]))

        def distance(i: int) -> int:
            return i - at + 1 if i >= at else at - i
    else:
        return []
    exact = rest.startswith("==")
    depth = len(_TOKEN.findall(first_asked[1])) if first_asked and not exact else 0
    alternatives: dict[str, int] = {}
    for i in sorted(set(range(len(versions))) - set(asked), key=lambda i: (distance(i), -i)):
        text = f"{family}=={versions[i]}" if exact else f"{family}-{_leading_tokens(versions[i], depth)}"
        alternatives.setdefault(text, distance(i))
        if len(alternatives) == MAX_ALTERNATIVES:
            break
    return [(d, text) for text, d in alternatives.items()]


def _leading_tokens(version: str, count: int) -> str:
    """The version up to the end of its `count`-th token (the whole of it for 0)."""
    tokens = list(_TOKEN.finditer(version))
    return version if count <= 0 or count >= len(tokens) else version[:tokens[count - 1].end()]
