"""The solve entry point as Python sees it: arguments, outcome table, result classes."""
import gc
import inspect
import itertools
import locale
import re
import weakref

import pytest

import _pyvek_testing as testing
import pyvek
from pyvek import PackageData, ResolvedVariant, SolveResult, solve


def pkg(name, version, requires=(), variants=()):
    return PackageData(name, version, list(requires), [list(v) for v in variants])


SIGNATURE = ('(package_requests, packages=None, /, *, load_family=None, '
             "variant_select_mode='version_priority', filters=None, max_iterations=None)")


def test_signature_and_docstring():
    assert str(inspect.signature(solve)) == SIGNATURE
    assert solve.__doc__.splitlines()[0] == (
        "Resolve `package_requests` against the given package repository.")
    assert solve.__module__ == "pyvek"
    # what callers cannot guess: how the callback is called, and interruption
    doc = " ".join(solve.__doc__.split())
    assert "including one with a * parameter or with several parameters, is called with the name alone" in doc
    assert "SIGINT (Ctrl-C) stops a long search" in doc


@pytest.mark.parametrize("call, error, match", [
    (lambda: solve("foo"), TypeError, "package_requests"),
    (lambda: solve([1]), TypeError, "package_requests"),
    (lambda: solve(["a"], "pkgs"), TypeError, "packages"),
    (lambda: solve(["a"], [object()]), TypeError, "packages"),
    (lambda: solve(["a"], variant_select_mode=None), TypeError, "variant_select_mode"),
    (lambda: solve(["a"], filters="ab"), TypeError, "filters"),
    (lambda: solve(["a"], filters=[("a", "b", "c")]), TypeError, "filters"),
    (lambda: solve(["a"], filters=[("a", 1)]), TypeError, "filters"),
    (lambda: solve(["a"], max_iterations=-1), OverflowError, "max_iterations"),
    (lambda: solve(["a"], max_iterations=2 ** 64), OverflowError, "max_iterations"),
    (lambda: solve(["a"], max_iterations="5"), TypeError, "max_iterations"),
    (lambda: solve(package_requests=["a"]), TypeError, "positional-only"),
    (lambda: solve(["a"], [], None), TypeError, "positional"),
    (lambda: solve(["a"], bogus=1), TypeError, "bogus"),
    (lambda: solve(["a"], **{"bad\ud800": 1}), TypeError, "unexpected keyword argument"),
    (lambda: solve(), TypeError, "missing required argument 'package_requests'"),
])
def test_argument_errors(call, error, match):
    with pytest.raises(error, match=match):
        call()


@pytest.mark.parametrize("mode, quoted", [
    ("fast", '"fast"'),
    ('fa"st\n', '"fa\\"st\\n"'),
    ("\\\t\r\0'", '"\\\\\\t\\r\\0\'"'),
    # other characters that do not print are written as code points ...
    ("\x01\x7f\x85", '"\\u{1}\\u{7f}\\u{85}"'),
    ("a\u00a0b\u2028\u200b\ufeff\ue000", '"a\\u{a0}b\\u{2028}\\u{200b}\\u{feff}\\u{e000}"'),
    # ... and every printable one stands as it is
    ("caf\u00e9 \u65e5\u672c \U0001F600", '"caf\u00e9 \u65e5\u672c \U0001F600"'),
])
def test_bad_mode_message_quotes_the_text(mode, quoted):
    with pytest.raises(ValueError) as info:
        solve([], variant_select_mode=mode)
    assert str(info.value) == ("variant_select_mode must be 'version_priority' or "
                               f"'intersection_priority' (got {quoted})")


def test_reserved_arguments_change_nothing():
    packages = [pkg("foo", "1.0")]
    plain = solve(["foo"], packages)
    reserved = solve(["foo"], packages, filters=[("a", "b")], max_iterations=5)
    assert reserved.resolved == plain.resolved == [("foo", "1.0", None)]


def test_empty_request_list():
    r = solve([])
    assert (r.status, r.resolved_packages, r.num_iterations, r.failure_description) == ("solved", [], 1, None)


@pytest.mark.parametrize("requests, packages, status, description, iterations", [
    (["foo"], [], "failed", "package family not found: foo", 0),
    (["foo-3"], [pkg("foo", "1.0")], "failed", "package could not be found: foo-3", 0),
    (["foo@3"], [pkg("foo", "1.0")], "failed", "package could not be found: foo-3", 0),
    (["foo"], [pkg("foo", "1.0"), pkg("foo", "1.0")], "error", "duplicate package: foo-1.0", 0),
    # The first duplicate in list order, whatever the order of the families.
    (["foo"], [pkg("bar", "1"), pkg("foo", "1"), pkg("bar", "2"), pkg("foo", "2"), pkg("foo", "1"),
               pkg("bar", "1")], "error", "duplicate package: foo-1", 0),
    (["foo"], [pkg("bar", "1"), pkg("foo", "1"), pkg("foo", "2"), pkg("bar", "1"), pkg("foo", "1")],
     "error", "duplicate package: bar-1", 0),
    (["foo"], [pkg("foo", str(i)) for i in range(100)] + [pkg("bar", "1"), pkg("foo", "30")],
     "error", "duplicate package: foo-30", 0),
    # Families in runs: each run is screened as it is filed, a long one too.
    (["foo"], [pkg("foo", "1"), pkg("foo", "2"), pkg("foo", "1"), pkg("bar", "1"), pkg("bar", "1")],
     "error", "duplicate package: foo-1", 0),
    (["foo"], [pkg("bar", "1"), pkg("bar", "1"), pkg("foo", "1"), pkg("foo", "1")],
     "error", "duplicate package: bar-1", 0),
    (["foo"], [pkg("bar", "1")] + [pkg("foo", str(i)) for i in range(1000)] + [pkg("foo", "999")],
     "error", "duplicate package: foo-999", 0),
    (["foo-1", "foo-2"], [pkg("foo", "1"), pkg("foo", "2")], "failed",
     "the following package conflicts occurred:\nfoo-1 <--!--> foo-2", 0),
    (["foo-*"], [pkg("foo", "1")], "error", "solver panicked (an invalid request string?)", 0),
    (["foo"], [pkg("foo", "")], "error", "solver panicked (an invalid request string?)", 0),
])
def test_outcome_table(requests, packages, status, description, iterations):
    r = solve(requests, packages)
    assert (r.status, r.failure_description, r.num_iterations) == (status, description, iterations)
    assert r.resolved_packages == [] and r.resolved == [] and r.resolved_ephemerals == []
    assert r.solve_time_ms >= 0


@pytest.mark.parametrize("requests, packages, data", [
    (["foo"], [], ("family_not_found", ["foo"], ["foo"])),
    (["foo@3"], [pkg("foo", "1.0")], ("version_not_found", ["foo"], ["foo-3"])),
    (["foo-1", "foo-2"], [pkg("foo", "1"), pkg("foo", "2")], ("conflict", ["foo"], ["foo-1", "foo-2"])),
    (["foo"], [pkg("foo", "1.0"), pkg("foo", "1.0")], (None, [], [])),
    (["foo"], [pkg("foo", "1.0")], (None, [], [])),
])
def test_failure_data_beside_the_description(requests, packages, data):
    r = solve(requests, packages)
    assert (r.failure_kind, r.failure_families, r.failure_requirements) == data


def test_a_long_run_of_distinct_versions_has_no_duplicate():
    r = solve(["foo"], [pkg("foo", f"{i}.{j}") for i in range(40) for j in range(50)])
    assert (r.status, r.resolved) == ("solved", [("foo", "39.49", None)])


def test_versions_compared_as_exact_texts_when_filing():
    r = solve(["foo-1.0"], [pkg("foo", "1.0"), pkg("foo", "1.00")])
    assert r.status == "solved"


def test_packages_are_copied_at_the_call():
    packages = [pkg("foo", "1.0", ["bar"]), pkg("bar", "1")]
    loads = []

    def load_family(name):
        loads.append(name)
        packages[0].requires = ["missing"]  # too late to matter for this solve
        return [pkg("extra", "1")] if name == "extra" else []

    r = solve(["foo", "extra"], packages, load_family=load_family)
    assert r.status == "solved", r.failure_description
    assert sorted(n for n, _, _ in r.resolved) == ["bar", "extra", "foo"]


def test_solves_over_the_same_objects_see_every_edit_and_every_error():
    # A solve keeps what it parsed on the records of objects that outlive it;
    # an edited object must not answer from its old record, and a text that
    # failed must fail again.
    foo, broken = pkg("foo", "1.0", ["bar-1"], [["baz-1"], ["baz-2"]]), pkg("qux", "1", ["bar-[bad"])
    packages = [foo, broken, pkg("bar", "1"), pkg("bar", "2"), pkg("baz", "1"), pkg("baz", "2")]

    def resolved(requests):
        r = solve(requests, packages)
        assert r.status == "solved", r.failure_description
        return sorted(r.resolved)

    assert resolved(["foo"]) == [("bar", "1", None), ("baz", "2", None), ("foo", "1.0", 1)]
    foo.requires = ["bar-2"]
    assert resolved(["foo"]) == [("bar", "2", None), ("baz", "2", None), ("foo", "1.0", 1)]
    foo.variants = [["baz-1"]]
    foo.version = "3"
    assert resolved(["foo-3"]) == [("bar", "2", None), ("baz", "1", None), ("foo", "3", 0)]
    failures = [solve(["qux"], packages) for _ in range(2)]
    assert [r.status for r in failures] == ["error", "error"]
    assert failures[0].failure_description == failures[1].failure_description


def test_packages_dropped_or_edited_during_a_solve_change_nothing_in_it():
    # A solve reads its packages once, up front; the loader's Python code may
    # drop the only references to them, or edit them, while the search runs.
    # (baz is supplied, and first needed after the loader ran.)
    packages = [pkg("foo", "1", ["bar"]), pkg("foo", "2", ["bar-1"]), pkg("baz", "1"), pkg("baz", "2", ["!foo"])]

    def load_family(name):
        for p in packages:
            p.requires, p.version = ["!bar"], "9"
        packages.clear()
        gc.collect()
        return [pkg("bar", "1", ["baz"]), pkg("bar", "2")] if name == "bar" else []

    r = solve(["foo"], packages, load_family=load_family)
    assert r.status == "solved", r.failure_description
    assert sorted(r.resolved) == [("bar", "1", None), ("baz", "1", None), ("foo", "2", None)]

    class FreshObjects:
        """A sequence whose items exist only in the solve's own list of them."""

        def __len__(self):
            return 2

        def __getitem__(self, i):
            return [pkg("foo", "1", ["qux"]), pkg("qux", "1")][i]

    r = solve(["foo"], FreshObjects())
    assert (r.status, sorted(r.resolved)) == ("solved", [("foo", "1", None), ("qux", "1", None)])


def test_families_whose_names_hash_alike_stay_apart():
    # The packages passed up front are grouped by a hash of the family name.
    seen = {}
    for i in itertools.count():
        a = seen.setdefault(testing.family_hash(f"f{i}"), f"f{i}")
        if a != f"f{i}":
            b = f"f{i}"
            break
    packages = [pkg(a, "1"), pkg(b, "1", [f"{a}-1"]), pkg(a, "2"), pkg(b, "0")]
    r = solve([b], packages)
    assert (r.status, sorted(r.resolved)) == ("solved", sorted([(a, "1", None), (b, "1", None)]))
    assert solve([a], packages[1::3]).failure_description == f"package family not found: {a}"
    for extra in (packages[2], packages[3]):
        duplicate = pkg(extra.name, "1")
        assert solve([a], packages + [duplicate]).failure_description == f"duplicate package: {extra.name}-1"


def test_reused_objects_answer_as_fresh_ones_whatever_their_arrangement():
    # What a solve keeps for a family is tied to its records and their order:
    # equal versions ("1.0", "-1.0") are preferred by the order given.
    foo_a, foo_b = pkg("foo", "1.0", ["bar-1"]), pkg("foo", "-1.0", ["bar-2"], [["baz"], []])
    foo_2 = pkg("foo", "2", ["bar-2"])
    others = [pkg("bar", "1"), pkg("bar", "2"), pkg("baz", "1", ["!foo-1"])]
    arrangements = [[foo_a, foo_2], [foo_a], [foo_a, foo_b], [foo_b, foo_a], [foo_b], [foo_b, foo_a, foo_2]]

    def fresh(packages):
        return [PackageData(p.name, p.version, p.requires, p.variants) for p in packages]

    def outcome(packages, loader):
        if loader:
            r = solve(["foo"], load_family=lambda name: [p for p in packages if p.name == name])
        else:
            r = solve(["foo"], packages)
        return r.status, r.resolved, r.failure_description

    for loader in (False, True):
        for family in arrangements * 2:
            packages = family + others
            assert outcome(packages, loader) == outcome(fresh(packages), loader), (loader, family)


def test_conflict_and_ephemeral_requests_resolve_no_package():
    r = solve(["!foo", ".bar-1", "baz"], [pkg("foo", "1"), pkg("baz", "1")])
    assert r.status == "solved"
    assert r.resolved == [("baz", "1", None)]
    assert r.resolved_ephemerals == [".bar-1"]


def app_universe():
    return [pkg("app", "1.0", ["lib-1+"], [["py-3"], ["py-2"]]), pkg("lib", "1.5"), pkg("py", "3.1"),
            pkg("py", "2.7")]


def solve_app(how):
    """Packages that the caller keeps (their parses are kept on them, and the
    result holds the variants), or that a loader makes afresh for the solve
    alone (the result holds printed copies)."""
    if how == "kept":
        packages = app_universe()
        r = solve(["app", "py-3"], packages)
        del packages  # the result outlives the records it was solved over
        gc.collect()
        return r
    return solve(["app", "py-3"], load_family=lambda name: [p for p in app_universe() if p.name == name])


@pytest.mark.parametrize("how", ["kept", "loaded afresh"])
def test_resolved_variant_fields(how):
    r = solve_app(how)
    assert r.status == "solved"
    assert r.failure_description is None
    by_name = {v.name: v for v in r.resolved_packages}
    app = by_name["app"]
    assert (app.version, app.variant_index, app.requires, app.uri) == (
        "1.0", 0, ["lib-1+", "py-3"], "app/1.0/package.py[0]")
    assert repr(app) == "ResolvedVariant(app-1.0[0])"
    lib = by_name["lib"]
    assert (lib.variant_index, lib.uri, repr(lib)) == (None, "lib/1.5/package.py", "ResolvedVariant(lib-1.5[])")
    assert r.resolved == [(v.name, v.version, v.variant_index) for v in r.resolved_packages]
    assert [type(t) for t in r.resolved] == [tuple] * len(r.resolved)


@pytest.mark.parametrize("how", ["kept", "loaded afresh"])
def test_resolved_variants_outlive_their_result(how):
    r = solve_app(how)
    expected = [(v.name, v.version, v.variant_index, v.requires, v.uri, repr(v)) for v in r.resolved_packages]
    variants = r.resolved_packages
    del r
    gc.collect()
    assert [(v.name, v.version, v.variant_index, v.requires, v.uri, repr(v)) for v in variants] == expected
    last = variants[-1]
    del variants
    assert (last.name, last.uri) == (expected[-1][0], expected[-1][4])


def test_attribute_reads_build_fresh_values():
    r = solve(["foo"], [pkg("foo", "1")])
    first, second = r.resolved_packages, r.resolved_packages
    assert first is not second and first[0] is not second[0]
    assert (first[0].name, first[0].version) == (second[0].name, second[0].version)
    r.resolved_ephemerals.append("x")
    assert r.resolved_ephemerals == []


def test_result_repr():
    r = solve(["foo"], [pkg("foo", "1")])
    assert re.fullmatch(r"SolveResult\(status='solved', resolved_packages=1 packages, solve_time_ms=\d+\.\d\d\)",
                        repr(r))


@pytest.fixture
def comma_decimal_locale():
    saved = locale.setlocale(locale.LC_ALL)
    for name in ("de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8"):
        try:
            locale.setlocale(locale.LC_ALL, name)
            break
        except locale.Error:
            pass
    else:
        pytest.skip("no locale with a decimal comma installed")
    yield
    locale.setlocale(locale.LC_ALL, saved)


def test_result_repr_ignores_the_locale(comma_decimal_locale):
    assert re.search(r"solve_time_ms=\d+\.\d\d\)$", repr(solve([])))


@pytest.mark.parametrize("cls, full_name", [(ResolvedVariant, "pyvek.ResolvedVariant"),
                                            (SolveResult, "SolveResult")])
def test_result_class_shape(cls, full_name):
    name = cls.__name__
    assert str(cls) == f"<class '{full_name}'>"
    with pytest.raises(TypeError, match=f"^No constructor defined for {name}$"):
        cls()
    with pytest.raises(TypeError):
        type("Sub", (cls,), {})


def test_result_objects_are_read_only_records():
    r = solve(["foo"], [pkg("foo", "1")])
    v = r.resolved_packages[0]
    assert SolveResult.__module__ == "builtins" and ResolvedVariant.__module__ == "pyvek"
    for obj, attr in [(r, "status"), (r, "num_iterations"), (v, "name"), (v, "uri")]:
        with pytest.raises(AttributeError):
            setattr(obj, attr, None)
    for obj in (r, v):
        with pytest.raises(AttributeError):
            obj.other = 1
        with pytest.raises(TypeError):
            weakref.ref(obj)
    assert SolveResult.__doc__.startswith("Result of a package resolve operation.")
    assert ResolvedVariant.__doc__.startswith("One resolved variant, as Python sees it.")
    assert SolveResult.failure_description.__doc__ == "Human-readable failure or error description, if any."
    assert [n for n in vars(SolveResult) if not n.startswith("_")] == [
        "status", "resolved_packages", "resolved", "failure_description", "solve_time_ms",
        "num_iterations", "resolved_ephemerals", "failure_kind", "failure_families", "failure_requirements"]
    assert [n for n in vars(ResolvedVariant) if not n.startswith("_")] == [
        "name", "version", "variant_index", "requires", "uri"]


def test_module_registers_every_name_in_order():
    public = [name for name in vars(pyvek) if not name.startswith("_")]
    assert public[0] == "solve"
    assert public[-3:] == ["PackageData", "ResolvedVariant", "SolveResult"]
