"""Hostile input sizes: each case must complete (or decline, or report) without
a crash, a stack overflow or memory out of proportion to its input.

Every case is a function of a size that builds its input, runs it and checks
the outcome; tests/test_hostile_sizes.py runs them at sizes that take a few
seconds, and this script at full size, each in a fresh interpreter, printing
the time and the peak memory of that process:

    python bench/hostile.py [CASE ...]
"""
import resource
import subprocess
import sys
import time

from pyvek import PackageData, parse_static_package_py, solve


def chain(n):
    """f0 requires f1 requires ... f(n-1): n families in one dependency chain."""
    packages = [PackageData(f"f{i}", "1", [f"f{i + 1}"] if i + 1 < n else []) for i in range(n)]
    result = solve(["f0"], packages)
    assert result.status == "solved", result.failure_description
    assert [r[0] for r in result.resolved] == [f"f{i}" for i in reversed(range(n))]


def chain_by_loader(n):
    """The same chain, every family loaded on demand."""
    def load(name):
        i = int(name[1:])
        return [PackageData(name, "1", [f"f{i + 1}"] if i + 1 < n else [])]

    result = solve(["f0"], load_family=load)
    assert result.status == "solved" and len(result.resolved) == n


def cycle(n):
    """A chain whose last family requires the first: one cycle through n families."""
    packages = [PackageData(f"f{i}", "1", [f"f{(i + 1) % n}"]) for i in range(n)]
    result = solve(["f0"], packages)
    assert result.status == "failed"
    assert result.failure_description.startswith("a cyclic dependency was detected")


def wide(n):
    """One package that requires n families directly."""
    packages = [PackageData("top", "1", [f"f{i}" for i in range(n)])]
    packages += [PackageData(f"f{i}", "1") for i in range(n)]
    result = solve(["top"], packages)
    assert result.status == "solved" and len(result.resolved) == n + 1
    assert result.resolved[-1][0] == "top"


def many_packages(n):
    """n PackageData in one call: 1000 families of n/1000 versions."""
    per_family = max(n // 1000, 1)
    packages = [PackageData(f"f{i % 1000}", str(i // 1000)) for i in range(per_family * 1000)]
    result = solve(["f0", f"f999-{per_family // 2}+"], packages)
    assert result.resolved == [("f0", str(per_family - 1), None), ("f999", str(per_family - 1), None)]


def long_requirement(n):
    """A requirement text of about n bytes, in shapes that parse and that do not."""
    alternatives = n // 2
    parsed = solve(["foo-" + "|".join(["1"] * alternatives)], [PackageData("foo", "1")])
    assert parsed.resolved == [("foo", "1", None)]
    for text in ("foo-" + "1." * alternatives, "foo-" + "(" * n, "foo-1.." + "2" * n, "foo-" + "1+<" * (n // 3)):
        assert solve([text], [PackageData("foo", "1")]).status == "error"
    missing = solve(["f" * n], [])
    assert missing.status == "failed" and len(missing.failure_description) > n


def long_version(n):
    """A version of n tokens, as a package version and in a request."""
    version = ".".join(["1"] * n)
    result = solve([f"foo-{version}"], [PackageData("foo", version), PackageData("foo", "2")])
    assert result.resolved == [("foo", version, None)]


def large_package_file(n):
    """A package.py text of about n bytes: long comments, then a late field."""
    filler = "# filler line of a long comment block\n" * (n // 39)
    pd = parse_static_package_py(f"name = 'x'\nversion = '1'\n{filler}requires = ['a']\n")
    assert pd.requires == ["a"]
    assert parse_static_package_py(f"name = 'x'\nversion = '1'\n{filler}import os\n") is None


def nested_brackets(n):
    """Brackets n deep where the reader skips, and unclosed where it reads."""
    head = "name = 'x'\nversion = '1'\n"
    assert parse_static_package_py(head + "other = " + "[" * n + "]" * n + "\n").name == "x"
    assert parse_static_package_py(head + "def f(" + "(" * n + ")" * n + "):\n    pass\n").name == "x"
    assert parse_static_package_py(head + "variants = [" + "[" * n + "\n") is None
    assert parse_static_package_py(head + "other = " + ")" * n + "\n") is None
    parse_static_package_py(head + "other = " + "(" * n + "\n")  # never closed: either answer, no crash


# Full sizes: what the script runs.
FULL_SIZES = {
    chain: 200_000, chain_by_loader: 200_000, cycle: 200_000, wide: 200_000, many_packages: 1_000_000,
    long_requirement: 10_000_000, long_version: 100_000, large_package_file: 50_000_000,
    nested_brackets: 1_000_000,
}


def run_one(name):
    case = globals()[name]
    start = time.perf_counter()
    case(FULL_SIZES[case])
    elapsed = time.perf_counter() - start
    peak_mb = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024
    print(f"{name:20} size {FULL_SIZES[case]:>11,}  {elapsed:7.2f} s  peak {peak_mb:7.0f} MB", flush=True)


def main(names):
    names = names or [case.__name__ for case in FULL_SIZES]
    failed = 0
    for name in names:
        # A fresh interpreter per case, so that each peak is its own.
        code = f"import sys; sys.path.insert(0, {repr(sys.path[0])}); import hostile; hostile.run_one({name!r})"
        if subprocess.run([sys.executable, "-c", code]).returncode != 0:
            print(f"{name:20} FAILED", flush=True)
            failed += 1
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
