"""`explain`: which requests make a resolve fail and why, found by solving
again; and `pyvek resolve` showing it on a failure."""

import json
import subprocess
import sys
from pathlib import Path

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import pyvek
from pyvek import PackageData as P
from pyvek_cli import explain
from pyvek_cli.explain import version_key
from pyvek_cli.repository import Repository, example_repository

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "bench"))
from explain_cost import failing_universe  # noqa: E402

PYVEK = Path(sys.executable).with_name("pyvek")


def families_of(packages):
    families = {}
    for package in packages:
        families.setdefault(package.name, []).append(package)
    return families


@pytest.fixture(scope="module")
def example_repo():
    return Repository(example_repository())


def test_example_clash_names_both_requests_and_the_versions_each_accepts(example_repo):
    e = explain(["usd", "python-3.12", "platform-osx"], load_family=example_repo.load_family)
    assert e.requests == ("usd", "python-3.12")
    assert (e.kind, e.family, e.minimal, e.timed_out) == ("conflict", "python", True, False)
    usd, python = e.paths
    assert usd.accepts == ("3.9.18", "3.10.13", "3.11.7")
    assert usd.chain[0].startswith("usd-") and usd.chain[-1].startswith("python-")
    assert python.accepts == ("3.12.1",) and python.chain == ("python-3.12",)
    assert e.lines()[0] == "why: usd and python-3.12 clash on python"
    assert e.lines()[1].startswith("  usd          goes with python 3.9.18, 3.10.13, 3.11.7 through usd-")
    assert e.lines()[2] == "  python-3.12  goes with python 3.12.1, requested directly"
    assert e.lines()[-1] == "without any one of these 2 of 3 requests, the rest resolve"


@pytest.mark.parametrize("requests", [10, 200])
def test_clash_buried_among_many_requests_is_found(requests):
    packages, names, clash = failing_universe(requests, seed=3)
    e = explain(names, packages)
    assert e.requests == clash and e.family == "pin"
    first, second = e.paths
    assert first.chain[-1] == "pin-1|2" and second.chain[-1] == "pin-3+"
    assert first.accepts == ("1.0", "2.0") and second.accepts == ("3.0", "4.0")
    # Halving finds the two in far fewer solves than dropping one request at a time.
    assert e.solves < 60


LAYERED = [
    P("app", "1", ["lib-2"]), P("lib", "2", ["zlib-1.5"]), P("zlib", "1.2"),
    P("ok", "1", ["zlib"]),
]


@pytest.mark.parametrize("requests, missing, chain, head", [
    (["ok", "app"], "zlib-1.5", ("app-1", "lib-2", "zlib-1.5"),
     "why: no version of zlib matches zlib-1.5; app requires it"),
    (["ok", "zlib-9"], "zlib-9", ("zlib-9",), "why: no version of zlib matches zlib-9"),
    (["ok", "ghost-1"], "ghost", ("ghost-1",), "why: there is no family ghost"),
    (["ok", "ghost"], "ghost", ("ghost",), "why: there is no family ghost"),
])
def test_missing_family_or_version_is_traced_from_the_request(requests, missing, chain, head):
    e = explain(requests, LAYERED)
    assert e.kind == "missing" and e.missing == missing
    assert e.requests == (requests[1],) and [p.chain for p in e.paths] == [chain]
    lines = e.lines()
    assert lines[0] == head and "this request fails on its own" in lines
    assert [line for line in lines if line.startswith(f"  {requests[1]} ")] == (
        [] if chain == (requests[1],) else [f"  {requests[1]}  {' -> '.join(chain)}"])


def test_missing_family_deeper_down():
    packages = [P("app", "1", ["lib"]), P("lib", "1", ["nothere-2"]), P("ok", "1")]
    e = explain(["app", "ok"], packages)
    assert (e.kind, e.family, e.requests) == ("missing", "nothere", ("app",))
    assert e.paths[0].chain == ("app-1", "lib-1", "nothere-2")


def test_cycle_is_given_as_the_failure_text_gives_it():
    packages = [P("a", "1", ["b"]), P("b", "1", ["a"]), P("c", "1")]
    e = explain(["c", "a"], packages)
    assert (e.kind, e.requests, e.cycle) == ("cycle", ("a",), ("a-1", "b-1"))
    assert e.lines()[0] == "why: a leads to a dependency cycle: a-1 --> b-1"
    assert '"a-1" -> "b-1"' in e.to_dot() and '"request a" -> "a-1"' in e.to_dot()


def test_request_whose_own_requirements_clash_fails_alone():
    packages = [P("app", "1", ["x-1", "y"]), P("y", "1", ["x-2"]), P("x", "1"), P("x", "2"), P("ok", "1")]
    e = explain(["ok", "app"], packages)
    assert (e.kind, e.family, e.requests) == ("conflict", "x", ("app",))
    assert e.lines()[:3] == ["why: app fails on its own: its requirements clash on x",
                             "  app  app-1 -> x-1",
                             "  app  app-1 -> y-1 -> x-2"]


def test_complete_reduction_names_the_family_the_variants_clash_on():
    packages = [P("foo", "1", [], [["bar-2"], ["baz"]]), P("bar", "1"), P("bar", "2"), P("baz", "1")]
    e = explain(["foo", "bar-1", "!baz"], packages)
    assert e.description.startswith("the following package conflicts caused a complete reduction:")
    assert (e.family, e.requests) == ("bar", ("foo", "bar-1", "!baz"))
    assert [p.accepts for p in e.paths] == [("1", "2"), ("1",), ("1", "2")]
    assert e.lines()[-1] == "without any one of them, the rest resolve"


@pytest.mark.parametrize("requests", [["platform-osx"], ["platform-x-"], ["platform-1.0+<bad"]])
def test_a_resolve_that_does_not_fail_has_nothing_to_explain(example_repo, requests):
    assert explain(requests, load_family=example_repo.load_family) is None


def test_each_family_is_loaded_once_and_nothing_given_changes():
    packages, names, clash = failing_universe(30, seed=1)
    families = families_of(packages)
    before = [(p.name, p.version, p.requires, p.variants) for p in packages]
    loads = []

    def load_family(name, version_range=None):
        loads.append((name, version_range))
        return families.get(name, [])

    first = pyvek.solve(names, load_family=load_family)
    loads.clear()
    e = explain(names, load_family=load_family)
    assert e.requests == clash and e.solves > 10
    assert len(loads) == len({name for name, _ in loads})
    assert all(version_range is None for _, version_range in loads)  # whole families, for every solve
    assert [(p.name, p.version, p.requires, p.variants) for p in packages] == before
    again = pyvek.solve(names, load_family=load_family)
    assert (again.status, again.failure_description) == (first.status, first.failure_description)


def test_a_failing_loader_is_asked_once():
    calls = []

    def load_family(name):
        calls.append(name)
        if name == "broken":
            raise OSError("disk gone")
        return {"a": [P("a", "1", ["x-1"])], "b": [P("b", "1", ["x-2", "broken"])],
                "x": [P("x", "1"), P("x", "2")]}.get(name, [])

    e = explain(["a", "b"], load_family=load_family)
    assert e is not None and e.requests == ("a", "b")
    assert calls.count("broken") <= 1


def test_out_of_time_says_so_and_keeps_a_failing_subset():
    packages, names, clash = failing_universe(50, seed=2)
    e = explain(names, packages, budget=0)
    assert e.timed_out and not e.minimal and e.requests == tuple(names)
    assert pyvek.solve(list(e.requests), packages).status == "failed"
    assert e.lines()[-1].startswith("the time budget of 0 s ran out after 1 solves")


def test_requests_must_not_be_a_string():
    with pytest.raises(TypeError):
        explain("usd")


@pytest.mark.parametrize("ascending", [
    ["1.a", "1.B"],                  # lower case before upper case
    ["1.beta", "1.1"],               # letters before digits
    ["1.01", "1.1", "1.2", "1.10"],  # digit runs by value, then text
    ["1.2", "1.2.0", "1.2.5"],       # a prefix first
    ["alpha", "alpha3"],
    ["1-2", "1.2"],                  # separators break the last tie
    ["3.9.18", "3.10.13", "3.11.7"],
])
def test_versions_sort_in_the_resolvers_order(ascending):
    assert sorted(reversed(ascending), key=version_key) == ascending


# --- the property, on small random universes ----------------------------------------

FAMILIES = "abcdef"


@st.composite
def universes(draw):
    def requirement():
        family = draw(st.sampled_from(FAMILIES))
        form = draw(st.sampled_from(["", "-1", "-2+", "-<2", "-1|3", "!", "~-2"]))
        if form.startswith(("!", "~")):
            return form[0] + family + form[1:]
        return family + form

    packages = []
    for family in FAMILIES:
        for version in draw(st.sets(st.sampled_from(["1", "2", "3"]), min_size=1)):
            requires = draw(st.lists(st.builds(requirement), max_size=2))
            variants = draw(st.lists(st.lists(st.builds(requirement), min_size=1, max_size=2), max_size=2))
            packages.append(P(family, version, requires, variants))
    requests = draw(st.lists(st.builds(requirement), min_size=1, max_size=6))
    return packages, requests


@settings(max_examples=100, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(universes())
def test_the_subset_fails_and_each_smaller_one_resolves(universe):
    packages, requests = universe
    e = explain(requests, packages, budget=None)
    if pyvek.solve(requests, packages).status != "failed":
        assert e is None
        return
    assert e.minimal
    remaining = iter(requests)
    assert all(request in remaining for request in e.requests)  # a subsequence: in request order
    assert pyvek.solve(list(e.requests), packages).status == "failed"
    for i in range(len(e.requests)):
        rest = list(e.requests[:i] + e.requests[i + 1:])
        assert pyvek.solve(rest, packages).status == "solved", (e.requests, i)


# --- pyvek resolve ------------------------------------------------------------------


def pyvek_resolve(*args):
    return subprocess.run([str(PYVEK), "resolve", *map(str, args)], capture_output=True, text=True)


def test_resolve_prints_the_explanation_under_the_failure():
    done = pyvek_resolve("usd", "python-3.12", "platform-osx")
    assert done.returncode == 1
    lines = done.stdout.splitlines()
    failure = lines.index("python-3.9|3.10|3.11 <--!--> python==3.12.1")
    assert lines[failure + 1] == "why: usd and python-3.12 clash on python"


def test_resolve_json_holds_the_explanation():
    done = pyvek_resolve("--json", "usd", "python-3.12", "platform-osx")
    explanation = json.loads(done.stdout)["explanation"]
    assert explanation["requests"] == ["usd", "python-3.12"]
    assert explanation["paths"][1] == {"request": "python-3.12", "chain": ["python-3.12"], "accepts": ["3.12.1"]}
    solved = json.loads(pyvek_resolve("--json", "platform-osx").stdout)
    assert solved["explanation"] is None


def test_resolve_budget_zero_explains_nothing_and_bad_budgets_are_refused():
    done = pyvek_resolve("--json", "--explain-budget", "0", "usd", "python-3.12", "platform-osx")
    assert done.returncode == 1 and json.loads(done.stdout)["explanation"] is None
    for bad in ("-1", "soon", "nan", "inf"):
        done = pyvek_resolve("--explain-budget", bad, "usd")
        assert done.returncode == 2 and "--explain-budget" in done.stderr


def test_resolve_dot_on_failure_draws_the_clash(tmp_path):
    dot = tmp_path / "clash.dot"
    done = pyvek_resolve("usd", "python-3.12", "platform-osx", "--dot", dot)
    assert done.returncode == 1
    graph = dot.read_text()
    assert '"request python-3.12" -> "python" [label="python-3.12"];' in graph
    assert '"python" [label="python", color=red, fontcolor=red];' in graph
    assert '"request platform-osx"' not in graph
