"""Fuzz target for `solve`: small universes and requests built from the input.

Most texts are drawn from a small vocabulary of names, versions and range forms,
so that the search really runs (conflicts, variants, backtracking); any text
field may instead hold garbage taken straight from the input (control
characters, NUL, non-ASCII, stray delimiters). Each universe is solved through
the package list and through a loader (name-only and range-asking), in both
selection modes, and checked for:

- no exception escapes and the interpreter survives;
- the status is one of "solved", "failed", "error", with a description exactly
  when it is not "solved";
- a solved result names each family once, only packages of the universe (by
  the text form of their version, which normalises texts such as 1- to 1),
  with a variant index that the package has;
- the same call twice gives the same result, and the loader gives the result
  of the package list.

Run: python fuzz/fuzz_solve.py [libFuzzer flags] [CORPUS_DIR...]
"""
import sys

import atheris

import _pyvek_testing
from pyvek import PackageData, solve

NAMES = ["a", "b", "c", "d", ".e", "a_b", ""]
VERSIONS = ["1", "1.0", "1.1", "2", "2.0.1", "3-beta", "10", "1.a", "0"]
FORMS = ["", "-{v}", "-{v}+", "<{v}", "=={v}", "-{v}+<{w}", "-{v}..{w}", "-{v}|{w}", "@{v}", "#{v}",
         "-<{v}|{w}+", "-{v}+<{v}"]
PREFIXES = ["", "", "", "!", "~"]
MODES = ["version_priority", "intersection_priority"]


class Drawer:
    """Texts drawn from the input: vocabulary most of the time, garbage otherwise."""

    def __init__(self, data):
        self.fdp = atheris.FuzzedDataProvider(data)

    def pick(self, items):
        return items[self.fdp.ConsumeIntInRange(0, len(items) - 1)]

    def count(self, most):
        return self.fdp.ConsumeIntInRange(0, most)

    def garbage(self):
        return self.fdp.ConsumeUnicodeNoSurrogates(self.fdp.ConsumeIntInRange(0, 12))

    def maybe_garbage(self, text):
        return self.garbage() if self.fdp.ConsumeProbability() < 0.06 else text

    def name(self):
        return self.maybe_garbage(self.pick(NAMES))

    def version(self):
        return self.maybe_garbage(self.pick(VERSIONS))

    def requirement(self, names=NAMES):
        form = self.pick(FORMS).format(v=self.pick(VERSIONS), w=self.pick(VERSIONS))
        return self.maybe_garbage(self.pick(PREFIXES) + self.pick(names) + form)

    def requirements(self, most):
        return [self.requirement() for _ in range(self.count(most))]


def universe(d):
    packages = []
    for _ in range(d.count(12)):
        variants = [d.requirements(2) for _ in range(d.count(3))]
        packages.append(PackageData(d.name(), d.version(), d.requirements(3), variants))
    return packages


def as_tuple(result):
    resolved = [(v.name, v.version, v.variant_index, tuple(v.requires), v.uri) for v in result.resolved_packages]
    return (result.status, result.failure_description, resolved, list(result.resolved),
            list(result.resolved_ephemerals), result.num_iterations)


def version_text(text):
    try:
        return _pyvek_testing.version_parts(text)[2]
    except ValueError:
        return None


def check(result, packages):
    status, description, resolved, _, _, _ = outcome = as_tuple(result)
    assert status in ("solved", "failed", "error"), status
    assert (description is None) == (status == "solved"), outcome
    if status != "solved":
        assert resolved == [], outcome
        return outcome
    names = [r[0] for r in resolved]
    assert len(names) == len(set(names)), outcome
    by_key = {}
    for p in packages:
        by_key.setdefault((p.name, version_text(p.version)), []).append(p)
    for name, version, index, _, _ in resolved:
        candidates = by_key.get((name, version))
        assert candidates, (name, version, outcome)
        assert any(index is None if not p.variants else index is not None and 0 <= index < len(p.variants)
                   for p in candidates), outcome
    return outcome


def test_one_input(data):
    d = Drawer(data)
    packages = universe(d)
    requests = d.requirements(4)
    mode = d.pick(MODES)

    def family(name):
        return [p for p in packages if p.name == name]

    def family_in_range(name, version_range=None):
        return family(name)

    listed = check(solve(requests, packages, variant_select_mode=mode), packages)
    assert as_tuple(solve(requests, packages, variant_select_mode=mode)) == listed
    if listed[1] and listed[1].startswith("duplicate package"):
        return  # the loader refuses duplicates differently
    for loader in (family, family_in_range):
        loaded = check(solve(requests, load_family=loader, variant_select_mode=mode), packages)
        assert loaded == listed, (requests, loaded, listed)


if __name__ == "__main__":
    atheris.Setup(sys.argv, test_one_input)
    atheris.Fuzz()
