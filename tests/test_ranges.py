"""Version ranges: normal form, set algebra, containment and the printed form."""
import itertools
import random

import pytest

import _pyvek_testing as hooks
from _pyvek_testing import InternalFault, Range, compare_versions

U = ("unbounded", None)


def inc(v):
    return ("inclusive", v)


def exc(v):
    return ("exclusive", v)


def opt_str(r):
    return None if r is None else str(r)


@pytest.mark.parametrize("intervals, printed", [
    ([(U, U)], ""),
    ([(inc("1"), U)], "1+"),
    ([(exc("1"), U)], ">1"),
    ([(U, exc("2"))], "<2"),
    ([(U, inc("2"))], "<=2"),
    ([(inc("1"), inc("1"))], "==1"),
    ([(inc("1.2"), inc("1.2"))], "==1.2"),
    ([(exc("1"), inc("2"))], ">1<=2"),
    ([(exc("1"), exc("2"))], ">1<2"),
    ([(inc("1"), inc("2"))], "1..2"),
    ([(inc("1.2"), exc("1.2_"))], "1.2"),
    ([(inc("1.2a"), exc("1.2a_"))], "1.2a"),
    ([(inc("1.2"), exc("1-2_"))], "1.2+<1-2_"),  # not bump of 1.2: the separator differs
    ([(inc("1"), exc("2"))], "1+<2"),
    ([(inc("3"), inc("4")), (inc("1"), exc("2"))], "1+<2|3..4"),
])
def test_printed_form(intervals, printed):
    r = Range.from_intervals(intervals)
    assert str(r) == printed
    assert Range(printed) == r


@pytest.mark.parametrize("intervals, merged", [
    ([(inc("1"), exc("2")), (inc("2"), exc("3"))], "1+<3"),
    ([(inc("1"), inc("2")), (exc("2"), exc("3"))], "1+<3"),
    ([(inc("1"), exc("2")), (exc("2"), exc("3"))], "1+<2|>2<3"),
    ([(inc("2"), inc("5")), (inc("1"), inc("3")), (inc("4"), inc("6"))], "1..6"),
    ([(inc("1"), exc("1_")), (inc("1.5"), exc("1.5_"))], "1"),
    ([(inc("5"), U), (U, exc("0")), (inc("1"), inc("1"))], "<0|==1|5+"),
    ([(inc("1"), inc("1")), (inc("1"), inc("1"))], "==1"),
    ([(U, exc("1")), (exc("1"), U)], "<1|>1"),
])
def test_intervals_given_in_any_order_are_united(intervals, merged):
    assert str(Range.from_intervals(intervals)) == merged
    assert str(Range.from_intervals(list(reversed(intervals)))) == merged


def test_interval_list_constructor_edges():
    assert Range.from_intervals([]) is None
    for empty in [(inc("2"), inc("1")), (exc("1"), inc("1")), (inc("1"), exc("1"))]:
        with pytest.raises(InternalFault):
            Range.from_intervals([empty])


@pytest.mark.parametrize("op, a, b, result", [
    ("inverse", "", None, None),
    ("inverse", "<=2", None, ">2"),
    ("inverse", ">2", None, "<=2"),
    ("inverse", "1..2", None, "<1|>2"),
    ("inverse", "1", None, "<1|1_+"),
    ("inverse", "1+<2", None, "<1|2+"),
    ("inverse", "<1|==2|3+", None, "1+<2|>2<3"),
    ("intersection", "<1", "2+", None),
    ("intersection", "1+", "<2", "1+<2"),
    ("intersection", "1..2", ">2", None),
    ("intersection", "1..2", "2+", "==2"),
    ("intersection", "<1|2..4|6+", "0+<3|5..7", "0+<1|2+<3|6..7"),
    ("union", "1+<2", "2+<3", "1+<3"),
    ("union", "1+<2", ">2<3", "1+<2|>2<3"),
    ("union", "1", "1.5", "1"),
    ("union", "<1", ">1", "<1|>1"),
    ("union", "<=1", ">1", ""),
    ("union", "1|3", "2", "1|2|3"),
    ("union", "1..2|4..5", "2..4", "1..5"),
    ("difference", "1+", "2+", "1+<2"),
    ("difference", "1+<3", "==2", "1+<2|>2<3"),
    ("difference", "1..2", "", None),
    ("difference", "", "", None),
    ("difference", "1..2", "0+", None),
    ("difference", "", "1", "<1|1_+"),
])
def test_set_operations(op, a, b, result):
    ra = Range(a)
    got = getattr(ra, op)() if b is None else getattr(ra, op)(Range(b))
    assert opt_str(got) == result


@pytest.mark.parametrize("a, b, superset, intersects", [
    ("1+", "1.5..2", True, True),
    ("1+", "<2", False, True),
    ("", "1..2", True, True),
    ("1..2", "", False, True),
    ("<1", "2+", False, False),
    ("<1|2+", "==1", False, False),
    ("1+<2|>2<3", "1.5..2.5", False, True),
    ("1+<2|>2<3", "1.5..1.9", True, True),
    ("1..2", "1..2", True, True),
    ("1+<2", ">1<=2", False, True),
    ("1+<2", "2+", False, False),
    ("1..2", "2+", False, True),
])
def test_superset_and_intersects(a, b, superset, intersects):
    assert Range(a).issuperset(Range(b)) is superset
    assert Range(a).intersects(Range(b)) is intersects
    assert Range(b).intersects(Range(a)) is intersects


def test_any():
    assert Range.any().is_any() and Range("").is_any() and Range("<1|1+").is_any()
    assert not Range("1+").is_any()
    assert Range.any().inverse() is None


@pytest.mark.parametrize("text, inside, outside", [
    ("1.2", ["1.2", "1.2.0", "1.2.5"], ["1.2a", "1.2_", "1.3", "1-2"]),
    ("<1|==2|3..4|>5", ["0", "2", "3", "3.5", "4", "5.0", "99"], ["1", "1.5", "2.0", "4.0", "5"]),
])
def test_contains(text, inside, outside):
    r = Range(text)
    assert [v for v in inside if not r.contains(v)] == []
    assert [v for v in outside if r.contains(v)] == []


def test_copies_share_their_intervals():
    one = Range("1+<2")
    multi = Range("1|3")
    assert one.same_object(one.intersection(Range("")))  # the result is the first operand's interval
    assert not one.same_object(Range("1+<2")) and one == Range("1+<2")
    assert multi.same_object(multi) and not multi.same_object(Range("1|3"))


# --- laws over generated ranges ---------------------------------------------

POOL = ["0", "1", "1.0", "1.2", "1.2.0", "1.2.5", "1-2", "1.2_", "1.2a", "1.3", "2", "2.0", "alpha", "Z", "_"]
PROBES = POOL + ["0.5", "1_", "1.1", "1.2.0.1", "1.2b", "1.5", "2_", "3", "beta", "00", "1/2"]
BOUNDED = ["{a}", "=={a}", "{a}..{b}", "{a}+<{b}", ">{a}<={b}", ">{a}<{b}"]
UNBOUNDED = [">{a}", "{a}+", "<{a}", "<={a}", ""]


def random_range(rng):
    pieces = []
    for _ in range(rng.choice([1, 1, 2, 3, 4])):
        a, b = rng.sample(POOL, 2)
        if compare_versions(a, b) > 0:
            a, b = b, a
        pieces.append(rng.choice(BOUNDED if rng.random() < 0.85 else UNBOUNDED).format(a=a, b=b))
    return Range("|".join(pieces))


def members(r):
    return {v for v in PROBES if r is not None and r.contains(v)}


def in_normal_form(r):
    """Each interval holds a version by bound order and consecutive ones do not touch."""
    def before(upper, lower):  # no version shared or adjacent between the two ends
        order = compare_versions(upper[1], lower[1])
        return order < 0 or (order == 0 and upper[0] == lower[0] == "exclusive")

    ivs = r.intervals()
    for lower, upper in ivs:
        if lower != U and upper != U:
            order = compare_versions(lower[1], upper[1])
            assert order < 0 or (order == 0 and lower[0] == upper[0] == "inclusive"), str(r)
    for (_, upper), (lower, _) in zip(ivs, ivs[1:]):
        assert upper != U and lower != U and before(upper, lower), str(r)
    return True


@pytest.fixture(scope="module")
def ranges():
    rng = random.Random("range-laws")
    return [random_range(rng) for _ in range(80)] + [Range.any()]


def test_unary_laws(ranges):
    for r in ranges:
        assert in_normal_form(r)
        assert Range(str(r)) == r
        inv = r.inverse()
        assert (inv is None) == r.is_any()
        if inv is not None:
            assert in_normal_form(inv)
            assert members(inv) == set(PROBES) - members(r)
            assert inv.inverse() == r
            assert not inv.intersects(r)
            assert inv.union(r).is_any()


def test_binary_laws(ranges):
    for a, b in itertools.product(ranges, repeat=2):
        union, inter, diff = a.union(b), a.intersection(b), a.difference(b)
        for result in (union, inter, diff):
            assert result is None or in_normal_form(result)
        assert members(union) == members(a) | members(b)
        assert members(inter) == members(a) & members(b)
        assert members(diff) == members(a) - members(b)
        assert union == b.union(a) and inter == b.intersection(a)
        assert a.intersects(b) == (inter is not None)
        assert a.issuperset(b) == (b.difference(a) is None)
        assert a.issuperset(b) == (inter == b)
        # De Morgan, reading an absent result as the empty set
        assert complement(union) == meet(complement(a), complement(b))
        assert complement(inter) == join(complement(a), complement(b))


def complement(r):
    return Range.any() if r is None else r.inverse()


def meet(a, b):
    return None if a is None or b is None else a.intersection(b)


def join(a, b):
    return a if b is None else b if a is None else a.union(b)


# --- the hot operations allocate nothing -------------------------------------

needs_counting = pytest.mark.skipif(not hooks.allocation_counting(), reason="allocations are not counted here")


@needs_counting
@pytest.mark.parametrize("loop, args", [
    ("bench_version_compare", ("1.2.3-beta_4", "1.2.3-beta_5")),
    ("bench_range_contains", ("1+<2", "1.5")),
    ("bench_range_contains", ("<1|==2|3..4|5.1|>7", "5.1.2")),
    ("bench_range_intersection", ("1+", "<2")),
    ("bench_range_intersection", ("1+<3", "2..4")),
    ("bench_range_union", ("1+<3", "2..4")),
    ("bench_requirement_merge", ("foo-1+", "foo<2")),
    ("bench_requirement_merge", ("foo-1+", "!foo-2+")),
    ("bench_requirement_merge", ("!foo-2+", "foo-1+")),
    ("bench_requirement_parse_warm", ("foo-1.2+<2",)),
])
def test_hot_operations_do_not_allocate(loop, args):
    _, allocations_per_op = getattr(hooks, loop)(*args, 1000)
    assert allocations_per_op == 0


@needs_counting
def test_allocations_are_counted():
    # The counter sees what the core allocates (a cold parse builds versions).
    _, allocations_per_op = hooks.bench_requirement_parse_cold("counted_", 10)
    assert allocations_per_op > 0
