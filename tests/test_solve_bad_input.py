"""Bad or extreme input comes back as a status, never as an exception."""

import pytest

from pyvek import PackageData, solve

PANIC = "solver panicked (an invalid request string?)"


def pkg(name, version, requires=()):
    return PackageData(name, version, list(requires), [])


@pytest.mark.parametrize(
    "requests, packages, status, description",
    [
        ([""], [pkg("a", "1")], "failed", "package family not found: "),
        ([""], [pkg("", "1")], "solved", None),
        (["fo\0o"], [pkg("fo\0o", "1")], "solved", None),
        (["foo-1\0"], [pkg("foo", "1")], "error", PANIC),
        (["foo-1..", "bar"], [pkg("foo", "1")], "error", PANIC),
        # a version text without any token character, once its family is needed
        (["foo"], [pkg("foo", "...")], "error", PANIC),
        (["bar"], [pkg("foo", "..."), pkg("bar", "1")], "solved", None),
        (["a" * 1_000_000], [pkg("a" * 1_000_000, "1")], "solved", None),
        (["a"], [pkg("a", "1." * 100_000 + "1")], "solved", None),
        (["a-" + "|".join(str(i) for i in range(10_000))], [pkg("a", "5")], "solved", None),
        (["a"], [pkg("a", "1", ["a"])], "failed", "a cyclic dependency was detected:\na-1"),
        (["a"], [pkg("a", "1", ["!a"])], "failed", "package could not be found: a"),
        (["foo-1", "!foo"], [pkg("foo", "1")], "failed",
         "the following package conflicts occurred:\nfoo-1 <--!--> !foo"),
        (["~", "!", "!~"], [], "solved", None),
    ],
)
def test_bad_input_outcomes(requests, packages, status, description):
    r = solve(requests, packages)
    assert (r.status, r.failure_description) == (status, description)


@pytest.mark.parametrize(
    "requests, packages, resolved",
    [
        ([f"f{i}" for i in range(10_000)], [pkg(f"f{i}", "1") for i in range(10_000)], 10_000),
        (["f"] * 10_000, [pkg("f", "1")], 1),
        ([f".e{i}-1" for i in range(10_000)], [], 0),
    ],
    ids=["distinct families", "one family", "ephemerals"],
)
def test_10000_requests_at_once(requests, packages, resolved):
    r = solve(requests, packages)
    assert (r.status, len(r.resolved), r.num_iterations) == ("solved", resolved, 1)
