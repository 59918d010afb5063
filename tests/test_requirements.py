"""Requirements: parsing and its per-thread cache, merging, the text form and
requirement lists."""
import json
import pathlib
import re
import threading

import pytest

from _pyvek_testing import Requirement, UsageFault, merged_text, parse_cache_size, requirement_list

DATA = pathlib.Path(__file__).parent / "data"


@pytest.mark.parametrize("text, name, sep, range_, weak, conflict, printed", [
    ("foo", "foo", "-", "", False, False, "foo"),
    ("!foo", "foo", "-", "", False, True, "!foo"),
    ("~foo", "foo", "-", None, True, True, "~foo"),
    ("foo-1.2", "foo", "-", "1.2", False, False, "foo-1.2"),
    ("foo@1.2", "foo", "@", "1.2", False, False, "foo@1.2"),
    ("foo#1.2", "foo", "#", "1.2", False, False, "foo#1.2"),
    ("foo==1.2", "foo", "-", "==1.2", False, False, "foo==1.2"),
    ("foo<2", "foo", "-", "<2", False, False, "foo<2"),
    ("foo>2", "foo", "-", ">2", False, False, "foo>2"),
    ("foo@<2", "foo", "@", "<2", False, False, "foo<2"),
    ("foo#>=1", "foo", "#", "1+", False, False, "foo#1+"),
    ("~foo-1.2", "foo", "-", "<1.2|1.2_+", True, True, "~foo-1.2"),
    ("~foo<2", "foo", "-", "2+", True, True, "~foo<2"),
    ("~foo-", "foo", "-", None, True, True, "~foo"),
    ("!foo-1|3", "foo", "-", "1|3", False, True, "!foo-1|3"),
    ("-1.0", "", "-", "1.0", False, False, "-1.0"),
    ("", "", "-", "", False, False, ""),
    ("~", "", "-", None, True, True, "~"),
    ("foo-", "foo", "-", "", False, False, "foo"),
    ("!~foo", "~foo", "-", "", False, True, "!~foo"),
    ("~!foo", "!foo", "-", None, True, True, "~!foo"),
    ("a@b-1", "a", "@", "b-1", False, False, "a@b-1"),
    (".e-1+<2", ".e", "-", "1+<2", False, False, ".e-1+<2"),
    ("f\u00e9e-1", "f\u00e9e", "-", "1", False, False, "f\u00e9e-1"),
])
def test_parse_and_text_form(text, name, sep, range_, weak, conflict, printed):
    r = Requirement(text)
    assert (r.name, r.sep, r.weak, r.conflict) == (name, sep, weak, conflict)
    assert (None if r.range is None else str(r.range)) == range_
    assert str(r) == printed
    assert str(Requirement(printed)) == printed


@pytest.mark.parametrize("text, piece", [
    ("foo-*", "*"), ("foo-~1", "~1"), ("~foo-1 ", "1 "), ("foo-1|2..1", "2..1"), ("foo<", "<"), ("!foo@==", "=="),
])
def test_malformed_range_faults_and_is_not_cached(text, piece):
    before = parse_cache_size()
    for _ in range(2):
        with pytest.raises(UsageFault, match="^" + re.escape("Invalid version range " + piece) + r"\Z"):
            Requirement(text)
    assert parse_cache_size() == before


def test_cache_shares_parts_and_is_per_thread():
    text = "cache-probe-1.2+<3"
    first = Requirement(text)
    assert not Requirement("cache-probe-other").shares_parts_with(first)
    size = parse_cache_size()
    again = Requirement(text)
    assert parse_cache_size() == size
    assert again.shares_parts_with(first)

    seen = {}

    def other_thread():
        seen["start"] = parse_cache_size()
        Requirement(text)
        seen["after"] = parse_cache_size()

    worker = threading.Thread(target=other_thread)
    worker.start()
    worker.join()
    assert seen == {"start": 0, "after": 1}
    assert parse_cache_size() == size


@pytest.mark.parametrize("a, b, merged", [
    ("foo", "bar", None),
    ("foo", "!foo", None),
    ("!foo", "foo", None),
    ("foo", "~foo", "foo"),
    ("~foo", "foo", "foo"),
    ("~foo", "~foo", "~foo"),
    ("~foo", "!foo-1", "!foo-1"),
    ("foo-1+", "foo<2", "foo-1+<2"),
    ("foo@1+", "foo#<2", "foo@1+<2"),
    ("foo-1", "foo-2", None),
    ("foo-1+", "!foo-2+", "foo-1+<2"),
    ("foo-1+<2", "!foo", None),
    ("!foo-2+", "foo#1+", "foo#1+<2"),
    ("!foo", "foo-1", None),
    ("!foo-1", "!foo-2", "!foo-1|2"),
    ("!foo-1", "!foo", "!foo"),
    ("~foo-1", "~foo-2", "!foo"),
    ("~foo-1+", "~foo<2", "~foo-1+<2"),
    ("~foo-1+", "!foo-2+", "!foo<1|2+"),
    ("foo-1+", "~foo<2", "foo-1+<2"),
    ("~foo<2", "foo-1+", "foo-1+<2"),
    ("foo-1+", "~foo<1", None),
])
def test_merge(a, b, merged):
    assert merged_text(a, b) == merged


def test_merge_takes_the_fields_the_rules_name():
    # conflict first, plain second: the result is the plain one's, not a conflict
    r = Requirement("!foo-2+").merged(Requirement("foo#1+"))
    assert (r.sep, r.conflict, r.weak) == ("#", False, False)
    # both conflicts: the first one's separator, weak only when both are
    r = Requirement("~foo@1+").merged(Requirement("!foo#2+"))
    assert (r.sep, r.conflict, r.weak) == ("@", True, False)


@pytest.mark.parametrize("texts, conflict, requirements, names, conflict_names", [
    ([], None, [], [], []),
    (["foo-1+", "bar", "foo<2"], None, ["foo-1+<2", "bar"], ["foo", "bar"], []),
    (["foo-1", "bar", "foo-2"], ("foo-1", "foo-2"), [], [], []),
    (["!foo", "bar-1", "~baz-2", "foo-1"], ("!foo", "foo-1"), [], [], []),
    (["~foo", "bar", "!baz-1", "foo-1"], None, ["foo-1", "bar", "!baz-1"], ["foo", "bar"], ["baz"]),
    (["~a-1", "!b", "c", "~a-2"], None, ["!a", "!b", "c"], ["c"], ["a", "b"]),
    (["foo-1+", "foo-1+<3", "foo<2", "foo-1.5+"], None, ["foo-1.5+<2"], ["foo"], []),
])
def test_requirement_list(texts, conflict, requirements, names, conflict_names):
    got = requirement_list(texts)
    assert got["conflict"] == conflict
    assert (got["requirements"], got["names"], got["conflict_names"]) == (requirements, names, conflict_names)


def test_requirement_list_keeps_what_it_merged_before_a_conflict():
    got = requirement_list(["foo-1+", "bar", "foo<3", "foo-4", "baz"])
    assert got["conflict"] == ("foo-1+<3", "foo-4")
    assert got["by_name"] == {"foo": "foo-1+<3", "bar": "bar"}


@pytest.mark.parametrize("families", [3, 16, 17, 40])
def test_long_requirement_lists_merge_like_short_ones(families):
    # Lists are searched by scanning while short and through an index past
    # that; merging must not notice the switch.
    names = [f"f{i:02d}" for i in range(families)]
    texts = [f"{n}-1+" for n in names] + [f"{n}<2" for n in reversed(names)]
    got = requirement_list(texts)
    assert got["conflict"] is None
    assert got["requirements"] == [f"{n}-1+<2" for n in names]
    assert got["by_name"] == {n: f"{n}-1+<2" for n in names}

    got = requirement_list(texts + [f"{names[0]}-3"])
    assert got["conflict"] == (f"{names[0]}-1+<2", f"{names[0]}-3")
    assert got["by_name"][names[-1]] == f"{names[-1]}-1+<2"


def load_cases():
    with open(DATA / "ephemeral_ranges.jsonl") as f:
        return [json.loads(line) for line in f]


# Requests on one ephemeral family, with the answers of an independent
# implementation: the merged requirement, the first conflicting pair, or an
# invalid range text.
@pytest.mark.parametrize("case", load_cases(), ids=lambda c: " ".join(c["requests"]))
def test_independent_answers(case):
    if case.get("invalid"):
        with pytest.raises(UsageFault, match="^Invalid version range "):
            requirement_list(case["requests"])
        return
    got = requirement_list(case["requests"])
    if "conflict" in case:
        assert got["conflict"] == tuple(case["conflict"])
    else:
        assert got["conflict"] is None and got["requirements"] == case["merged"]


def test_long_requirement_text():
    name = "n" * 500_000
    range_text = "|".join(f"{k}.0" for k in range(1, 100_000))
    text = f"~{name}-{range_text}"
    assert len(text) > 1_000_000
    r = Requirement(text)
    assert r.name == name and r.weak
    assert str(r) == text
    assert Requirement(text).shares_parts_with(r)
