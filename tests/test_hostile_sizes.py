"""Large and deep inputs complete without a crash, a stack overflow or
runaway memory. The cases live in bench/hostile.py, which runs them at full
size by hand; here they run at sizes that take a few seconds at most."""
import random
import sys
from pathlib import Path

import pytest

import _pyvek_testing as testing

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "bench"))
import hostile  # noqa: E402


@pytest.mark.parametrize("case, size", [
    (hostile.long_version, 100_000),
    (hostile.large_package_file, 50_000_000),
    (hostile.nested_brackets, 1_000_000),
    (hostile.long_requirement, 200_000),
    (hostile.many_packages, 50_000),
    (hostile.chain, 2_000),
    (hostile.cycle, 2_000),
    (hostile.wide, 2_000),
    pytest.param(hostile.long_requirement, 2_000_000, marks=pytest.mark.heavy),
    pytest.param(hostile.many_packages, 300_000, marks=pytest.mark.heavy),
    pytest.param(hostile.chain, 30_000, marks=pytest.mark.heavy),
    pytest.param(hostile.chain_by_loader, 30_000, marks=pytest.mark.heavy),
    pytest.param(hostile.cycle, 30_000, marks=pytest.mark.heavy),
    # One package with this many dependencies took minutes when each
    # extraction scanned every common family of the slice.
    pytest.param(hostile.wide, 30_000, marks=pytest.mark.heavy),
], ids=lambda v: v.__name__ if callable(v) else str(v))
def test_hostile_size(case, size):
    case(size)


def test_long_bar_list_is_the_union_of_its_pieces():
    # Long enough that the pieces are merged over several batches.
    rng = random.Random(5)
    shapes = ["{a}", "=={a}", "{a}+<{b}", "{a}..{b}", "<{a}", "{b}+", "{a}.{a}"]
    pieces = [rng.choice(shapes).format(a=rng.randint(1, 3000), b=rng.randint(3001, 6000))
              if rng.random() < 0.01 else rng.choice(shapes[:2]).format(a=rng.randint(1, 30000))
              for _ in range(30_000)]
    expected = testing.Range(pieces[0])
    for piece in pieces[1:]:
        expected = expected.union(testing.Range(piece))
    assert testing.Range("|".join(pieces)) == expected
    rng.shuffle(pieces)
    assert str(testing.Range("|".join(pieces))) == str(expected)
