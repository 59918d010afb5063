"""The libsolv peer: pyvek's question asked of libsolv (Debian's python3-solv).

python3-solv installs into Debian's own interpreter (/usr/bin/python3), not a
virtual environment's, so this file has two sides. Imported (from the
benchmark's interpreter), it translates a universe and its request lists into
libsolv relations and runs itself under /usr/bin/python3 as a child that reads
them as JSON on stdin, builds the pool, solves each request list and writes
a line of JSON per request list on stdout. Times cover libsolv's work only:
the child's start, the JSON and the building of the pool (as pyvek's
`PackageData` objects are built before timing) are excluded.

    apt-get install -y python3-solv

The model, in libsolv's terms:
- A solvable per (family, version, variant): name = the family, evr = the
  version text, arch noarch, providing "family = version" and requiring the
  version's base requirements followed by the variant's own. libsolv allows
  one installed solvable per name, so exactly one variant of one version of
  each family that the requests pull in is chosen, as in pyvek; the variants
  of a version share name and evr and differ only in their requires.
- A request is a job installing a provider of its relation.
- The plain requirement forms of bench/workloads.py, over dotted-number
  versions, become relations:
      foo            foo
      foo-1.2+       foo >= 1.2
      foo<2          foo < 2
      foo==1.2       foo = 1.2
      foo-1.2+<2     (foo >= 1.2) with (foo < 2)
      foo-1.2        (foo >= 1.2) with (foo < 1.3)
  libsolv compares evrs by rpm's rules (numeric segments as numbers, leading
  zeros dropped, letters by ASCII, separators not compared), which agrees
  with the mox order on dotted numbers without leading zeros, and on those
  only. The bare-version form "1.2" means 1.2 and every version that extends
  it, up to the successor 1.2_ that the mox order has and libsolv's has not;
  over dotted numbers that is the set [1.2, 1.3).

What the relations do not express, so that universes using it get no libsolv
row: the mox order itself (letters rank "_" < a-z < A-Z < digits, leading
zeros count (01 < 1), separators break ties (1-2 < 1.2)), and with it any
range over versions that are not dotted numbers; ephemeral families (".foo",
requests without packages); and the refusal of a solution whose dependency
graph has a cycle, which libsolv accepts. Conflict ("!foo-1+<2") and weak
("~foo-1") requirements would map to conflicts on the range and on each
interval of its complement; no universe with a libsolv row has them, so they
are refused here as the resolvelib peer refuses them. libsolv chooses among
valid answers by its own policy, not by pyvek's variant preference, so the
statuses agree while the chosen variants, and the versions they lead to, may
differ.

Cost: libsolv builds its rules afresh for every solve, over every solvable
that the jobs can reach through any requirement (every version and variant
of those families, not only the ones chosen), with a rule for each pair of
solvables sharing a name. On universes of many versions and variants per
family that dwarfs the solve itself; with one version per family it does not.
"""
from __future__ import annotations

import functools
import gc
import json
import queue
import subprocess
import sys
import threading
import time
from typing import Callable, Iterable, Iterator, NamedTuple

DEBIAN_PYTHON = "/usr/bin/python3"


class LibsolvResult(NamedTuple):
    status: str                      # "solved", "failed" or "capped"
    seconds: list[float]             # per repeat: solver, solve, answer, teardown
    solve_seconds: list[float]       # per repeat: the solve call alone
    resolved: dict[str, tuple[str, int | None]]  # family -> (version, variant index)


@functools.cache
def missing() -> str | None:
    """Why the peer cannot run on this machine, or None when it can."""
    try:
        found = subprocess.run([DEBIAN_PYTHON, "-c", "import solv"], capture_output=True).returncode == 0
    except OSError:
        found = False
    return None if found else f"no libsolv: python3-solv is not importable by {DEBIAN_PYTHON}"


def _next_sibling(version: str) -> str:
    """The dotted-number version after `version` and all its extensions: 1.2 -> 1.3."""
    head, _, last = version.rpartition(".")
    return f"{head}.{int(last) + 1}" if head else str(int(last) + 1)


def _plain(text: str):
    """The match of a plain requirement text; ValueError for any other."""
    # Imported here: the child side runs under Debian's interpreter, which has no resolvelib.
    from resolvelib_peer import _PLAIN

    m = _PLAIN.match(text)
    if not m:
        raise ValueError(f"no libsolv relation for the requirement {text!r}")
    return m


def relation(text: str):
    """The JSON relation of a plain requirement text (see the module comment):
    a name, [name, op, evr] or ["with", relation, relation]."""
    m = _plain(text)
    name = m["name"]
    if m["exact"]:
        return [name, "=", m["exact"]]
    if m["hi"]:
        return [name, "<", m["hi"]]
    if m["lo"]:
        lower = [name, ">=", m["lo"]]
        if m["hi_after"]:
            return ["with", lower, [name, "<", m["hi_after"]]]
        if m["plus"]:
            return lower
        return ["with", lower, [name, "<", _next_sibling(m["lo"])]]
    return name


def reachable(family: Callable[[str], dict], request_lists: Iterable[list[str]]) -> dict:
    """The families that the requests can reach through any version's
    requirements, in the gen_universe shape: the pool that a loader-driven
    solve could see."""
    found: dict[str, dict] = {}
    pending = [_plain(t)["name"] for requests in request_lists for t in requests]
    while pending:
        name = pending.pop()
        if name in found:
            continue
        found[name] = versions = family(name)
        for data in versions.values():
            for text in data["requires"] + [t for extra in data["variants"] for t in extra]:
                pending.append(_plain(text)["name"])
    return found


def pool_size(families: dict) -> int:
    """The solvables that `solve_with_libsolv` makes of `families`: one per
    variant, or per version without variants."""
    return sum(max(1, len(data["variants"])) for versions in families.values() for data in versions.values())


def solve_with_libsolv(request_lists: list[list[str]], families: dict, *, repeats: int = 1,
                       budget_seconds: float | None = None) -> list[LibsolvResult]:
    """Solve each request list `repeats` times over a pool of `families`
    ({family: {version: {"requires", "variants"}}}). A list whose solves run
    past `budget_seconds` is "capped" at the budget: its child is stopped, and
    a new one takes the lists after it. Raises RuntimeError when the peer is
    missing (see `missing`)."""
    if reason := missing():
        raise RuntimeError(reason)
    identities: list[tuple[str, str, int | None]] = []
    solvables = []
    # Each distinct requirement is translated and sent once; solvables and
    # requests refer to it by its index, which keeps the payload and the
    # child's pool building small.
    relations: list[object] = []
    index_of: dict[str, int] = {}

    def translated(text):
        found = index_of.get(text)
        if found is None:
            found = index_of[text] = len(relations)
            relations.append(relation(text))
        return found

    for name, versions in families.items():
        for version, data in versions.items():
            variants: list[tuple[int | None, list[str]]] = list(enumerate(data["variants"])) or [(None, [])]
            for index, extra in variants:
                identities.append((name, version, index))
                solvables.append([name, version, [translated(t) for t in data["requires"] + extra]])
    requests = [[translated(t) for t in r] for r in request_lists]

    results: list[LibsolvResult] = []
    while len(results) < len(requests):
        payload = {"relations": relations, "solvables": solvables, "requests": requests[len(results):],
                   "repeats": repeats}
        for answer in _answers_of_child(payload, budget_seconds):
            if answer is None:
                assert budget_seconds is not None  # only a budget caps
                results.append(LibsolvResult("capped", [budget_seconds], [budget_seconds], {}))
                break
            resolved = {}
            for i in answer["chosen"]:
                name, version, index = identities[i]
                resolved[name] = (version, index)
            results.append(LibsolvResult(answer["status"], answer["seconds"], answer["solve_seconds"], resolved))
    return results


def _forward_lines(stream, lines: queue.Queue) -> None:
    """Hands the child's lines over as they come, then "" at its end, so that
    the reader can wait for each with a time limit."""
    for line in stream:
        lines.put(line)
    lines.put("")


def _answers_of_child(payload: dict, budget_seconds: float | None) -> Iterator[dict | None]:
    """The child's answers in request order; None for a request list that ran
    out of its budget, after which the child is stopped and nothing follows."""
    child = subprocess.Popen([DEBIAN_PYTHON, __file__], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True)
    assert child.stdin and child.stdout and child.stderr
    lines: queue.Queue[str] = queue.Queue()
    threading.Thread(target=_forward_lines, args=(child.stdout, lines), daemon=True).start()
    child.stdin.write(json.dumps(payload))
    child.stdin.close()
    try:
        if lines.get() != "pool built\n":  # however long the pool takes: that is not timed
            raise RuntimeError(f"the libsolv child failed: {child.stderr.read().strip()}")
        for _ in payload["requests"]:
            try:
                line = lines.get(timeout=budget_seconds)
            except queue.Empty:
                yield None
                return
            if not line:
                raise RuntimeError(f"the libsolv child failed: {child.stderr.read().strip()}")
            yield json.loads(line)
    finally:
        child.kill()
        child.wait()


def _serve() -> None:
    """The child: the payload of `solve_with_libsolv` on stdin; on stdout a
    line once the pool is built, then one line of JSON per request list."""
    import solv

    payload = json.load(sys.stdin)
    pool = solv.Pool()
    pool.setdisttype(solv.Pool.DISTTYPE_RPM)
    pool.setarch("x86_64")
    repo = pool.add_repo("universe")
    operators = {"=": solv.REL_EQ, ">=": solv.REL_GT | solv.REL_EQ, ">": solv.REL_GT,
                 "<": solv.REL_LT, "<=": solv.REL_LT | solv.REL_EQ}

    def dep(r) -> int:
        if isinstance(r, str):
            return pool.str2id(r)
        if r[0] == "with":
            return pool.rel2id(dep(r[1]), dep(r[2]), solv.REL_WITH)
        return pool.rel2id(pool.str2id(r[0]), pool.str2id(r[2]), operators[r[1]])

    deps = [dep(r) for r in payload["relations"]]

    first_id = None
    for name, evr, requires in payload["solvables"]:
        s = repo.add_solvable()
        first_id = s.id if first_id is None else first_id
        s.name, s.evr, s.arch = name, evr, "noarch"
        s.add_deparray(solv.SOLVABLE_PROVIDES, dep([name, "=", evr]))
        for r in requires:
            s.add_deparray(solv.SOLVABLE_REQUIRES, deps[r])
    repo.internalize()
    pool.createwhatprovides()

    install = solv.Job.SOLVER_INSTALL | solv.Job.SOLVER_SOLVABLE_PROVIDES
    request_lists, repeats = payload["requests"], payload["repeats"]
    del payload  # the solvables' JSON is built into the pool now
    gc.collect()
    gc.disable()  # as on pyvek's side: no collection inside a timed solve
    # After the collection: the parent counts the first solve's budget from this line.
    print("pool built", flush=True)
    for requests in request_lists:
        jobs = [pool.Job(install, deps[r]) for r in requests]
        seconds, solve_seconds = [], []
        for _ in range(repeats):
            start = time.perf_counter()
            solver = pool.Solver()
            problems = solver.solve(jobs)
            solved = time.perf_counter()
            status = "failed" if problems else "solved"
            chosen = [] if problems else [s.id - first_id for s in solver.transaction().newsolvables()]
            del solver, problems
            seconds.append(time.perf_counter() - start)
            solve_seconds.append(solved - start)
        print(json.dumps({"status": status, "chosen": chosen, "seconds": seconds, "solve_seconds": solve_seconds}),
              flush=True)


if __name__ == "__main__":
    _serve()
