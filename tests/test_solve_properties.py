"""Properties of `solve` on random small universes, checked by an independent model.

The checker below knows only the plain requirement forms that the generator
produces (bare, `+`, `<`, `+<`, `==`, `..`, with `!` and `~` prefixes) over
dotted numeric versions; it shares no code with the resolver.
"""
import itertools

import pytest

hypothesis = pytest.importorskip("hypothesis")
from hypothesis import given, settings, strategies as st  # noqa: E402

from pyvek import PackageData, solve  # noqa: E402

VERSIONS = ["1", "1.1", "2", "2.5", "3"]


def vkey(text):
    return [int(t) for t in text.split(".")]


def contains(form, lo, hi, version):
    v = vkey(version)
    if form == "any":
        return True
    a = vkey(lo)
    if form == "bare":
        return v[:len(a)] == a
    if form == "plus":
        return v >= a
    if form == "lt":
        return v < a
    if form == "eq":
        return v == a
    b = vkey(hi)
    if form == "plus_lt":
        return a <= v < b
    if form == "dots":
        return a <= v <= b
    raise AssertionError(form)


def range_text(form, lo, hi):
    return {"any": "", "bare": lo, "plus": f"{lo}+", "lt": f"<{lo}", "eq": f"=={lo}",
            "plus_lt": f"{lo}+<{hi}", "dots": f"{lo}..{hi}"}[form]


class Req:
    def __repr__(self):
        return self.text()

    def __init__(self, prefix, name, form, lo, hi):
        self.prefix, self.name, self.form, self.lo, self.hi = prefix, name, form, lo, hi

    def text(self):
        rng = range_text(self.form, self.lo, self.hi)
        if not rng:
            return self.prefix + self.name
        sep = "" if rng[0] in "<=" else "-"
        return f"{self.prefix}{self.name}{sep}{rng}"

    def admits(self, version):
        return contains(self.form, self.lo, self.hi, version)

    def holds(self, chosen):
        """Whether the requirement holds for `chosen` (family -> version)."""
        version = chosen.get(self.name)
        if self.prefix == "":
            return version is not None and self.admits(version)
        if version is None:
            return True
        if self.prefix == "!":
            return not self.admits(version)
        return self.admits(version)  # "~": admits only within the range


@st.composite
def requirements(draw, families):
    name = draw(st.sampled_from(families))
    prefix = draw(st.sampled_from(["", "", "", "!", "~"]))
    form = draw(st.sampled_from(["any", "bare", "plus", "lt", "eq", "plus_lt", "dots"]))
    lo, hi = sorted(draw(st.lists(st.sampled_from(VERSIONS), min_size=2, max_size=2, unique=True)), key=vkey)
    if form == "lt":
        lo = hi
    return Req(prefix, name, form, lo, hi)


@st.composite
def universes(draw, max_families=5):
    n = draw(st.integers(2, max_families))
    families = [f"f{i}" for i in range(n)]
    universe = {}
    for name in families:
        versions = draw(st.lists(st.sampled_from(VERSIONS), min_size=1, max_size=3, unique=True))
        entries = []
        for version in versions:
            base = draw(st.lists(requirements(families), max_size=2))
            variants = draw(st.lists(st.lists(requirements(families), max_size=2), max_size=2))
            entries.append((version, base, variants))
        universe[name] = entries
    requests = draw(st.lists(requirements(families), min_size=1, max_size=3))
    mode = draw(st.sampled_from(["version_priority", "intersection_priority"]))
    return universe, requests, mode


def packages_of(universe):
    return [PackageData(name, version, [r.text() for r in base], [[r.text() for r in v] for v in variants])
            for name, entries in universe.items() for version, base, variants in entries]


def variant_requirements(universe, name, version, index):
    """The requirements of one variant: its package's base list and its own."""
    for v, base, variants in universe[name]:
        if v == version:
            # A package with variants is resolved as one of them, one without as itself.
            assert (index is None) == (not variants) and (index is None or 0 <= index < len(variants)), \
                ("no such variant", name, version, index)
            return base + (variants[index] if index is not None else [])
    raise AssertionError(("no such version", name, version))


def is_valid(universe, requests, chosen_variants):
    chosen = {name: version for name, (version, _) in chosen_variants.items()}
    demands = list(requests)
    for name, (version, index) in chosen_variants.items():
        demands += variant_requirements(universe, name, version, index)
    return all(r.holds(chosen) for r in demands)


def check_solution(universe, requests, result):
    resolved = [(v.name, v.version, v.variant_index) for v in result.resolved_packages]
    assert result.resolved == resolved
    names = [name for name, _, _ in resolved]
    assert len(names) == len(set(names)), "one variant per family"
    chosen_variants = {name: (version, index) for name, version, index in resolved}
    assert is_valid(universe, requests, chosen_variants), result.resolved
    position = {name: i for i, name in enumerate(names)}
    for name, (version, index) in chosen_variants.items():
        for r in variant_requirements(universe, name, version, index):
            if r.prefix == "" and r.name != name:
                assert position[r.name] < position[name], ("dependency order", names)


def choices(universe, name):
    yield None
    for version, _, variants in universe[name]:
        if variants:
            for index in range(len(variants)):
                yield (version, index)
        else:
            yield (version, None)


def some_valid_selection(universe, requests):
    names = list(universe)
    for combo in itertools.product(*(list(choices(universe, n)) for n in names)):
        chosen = {n: c for n, c in zip(names, combo) if c is not None}
        if is_valid(universe, requests, chosen):
            return chosen
    return None


@settings(max_examples=300, deadline=None)
@given(universes())
def test_every_solved_result_is_a_solution(case):
    universe, requests, mode = case
    result = solve([r.text() for r in requests], packages_of(universe), variant_select_mode=mode)
    assert result.status in ("solved", "failed"), result.failure_description
    if result.status == "solved":
        check_solution(universe, requests, result)


@settings(max_examples=150, deadline=None)
@given(universes(max_families=4))
def test_failure_means_no_selection_exists(case):
    universe, requests, mode = case
    result = solve([r.text() for r in requests], packages_of(universe), variant_select_mode=mode)
    if result.status == "failed" and not result.failure_description.startswith("a cyclic dependency"):
        assert some_valid_selection(universe, requests) is None, result.failure_description


@settings(max_examples=150, deadline=None)
@given(universes(), st.data())
def test_objects_solved_before_answer_as_fresh_ones(case, data):
    # Solves keep what they parse on the objects; given again in any order or
    # subset, the same objects must answer as fresh copies of them do.
    universe, requests, mode = case
    texts = [r.text() for r in requests]
    kept = packages_of(universe)

    def outcome(packages):
        r = solve(texts, packages, variant_select_mode=mode)
        return r.status, r.resolved, r.failure_description, r.num_iterations

    for _ in range(4):
        order = data.draw(st.permutations(range(len(kept))))
        chosen = [kept[i] for i in order[:data.draw(st.integers(1, len(kept)))]]
        fresh = [PackageData(p.name, p.version, p.requires, p.variants) for p in chosen]
        assert outcome(chosen) == outcome(fresh)
