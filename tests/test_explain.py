"""`explain`: which requests make a resolve fail and why, and which changes
resolve, found by solving again; and `pyvek resolve` showing it on a failure."""

import itertools
import json
import subprocess
import sys
import time
from pathlib import Path

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import pyvek
from pyvek import PackageData as P
from pyvek_cli import ResolveError, explain
from pyvek_cli.explain import Suggestion, version_key
from pyvek_cli.graph import family_name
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


def test_example_clash_names_both_requests_the_versions_each_accepts_and_a_change(example_repo):
    e = explain(["usd", "python-3.12", "platform-osx"], load_family=example_repo.load_family)
    assert e.requests == ("usd", "python-3.12")
    assert (e.kind, e.family, e.minimal, e.timed_out) == ("conflict", "python", True, False)
    assert e.lines() == [
        "why: usd and python-3.12 clash on python",
        "  usd          goes with python 3.9.18, 3.10.13, 3.11.7 through usd-23.11 -> python-3.11",
        "  python-3.12  goes with python 3.12.1, requested directly",
        "without any one of these 2 of 3 requests, the rest resolve",
        "no version of usd goes with python-3.12",
        "to resolve, change one of:",
        "  python-3.12 -> python-3.11",
    ]
    assert e.suggestions == (Suggestion(("usd", "python-3.11", "platform-osx"), "python-3.12 -> python-3.11"),)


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


# Packages as Debian's metadata gives them (names and versions in the
# resolver's syntax): either grub excludes the other, and python3.11 needs its
# standard library at its own version exactly.
U1, U2 = "2.06.13.deb12u1", "2.06.13.deb12u2"
GRUB = [P(name, v, [f"grub_common=={v}", f"!{other}"]) for v in (U1, U2)
        for name, other in (("grub_pc", "grub_efi_amd64"), ("grub_efi_amd64", "grub_pc"))]
GRUB += [P("grub_common", v) for v in (U1, U2)]
PY = [package for v in ("3.11.2.6.deb12u8", "3.11.2.6.deb12u9") for package in (
    P("python3_11", v, [f"python3_11_minimal=={v}", f"libpython3_11_stdlib=={v}"]),
    P("python3_11_minimal", v, [f"libpython3_11_minimal=={v}"]),
    P("libpython3_11_stdlib", v, [f"libpython3_11_minimal=={v}"]),
    P("libpython3_11_minimal", v))]
LAYERED = [P("app", "1", ["lib-2"]), P("lib", "2", ["zlib-1.5"]), P("zlib", "1.2"), P("ok", "1", ["zlib"])]


def text_lines(text):
    return text.strip("\n").splitlines()


SHAPES = {
    "mutual conflict": ([P("a", "1", ["!b"]), P("b", "1", ["!a"]), P("c", "1")], ["a", "c", "b"], text_lines("""
why: a and b clash on a
  a  goes with a 1, requested directly
  b  goes with no version of a through b-1 -> !a
without any one of these 2 of 3 requests, the rest resolve
no version of a goes with b
no version of b goes with a
to resolve, change one of:
  drop a
  drop b
""")),
    "one-way conflict": ([P("a", "1", ["!b"]), P("b", "1"), P("b", "2")], ["a", "b-1"], text_lines("""
why: a and b-1 clash on b
  a    goes with no version of b through a-1 -> !b
  b-1  goes with b 1, requested directly
without any one of them, the rest resolve
no version of a goes with b-1
no version of b goes with a
to resolve, change one of:
  drop a
  drop b-1
""")),
    "mutual conflict through dependencies": (GRUB, ["grub_pc", "grub_efi_amd64"], text_lines("""
why: grub_pc and grub_efi_amd64 clash on grub_pc
  grub_pc         goes with grub_pc 2.06.13.deb12u1, 2.06.13.deb12u2, requested directly
  grub_efi_amd64  goes with no version of grub_pc through grub_efi_amd64-2.06.13.deb12u2 -> !grub_pc
without any one of them, the rest resolve
no version of grub_pc goes with grub_efi_amd64
no version of grub_efi_amd64 goes with grub_pc
to resolve, change one of:
  drop grub_pc
  drop grub_efi_amd64
""")),
    "a request against a package's direct requirement": (
        [P("app", "1", ["x-1"]), P("x", "1"), P("x", "2")], ["app", "x-2"], text_lines("""
why: app and x-2 clash on x
  app  goes with x 1 through app-1 -> x-1
  x-2  goes with x 2, requested directly
without any one of them, the rest resolve
no version of app goes with x-2
to resolve, change one of:
  x-2 -> x-1
""")),
    "a version required directly by another package": (
        PY, ["python3_11==3.11.2.6.deb12u8", "libpython3_11_stdlib==3.11.2.6.deb12u9"], text_lines("""
why: python3_11==3.11.2.6.deb12u8 and libpython3_11_stdlib==3.11.2.6.deb12u9 clash on libpython3_11_stdlib
  python3_11==3.11.2.6.deb12u8            goes with libpython3_11_stdlib 3.11.2.6.deb12u8 \
through python3_11-3.11.2.6.deb12u8 -> libpython3_11_stdlib==3.11.2.6.deb12u8
  libpython3_11_stdlib==3.11.2.6.deb12u9  goes with libpython3_11_stdlib 3.11.2.6.deb12u9, requested directly
without any one of them, the rest resolve
to resolve, change one of:
  python3_11==3.11.2.6.deb12u8 -> python3_11==3.11.2.6.deb12u9
  libpython3_11_stdlib==3.11.2.6.deb12u9 -> libpython3_11_stdlib==3.11.2.6.deb12u8
""")),
    "another version of either side": (
        [P("usd", "22", ["python-3.10"]), P("usd", "23", ["python-3.11"]), P("usd", "24", ["python-3.12"]),
         P("python", "3.10"), P("python", "3.11"), P("python", "3.12")], ["usd-23", "python-3.12"], text_lines("""
why: usd-23 and python-3.12 clash on python
  usd-23       goes with python 3.11 through usd-23 -> python-3.11
  python-3.12  goes with python 3.12, requested directly
without any one of them, the rest resolve
to resolve, change one of:
  usd-23 -> usd-24
  python-3.12 -> python-3.11
""")),
    "every variant ruled out": (
        [P("foo", "1", [], [["bar-2"], ["baz"]]), P("bar", "1"), P("bar", "2"), P("baz", "1")],
        ["foo", "bar-1", "!baz"], text_lines("""
why: foo, bar-1 and !baz clash on bar
  foo    goes with bar 1, 2 through foo-1 -> bar-2
  bar-1  goes with bar 1, requested directly
  !baz   goes with bar 1, 2; rules out baz
without any one of them, the rest resolve
no version of foo goes with bar-1 and !baz
to resolve, change one of:
  bar-1 -> bar-2
""")),
    "a request whose own requirements clash": (
        [P("app", "1", ["x-1", "y"]), P("y", "1", ["x-2"]), P("x", "1"), P("x", "2"), P("ok", "1")],
        ["ok", "app"], text_lines("""
why: app fails on its own: its requirements clash on x
  app  app-1 -> x-1
  app  app-1 -> y-1 -> x-2
this request fails on its own
no version of app resolves
to resolve, change one of:
  drop app
""")),
    "a version missing deeper down": (LAYERED, ["ok", "app"], text_lines("""
why: no version of zlib matches zlib-1.5; app requires it
  app  app-1 -> lib-2 -> zlib-1.5
this request fails on its own
on its own it fails with:
  the following package conflicts occurred:
  zlib <--!--> zlib-1.5
no version of app resolves
to resolve, change one of:
  drop app
""")),
    "a requested version missing": (LAYERED, ["ok", "zlib-9"], text_lines("""
why: no version of zlib matches zlib-9
this request fails on its own
to resolve, change one of:
  zlib-9 -> zlib-1
""")),
    "a requested family missing": (LAYERED, ["ok", "ghost-1"], text_lines("""
why: there is no family ghost
this request fails on its own
to resolve, change one of:
  drop ghost-1
""")),
    "a family missing deeper down": ([P("app", "1", ["lib"]), P("lib", "1", ["nothere-2"]), P("ok", "1")],
                                     ["app", "ok"], text_lines("""
why: there is no family nothere; app requires it
  app  app-1 -> lib-1 -> nothere-2
this request fails on its own
no version of app resolves
to resolve, change one of:
  drop app
""")),
    "a cycle reached through a package": (
        [P("a", "1", ["b"]), P("b", "1", ["a"]), P("c", "1", ["a"]), P("d", "1")], ["d", "c"], text_lines("""
why: c leads to a dependency cycle: a-1 --> b-1
  c  c-1 -> a
this request fails on its own
no version of c resolves
to resolve, change one of:
  drop c
""")),
}


@pytest.mark.parametrize("packages, requests, text", SHAPES.values(), ids=SHAPES)
def test_every_failure_shape_is_explained_in_whole(packages, requests, text):
    e = explain(requests, packages)
    assert e.lines() == text
    # Each plain request that does not name the family at stake reaches it through a chain.
    assert all(p.chain for p in e.paths if not p.request.startswith(("!", "~")))


def test_cycle_is_given_in_the_resolvers_order_and_drawn():
    packages = [P("a", "1", ["b"]), P("b", "1", ["a"]), P("c", "1")]
    e = explain(["c", "a"], packages)
    assert (e.kind, e.requests, e.cycle) == ("cycle", ("a",), ("a-1", "b-1"))
    assert e.lines()[0] == "why: a leads to a dependency cycle: a-1 --> b-1"
    assert '"a-1" -> "b-1"' in e.to_dot() and '"request a" -> "a-1"' in e.to_dot()


def test_a_resolve_that_does_not_fail_has_nothing_to_explain(example_repo):
    assert explain(["platform-osx"], load_family=example_repo.load_family) is None


def _broken_loader(name):
    raise OSError("disk gone")


@pytest.mark.parametrize("requests, packages, load_family, message", [
    (["platform-1.0+<bad"], [P("platform", "1.0")], None, "solver panicked (an invalid request string?)"),
    (["a"], [P("a", "1"), P("a", "1")], None, "duplicate package: a-1"),
    (["a"], None, _broken_loader, "load_family(\"a\") raised: disk gone"),
])
def test_a_resolve_that_ends_in_an_error_raises_it_as_the_resolve_reports_it(requests, packages, load_family,
                                                                              message):
    assert pyvek.solve(requests, packages, load_family=load_family).failure_description == message
    with pytest.raises(ResolveError) as info:
        explain(requests, packages, load_family=load_family)
    assert info.value.message == str(info.value) == message
    assert info.value.result.status == "error"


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


def test_out_of_time_among_the_changes_keeps_those_checked_and_says_so(monkeypatch):
    packages, requests, text = SHAPES["mutual conflict"]
    clock = itertools.count()  # a second passes at every reading: the budget counts solves
    monkeypatch.setattr(time, "monotonic", lambda: next(clock))
    solves = explain(requests, packages, budget=None).solves
    e = explain(requests, packages, budget=solves - 1)  # the last change is not checked
    assert e.timed_out and e.minimal and e.suggestions == (Suggestion(("c", "b"), "drop a"),)
    assert e.lines() == text[:3] + [
        f"the time budget of {solves - 1} s ran out after {solves - 1} solves: "
        "some details or changes that would resolve may be missing"] + text[4:-1]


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


def one_change_apart(changed, requests):
    """Whether `changed` is `requests` with one request replaced or left out, in order."""
    if len(changed) == len(requests):
        return sum(a != b for a, b in zip(changed, requests)) == 1
    return len(changed) == len(requests) - 1 and any(
        list(changed) == requests[:i] + requests[i + 1:] for i in range(len(requests)))


@settings(max_examples=100, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(universes())
def test_the_subset_fails_each_smaller_one_resolves_and_every_suggestion_resolves(universe):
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
    assert len(e.suggestions) <= 3
    for suggestion in e.suggestions:
        assert list(suggestion.requests) != requests and one_change_apart(suggestion.requests, requests)
        assert pyvek.solve(list(suggestion.requests), packages).status == "solved", suggestion
    for request in e.no_version:  # "no version of its family goes with the rest"
        others = [family_name(request) if r == request else r for r in e.requests]
        assert pyvek.solve(others, packages).status == "failed", request


# --- pyvek resolve ------------------------------------------------------------------


def pyvek_resolve(*args):
    return subprocess.run([str(PYVEK), "resolve", *map(str, args)], capture_output=True, text=True)


def test_resolve_prints_the_explanation_under_the_failure():
    done = pyvek_resolve("usd", "python-3.12", "platform-osx")
    assert done.returncode == 1
    lines = done.stdout.splitlines()
    failure = lines.index("python-3.9|3.10|3.11 <--!--> python==3.12.1")
    assert lines[failure + 1] == "why: usd and python-3.12 clash on python"
    assert lines[-3:] == ["no version of usd goes with python-3.12", "to resolve, change one of:",
                          "  python-3.12 -> python-3.11"]


def test_resolve_json_holds_the_explanation():
    done = pyvek_resolve("--json", "usd", "python-3.12", "platform-osx")
    explanation = json.loads(done.stdout)["explanation"]
    assert explanation["requests"] == ["usd", "python-3.12"]
    assert explanation["paths"][1] == {"request": "python-3.12", "chain": ["python-3.12"], "accepts": ["3.12.1"]}
    assert explanation["suggestions"] == [{"requests": ["usd", "python-3.11", "platform-osx"],
                                           "change": "python-3.12 -> python-3.11"}]
    assert explanation["no_version"] == ["usd"]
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
