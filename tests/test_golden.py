"""Whole resolves compared with answers computed by an independent implementation.

Each universe `NAME.json` holds families and request lists; `NAME.args` says how
they are solved (mode, and whether the packages come up front or through a
loader); `NAME.jsonl` holds the expected outcome of each request list.
`ephemeral_ranges.jsonl` holds request lists on one ephemeral family with the
merged requirement, the conflicting pair or the invalid range text found.
"""
import json
import pathlib

import pytest

from pyvek import PackageData, solve

DATA = pathlib.Path(__file__).parent / "data" / "golden"


def cases():
    for universe in sorted(DATA.glob("*.json")):
        for line in (DATA / f"{universe.stem}.jsonl").read_text().splitlines():
            expected = json.loads(line)
            yield pytest.param(universe.stem, expected, id=f"{universe.stem}-{expected['i']}")


def load_universe(name):
    data = json.loads((DATA / f"{name}.json").read_text())
    args = (DATA / f"{name}.args").read_text().split()
    return data, args


def family(families, name):
    return [PackageData(name, version, d["requires"], d["variants"])
            for version, d in families.get(name, {}).items()]


def run(name, requests):
    data, args = load_universe(name)
    families = data["families"]
    mode = args[args.index("--mode") + 1] if "--mode" in args else "version_priority"
    via = args[args.index("--via") + 1] if "--via" in args else None
    if via == "loader":
        return solve(requests, load_family=lambda n: family(families, n), variant_select_mode=mode)
    if via == "loader-range":
        return solve(requests, load_family=lambda n, version_range=None: family(families, n),
                     variant_select_mode=mode)
    packages = [p for n in families for p in family(families, n)]
    return solve(requests, packages, variant_select_mode=mode)


@pytest.mark.parametrize("name, expected", list(cases()))
def test_matches_independent_answer(name, expected):
    data, _ = load_universe(name)
    r = run(name, data["requests"][expected["i"]])
    assert r.status == expected["status"]
    assert r.failure_description == expected["failure_description"]
    assert [list(t) for t in r.resolved] == expected["resolved"]
    assert r.resolved_ephemerals == expected["resolved_ephemerals"]
    assert r.num_iterations == expected["num_iterations"]


def ephemeral_range_cases():
    lines = (DATA.parent / "ephemeral_ranges.jsonl").read_text().splitlines()
    return [pytest.param(json.loads(line), id=str(i)) for i, line in enumerate(lines)]


# Requests on one ephemeral family and no packages: the whole resolve reports
# the merged range as text, the first pair that cannot be merged, or a range
# text that does not parse.
@pytest.mark.parametrize("case", ephemeral_range_cases())
def test_ephemeral_ranges_match_independent_answer(case):
    r = solve(case["requests"])
    if case.get("invalid"):
        expected = ("error", [], "solver panicked (an invalid request string?)")
    elif "conflict" in case:
        expected = ("failed", [], "the following package conflicts occurred:\n" + " <--!--> ".join(case["conflict"]))
    else:
        expected = ("solved", case["merged"], None)
    assert (r.status, r.resolved_ephemerals, r.failure_description) == expected
