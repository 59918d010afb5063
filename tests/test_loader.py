"""Loading families on demand through the `load_family` callback."""
import functools
import inspect

import pytest

from pyvek import PackageData, solve


def pkg(name, version, requires=(), variants=()):
    return PackageData(name, version, list(requires), [list(v) for v in variants])


UNIVERSE = {
    "app": [pkg("app", "1", ["lib-1+"]), pkg("app", "2", ["lib-2+"])],
    "lib": [pkg("lib", "1"), pkg("lib", "2"), pkg("lib", "3")],
    "base": [pkg("base", "1")],
    # top-2 fails (nothing provides "missing"), so the search backs off to top-1
    "top": [pkg("top", "1", ["y"]), pkg("top", "2", ["x-2"])],
    "x": [pkg("x", "2", ["lib-2", "missing"])],
    "y": [pkg("y", "1", ["lib-1"])],
}


class Recorder:
    """A name-only callback that counts its calls."""

    def __init__(self, universe=UNIVERSE):
        self.universe, self.calls = universe, []

    def __call__(self, name):
        self.calls.append(name)
        return list(self.universe.get(name, []))


class RangeRecorder(Recorder):
    def __call__(self, name, version_range=None):
        self.calls.append((name, version_range))
        return list(self.universe.get(name, []))


def test_name_only_callback_is_called_once_per_family():
    load = Recorder()
    r = solve(["app", "lib"], load_family=load)
    assert r.status == "solved", r.failure_description
    assert r.resolved == [("lib", "3", None), ("app", "2", None)]
    assert sorted(load.calls) == ["app", "lib"]


@pytest.mark.parametrize("requests, calls, status", [
    # each scope asks once, with its request's range ("" is every version, asked as a range)
    (["lib-1", "app"], [("lib", "1"), ("app", "")], "solved"),
    # no version in range: the existence check asks again for all versions
    (["lib-5"], [("lib", "5"), ("lib", None)], "failed"),
    # a conflict request loads nothing until something requires the family
    (["!lib-1", "base"], [("base", "")], "solved"),
    # lib is loaded for 2 in the failing branch; the next branch needs 1, outside
    # that range: one reload, for the union of both
    (["top"], [("top", ""), ("x", "2"), ("lib", "2"), ("missing", ""), ("missing", None), ("y", ""),
               ("lib", "1|2")], "solved"),
])
def test_range_callback_calls(requests, calls, status):
    load = RangeRecorder()
    r = solve(requests, load_family=load)
    assert r.status == status, r.failure_description
    assert load.calls == calls


def test_reload_for_a_wider_range_brings_in_the_new_versions():
    class OnlyNamedVersions(RangeRecorder):
        """Returns just the versions a range like "1|2" names (all for "" or None)."""
        def __call__(self, name, version_range=None):
            family = super().__call__(name, version_range)
            return [p for p in family if not version_range or p.version in version_range.split("|")]

    load = OnlyNamedVersions()
    r = solve(["top"], load_family=load)
    # lib was first loaded for 2 only; top-1 needs lib-1, found by the reload for 1|2
    assert r.resolved == [("lib", "1", None), ("y", "1", None), ("top", "1", None)]
    assert [c for c in load.calls if c[0] == "lib"] == [("lib", "2"), ("lib", "1|2")]


@pytest.mark.parametrize("make, expect_range", [
    (lambda rec: (lambda name: rec(name)), False),
    (lambda rec: (lambda name, version_range=None: rec(name, version_range)), True),
    (lambda rec: (lambda name, **kw: rec(name, kw["version_range"])), True),
    (lambda rec: (lambda *args: rec(*args)), False),
    (lambda rec: (lambda name, other=None: rec(name)), False),
    (lambda rec: functools.partial(lambda name, version_range=None: rec(name, version_range)), True),
])
def test_call_mode_follows_the_signature(make, expect_range):
    seen = []

    def rec(name, *rest):
        seen.append((name, *rest))
        return list(UNIVERSE.get(name, []))

    r = solve(["base"], load_family=make(rec))
    assert r.status == "solved", r.failure_description
    assert seen == ([("base", "")] if expect_range else [("base",)])


def test_signature_is_inspected_once_per_solve():
    inspected = []

    class Loader:
        @property
        def __signature__(self):
            inspected.append(1)
            return inspect.signature(lambda name, version_range=None: None)

        def __call__(self, name, version_range=None):
            return list(UNIVERSE.get(name, []))

    assert solve(["app"], load_family=Loader()).resolved == [("lib", "3", None), ("app", "2", None)]
    assert len(inspected) == 1


def test_uninspectable_callback_is_called_with_the_name():
    class Loader:
        __signature__ = property(lambda self: 1 / 0)

        def __call__(self, *args):
            assert len(args) == 1
            return list(UNIVERSE.get(args[0], []))

    assert solve(["base"], load_family=Loader()).status == "solved"


def test_preloaded_families_are_never_requested():
    load = Recorder()
    r = solve(["app"], [pkg("lib", "9")], load_family=load)
    assert r.status == "solved"
    assert ("lib", "9", None) in r.resolved
    assert load.calls == ["app"]


@pytest.mark.parametrize("returned", [[], [pkg("other", "1")]])
def test_empty_or_foreign_result_means_no_family(returned):
    r = solve(["foo"], load_family=lambda name: returned)
    assert (r.status, r.failure_description) == ("failed", "package family not found: foo")


def test_absence_is_cached():
    # x is asked for once with the range of the requirement and once more, for
    # all versions, by the check that tells a missing family from a missing version.
    load = Recorder({"a": [pkg("a", "1", ["x"])], "b": [pkg("b", "1", ["x"])]})
    r = solve(["a", "b"], load_family=load)
    assert r.status == "failed"
    assert load.calls == ["a", "b", "x", "x"]


@pytest.mark.parametrize("returned, message", [
    ([pkg("foo", "1.0"), pkg("foo", "1.0")],
     'load_family("foo") raised: load_family("foo") returned duplicate version "1.0"'),
    # The first record whose version came before names the duplicate.
    ([pkg("foo", "1.0"), pkg("foo", "2.0"), pkg("foo", "2.0"), pkg("foo", "1.0")],
     'load_family("foo") raised: load_family("foo") returned duplicate version "2.0"'),
    ("pkgs", 'load_family("foo") raised: a str cannot be taken as a list'),
    (5, 'load_family("foo") raised: load_family() must return a sequence of PackageData, not int'),
    ([pkg("foo", "1"), "x"],
     'load_family("foo") raised: load_family() returned an item that is not a PackageData: str'),
])
def test_bad_results_become_error_status(returned, message):
    r = solve(["foo"], load_family=lambda name: returned)
    assert (r.status, r.failure_description, r.num_iterations) == ("error", message, 0)


def test_exception_stops_all_further_loading():
    calls = []

    def load(name):
        calls.append(name)
        if name == "lib":
            raise RuntimeError("boom")
        return list(UNIVERSE.get(name, []))

    r = solve(["app", "base"], load_family=load)
    assert (r.status, r.failure_description) == ("error", 'load_family("lib") raised: boom')
    assert "base" not in calls[calls.index("lib") + 1:]
    assert calls.count("lib") == 1


@pytest.mark.parametrize("requests, failing, calls", [
    # would fail: ghost does not exist
    (["base", "ghost"], "ghost", ["base", "ghost"]),
    # would be solved: "missing" only rules out top-2, and top-1 would do
    (["top"], "missing", ["top", "x", "lib", "missing"]),
])
def test_failure_overrides_what_the_search_concluded(requests, failing, calls):
    seen = []

    def load(name):
        seen.append(name)
        if name == failing:
            raise ValueError("nope")
        return list(UNIVERSE.get(name, []))

    r = solve(requests, load_family=load)
    assert (r.status, r.failure_description, r.num_iterations) == (
        "error", f'load_family("{failing}") raised: nope', 0)
    assert r.resolved == []
    assert seen == calls


def test_names_are_quoted_as_literals():
    def load(name):
        raise KeyError(name)

    r = solve(['we"ird\tname'], load_family=load)
    assert r.failure_description == 'load_family("we\\"ird\\tname") raised: \'we"ird\\tname\''


def test_unprintable_exception_gets_a_placeholder():
    class Bad(Exception):
        def __str__(self):
            raise RuntimeError

    def load(name):
        raise Bad

    r = solve(["foo"], load_family=load)
    assert r.status == "error" and r.failure_description.startswith('load_family("foo") raised: ')


class StopLoading(BaseException):
    pass


@pytest.mark.parametrize("exc", [KeyboardInterrupt(), SystemExit(3), StopLoading("here")])
def test_base_exceptions_propagate_unchanged(exc):
    def load(name):
        raise exc

    with pytest.raises(type(exc)) as info:
        solve(["foo"], load_family=load)
    assert info.value is exc
    assert solve(["base"], load_family=Recorder()).status == "solved"


def raise_deep(exc, depth=50):
    if depth:
        raise_deep(exc, depth - 1)
    raise exc


def test_nested_solves_inside_the_callback():
    def load(name):
        inner = solve(["lib-1"], load_family=Recorder())
        assert inner.resolved == [("lib", "1", None)]
        failing = solve(["x"], load_family=lambda n: raise_deep(RuntimeError("inner")))
        assert failing.failure_description == 'load_family("x") raised: inner'
        if name == "lib":
            raise_deep(RuntimeError("outer"))
        return list(UNIVERSE.get(name, []))

    r = solve(["base"], load_family=load)
    assert r.status == "solved" and r.resolved == [("base", "1", None)]
    r = solve(["app"], load_family=load)
    assert (r.status, r.failure_description) == ("error", 'load_family("lib") raised: outer')


def test_interrupt_in_a_nested_solve_reaches_the_outer_caller():
    def load(name):
        return solve([name], load_family=lambda n: raise_deep(KeyboardInterrupt())).resolved

    with pytest.raises(KeyboardInterrupt):
        solve(["app"], load_family=load)
    assert solve(["app"], load_family=Recorder()).status == "solved"
