"""Resolve scenarios as data: packages, requests, mode, and the expected outcome."""
import pytest

from pyvek import PackageData, solve


def pkg(name, version, requires=(), variants=()):
    return PackageData(name, version, list(requires), [list(v) for v in variants])


CHAIN = [pkg("app", "1", ["lib"]), pkg("lib", "1", ["base"]), pkg("base", "1")]
DIAMOND = [pkg("app", "1", ["lib", "zlib"]), pkg("lib", "1", ["zlib"]), pkg("zlib", "1")]
# foo's two versions each need a z that is ruled out, found only after a split
BACKTRACK = [pkg("foo", "1", ["y"]), pkg("foo", "2", ["x"]), pkg("x", "1", ["z-1"]),
             pkg("y", "1", ["z-1"]), pkg("z", "1"), pkg("z", "2")]
BACKTRACK_OK = BACKTRACK[:3] + [pkg("y", "1", ["z-2"])] + BACKTRACK[4:]

SOLVED = [
    # dependency order, with request order and name order breaking ties
    ("chain", ["app"], CHAIN, "version_priority", ["base", "lib", "app"]),
    ("diamond", ["app"], DIAMOND, "version_priority", ["zlib", "lib", "app"]),
    ("requested dependency", ["a", "b"], [pkg("a", "1", ["b"]), pkg("b", "1")], "version_priority", ["b", "a"]),
    ("requested reversed", ["b", "a"], [pkg("a", "1", ["b"]), pkg("b", "1")], "version_priority", ["b", "a"]),
    ("unrelated by request order", ["b", "a"], [pkg("a", "1"), pkg("b", "1")], "version_priority", ["b", "a"]),
    # the first branch (foo-2) fails, the second (foo-1) succeeds
    ("backtrack", ["foo", "z-2"], BACKTRACK_OK, "version_priority", ["z", "y", "foo"]),
]


@pytest.mark.parametrize("requests, packages, mode, order", [c[1:] for c in SOLVED], ids=[c[0] for c in SOLVED])
def test_solved_order(requests, packages, mode, order):
    r = solve(requests, packages, variant_select_mode=mode)
    assert r.status == "solved", r.failure_description
    assert [name for name, _, _ in r.resolved] == order


def test_backtracking_counts_every_phase_solve():
    r = solve(["foo", "z-2"], BACKTRACK_OK)
    assert r.resolved == [("z", "2", None), ("y", "1", None), ("foo", "1", None)]
    assert r.num_iterations == 3


CONFLICTS = "the following package conflicts occurred:\n"
# (name, requests, packages, description, (failure_kind, failure_families, failure_requirements))
FAILED = [
    ("cycle", ["a"], [pkg("a", "1", ["b"]), pkg("b", "2", ["a"])],
     "a cyclic dependency was detected:\na-1 --> b-2", ("cycle", ["a", "b"], ["a==1", "b==2"])),
    ("self cycle", ["a"], [pkg("a", "1.0", ["a"])], "a cyclic dependency was detected:\na-1.0",
     ("cycle", ["a"], ["a==1.0"])),
    ("conflict request", ["a", "!c"], [pkg("a", "1", ["c-1"]), pkg("c", "1")], CONFLICTS + "c-1 <--!--> !c",
     ("conflict", ["c"], ["c-1", "!c"])),
    ("extracted pair", ["a", "b"], [pkg("a", "1", ["c-1"]), pkg("b", "1", ["c-2"]), pkg("c", "1"), pkg("c", "2")],
     CONFLICTS + "c-1 <--!--> c-2", ("conflict", ["c"], ["c-1", "c-2"])),
    # an extracted requirement prints as a plain one, whatever separator it was written with
    ("extracted separators", ["b", "a"], [pkg("a", "1", ["c@1"]), pkg("b", "1", ["c#2"]), pkg("c", "1"), pkg("c", "2")],
     CONFLICTS + "c-2 <--!--> c-1", ("conflict", ["c"], ["c-2", "c-1"])),
    ("extracted against a request", ["c-2", "a"], [pkg("a", "1", ["c@1"]), pkg("c", "1"), pkg("c", "2")],
     CONFLICTS + "c-1 <--!--> c==2", ("conflict", ["c"], ["c-1", "c==2"])),
    ("missing dependency", ["a"], [pkg("a", "1", ["zlib"]), pkg("a", "2", ["zlib"])], CONFLICTS + "zlib <--!--> zlib",
     ("family_not_found", ["zlib"], ["zlib"])),
    ("missing dependency version", ["a"], [pkg("a", "1", ["zlib-2"]), pkg("zlib", "1")],
     CONFLICTS + "zlib <--!--> zlib-2", ("version_not_found", ["zlib"], ["zlib-2"])),
    # a bare name against a conflict or weak request is a clash, not a missing family
    ("bare name against a conflict request", ["!c", "a"], [pkg("a", "1", ["c"]), pkg("c", "1")],
     CONFLICTS + "c <--!--> !c", ("conflict", ["c"], ["c", "!c"])),
    ("weak request", ["~c-2", "a"], [pkg("a", "1", ["c-1"]), pkg("c", "1"), pkg("c", "2")],
     CONFLICTS + "c-1 <--!--> ~c-2", ("conflict", ["c"], ["c-1", "~c-2"])),
    # no family common to both variants, so nothing is extracted and both are reduced away
    ("complete reduction", ["a", "b-1"], [pkg("a", "1", [], [["b-2"], ["!b-1"]]), pkg("b", "1"), pkg("b", "2")],
     "the following package conflicts caused a complete reduction:\n"
     "a-1[0] requires b-2 (conflicts with b==1)\na-1[1] requires !b-1 (conflicts with b==1)",
     ("reduction", ["b", "a"], ["b-2", "b==1", "!b-1", "b==1"])),
    # every branch fails; the last failure is the one reported
    ("all branches fail", ["foo", "z-2"], BACKTRACK, CONFLICTS + "z-1 <--!--> z==2",
     ("conflict", ["z"], ["z-1", "z==2"])),
]


@pytest.mark.parametrize("requests, packages, description, data", [c[1:] for c in FAILED], ids=[c[0] for c in FAILED])
def test_failure_description_and_data(requests, packages, description, data):
    r = solve(requests, packages)
    assert (r.status, r.failure_description) == ("failed", description)
    assert (r.failure_kind, r.failure_families, r.failure_requirements) == data
    assert r.resolved == [] and r.resolved_ephemerals == []


def test_variant_preference_under_both_modes():
    app = pkg("app", "1", [], [["python"], ["tool", "lib"]])
    packages = [app, pkg("python", "3"), pkg("tool", "1"), pkg("lib", "1")]
    requests = ["python", "tool", "lib", "app"]
    pick = lambda r: [i for n, _, i in r.resolved if n == "app"]  # noqa: E731
    # version priority: requiring the earliest request wins
    assert pick(solve(requests, packages)) == [0]
    # intersection priority: requiring more of the requested families wins first
    assert pick(solve(requests, packages, variant_select_mode="intersection_priority")) == [1]


def test_identical_variants_prefer_the_later_index():
    r = solve(["app"], [pkg("app", "1", [], [["x"], ["x"]]), pkg("x", "1")])
    assert ("app", "1", 1) in r.resolved


def test_weak_ephemeral_without_range_constrains_nothing():
    r = solve(["~.x", "a"], [pkg("a", "1", [".x-1"])])
    assert (r.status, r.resolved_ephemerals, r.resolved) == ("solved", [".x-1"], [("a", "1", None)])


@pytest.mark.parametrize("own", [["b-3", "~b<1"], ["!a"], ["!a-1"], ["~a-2"]])
def test_variant_that_cannot_hold_is_never_chosen(own):
    packages = [pkg("a", "1", [], [own, []]), pkg("b", "3")]
    r = solve(["a"], packages)
    assert r.resolved == [("a", "1", 1)]
    only = solve(["a"], [pkg("a", "1", own), pkg("b", "3")])
    assert (only.status, only.failure_description) == ("failed", "package could not be found: a")


def test_equal_versions_keep_the_callers_order():
    # "1.0" and "-1.0" are one version; the package supplied first is tried first
    with_b, without_b = pkg("a", "1.0", ["b"]), pkg("a", "-1.0")
    first = solve(["a"], [with_b, without_b, pkg("b", "1")])
    second = solve(["a"], [without_b, with_b, pkg("b", "1")])
    assert first.resolved == [("b", "1", None), ("a", "1.0", None)]
    assert second.resolved == [("a", "1.0", None)]


def test_long_chain_resolves_without_deep_recursion():
    n = 20_000
    packages = [pkg(f"f{i}", "1", [f"f{i + 1}"] if i + 1 < n else []) for i in range(n)]
    r = solve(["f0"], packages)
    assert r.status == "solved"
    assert [name for name, _, _ in r.resolved] == [f"f{i}" for i in reversed(range(n))]


@pytest.mark.parametrize("pin, chosen", [("f199-1", "1"), ("f199-2", "2")])
def test_conflict_after_hundreds_of_requirements_still_reduces(pin, chosen):
    # Each top version requires 199 families and then forbids one version of
    # f199; only a reduction sees that (conflicts are never extracted), and
    # f199 comes far down the families that top's versions name.
    deps = [f"f{i:03d}" for i in range(199)]
    packages = [pkg(d, v) for d in deps + ["f199"] for v in ("1", "2")]
    packages += [pkg("top", "1", deps + ["!f199-2"]), pkg("top", "2", deps + ["!f199-1"])]
    r = solve(["top", pin], packages)
    assert r.status == "solved", r.failure_description
    assert ("top", chosen, None) in r.resolved


@pytest.mark.parametrize("requirement, kept", [
    ("lib-2", True), ("lib-1.5", False),  # a version admits the versions that extend it
    ("lib>2", True), ("lib>2.5", False),
    ("lib<=2.5", True), ("lib<2.5", False),
    ("lib-2..3", True), ("lib-1..2", False),
    ("lib-1|2.5", True), ("lib-1|3", False),
    ("!lib-3", True), ("!lib-2.5", False),
    ("~lib-2+", True), ("~lib-3", False),
])
@pytest.mark.parametrize("too_varied", [False, True], ids=["indexed", "too-varied"])
def test_reduction_by_each_kind_of_bound(requirement, kept, too_varied):
    # app's newest version requires lib within `requirement`, the others any
    # lib; lib is pinned to 2.5. app is reduced through the index of its
    # distinct requirements on lib, tested as masks over lib's versions; with
    # more distinct requirements than an index holds (old versions of app,
    # which all admit lib-2.5), by testing its variants one by one. Either
    # way, a first solve and a second over the same packages must take the
    # same steps (a reduction that keeps app-10 wrongly still ends in app-9,
    # by a detour).
    packages = [pkg("lib", v) for v in ("1", "1.5", "2", "2.5", "3")]
    packages += [pkg("app", str(v), ["lib"]) for v in range(1, 10)] + [pkg("app", "10", [requirement])]
    if too_varied:
        packages += [pkg("app", f"0.{k}", [f"lib-2.5|{100 + k}"]) for k in range(1, 66)]
    first, second = (solve(["app", "lib==2.5"], packages) for _ in range(2))
    assert ("app", "10" if kept else "9", None) in first.resolved, first.failure_description
    assert (second.resolved, second.num_iterations) == (first.resolved, first.num_iterations)


@pytest.mark.parametrize("count", [64, 65])
def test_reduction_by_a_range_over_a_whole_family(count):
    # A family of 64 versions is ranked in one word, which the range spans
    # whole; one of 65 is not ranked at all.
    packages = [pkg("lib", str(v)) for v in range(1, count + 1)]
    packages += [pkg("app", str(v), ["lib-1+<10"]) for v in range(1, 10)] + [pkg("app", "10", ["lib-1+"])]
    first, second = (solve(["app", f"lib=={count}"], packages) for _ in range(2))
    assert ("app", "10", None) in first.resolved, first.failure_description
    assert (second.resolved, second.num_iterations) == (first.resolved, first.num_iterations)


# Versions that compare equal ("1.0", "-1.0") are tried in the order given,
# among versions given before and after them; the one tried first decides
# which bar is taken.
@pytest.mark.parametrize("order, bar", [
    ("abcd", "1"), ("bacd", "2"), ("cabd", "1"), ("cbad", "2"), ("dcba", "2"), ("adcb", "1"),
])
def test_equal_versions_are_tried_in_the_order_given(order, bar):
    foo = {"a": pkg("foo", "1.0", ["bar-1"]), "b": pkg("foo", "-1.0", ["bar-2"]),
           "c": pkg("foo", "0.5", ["bar-3"]), "d": pkg("foo", "2")}
    packages = [foo[k] for k in order] + [pkg("bar", v) for v in ("1", "2", "3")]
    r = solve(["foo<2"], packages)
    assert ("bar", bar, None) in r.resolved, r.failure_description
