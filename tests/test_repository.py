"""The package repository's loading and caching rules, query by query."""

import pytest

import _pyvek_testing as t


def recording_loader(families):
    calls = []

    def load(name, version_range):
        calls.append((name, version_range))
        return [(v, [], []) for v in families.get(name, [])]

    return load, calls


@pytest.mark.parametrize(
    "queries, loads, results",
    [
        # the same range twice: one load, the same object
        ([("foo", "1+<2"), ("foo", "1+<2")], [("foo", "1+<2")], [0, 0]),
        # a range inside the loaded one is answered from the table
        ([("foo", "1+<3"), ("foo", "1.5")], [("foo", "1+<3")], [0, 0]),
        # a range outside it reloads with the union of both, as a new object
        ([("foo", "1+<2"), ("foo", "3+<4")], [("foo", "1+<2"), ("foo", "1+<2|3+<4")], [0, 1]),
        # a ranged load, then a request for all versions; then nothing more
        ([("foo", "1+<2"), ("foo", None), ("foo", "7")], [("foo", "1+<2"), ("foo", None)], [0, 1, 1]),
        # all versions first: complete, whatever is asked later
        ([("foo", None), ("foo", "3+<4"), ("foo", None)], [("foo", None)], [0, 0, 0]),
        # absence is remembered too, within the range asked
        ([("nope", "1"), ("nope", "1"), ("nope", None)], [("nope", "1"), ("nope", None)], [None, None, None]),
    ],
)
def test_loader_calls(queries, loads, results):
    load, calls = recording_loader({"foo": ["1.0", "1.5", "3.2"]})
    got = t.repo_queries([], queries, load)
    assert calls == loads
    assert [None if r is None else r[0] for r in got] == results


def test_the_loaders_order_of_versions_is_kept():
    load, _ = recording_loader({"foo": ["2", "1.0", "-1.0", "10"]})
    assert t.repo_queries([], [("foo", None)], load) == [(0, ["2", "1.0", "-1.0", "10"])]


def test_preloaded_families_are_never_loaded():
    load, calls = recording_loader({"foo": ["9"]})
    got = t.repo_queries([("foo", ["1", "2"])], [("foo", "5"), ("foo", None), ("bar", None)], load)
    assert got == [(0, ["1", "2"]), (0, ["1", "2"]), None]
    assert calls == [("bar", None)]


def test_a_map_without_loader_knows_only_its_families():
    assert t.repo_queries([("foo", ["1"])], [("foo", "2"), ("bar", None), ("bar", "1")]) == [(0, ["1"]), None, None]
