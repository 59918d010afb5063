"""The version-range syntax: the hand-written piece reader against the mox
package pattern, the interval each form gives, rejections and "|" lists."""
import random
import re

import pytest

from _pyvek_testing import (Range, UsageFault, bump_version, compare_versions, range_piece_interval,
                            range_syntax)

# The mox package pattern, built exactly as the package system writes it: one
# version pattern inserted into seven anchored alternatives, leftmost-first.
VERSION = r"([0-9a-zA-Z_]+(?:[.-][0-9a-zA-Z_]+)*)"
ALTERNATIVES = [
    r"^(?P<version>{0})$",
    r"^(?P<exact_version>==(?P<exact_version_group>{0})?)$",
    r"^(?P<inclusive_bound>(?P<inclusive_lower_version>{0})?\.\.(?P<inclusive_upper_version>{0})?)$",
    r"^(?P<lower_bound>(?P<lower_bound_prefix>>|>=)?(?P<lower_version>{0})?(?P<lower_bound_suffix>\+?))$",
    r"^(?P<upper_bound>(?P<upper_bound_prefix><|<=)?(?P<upper_version>{0})?)$",
    r"^(?P<range_asc>(?P<range_lower_asc>(?P<range_lower_asc_prefix>>|>=)?(?P<range_lower_asc_version>{0})?"
    r"(?P<range_lower_asc_suffix>\+?))(?P<range_upper_asc>,?(?P<range_upper_asc_prefix><|<=)?"
    r"(?P<range_upper_asc_version>{0})?))$",
    r"^(?P<range_desc>(?P<range_upper_desc>(?P<range_upper_desc_prefix><=?)?(?P<range_upper_desc_version>{0})"
    r"(\+?)?)(,(?P<range_lower_desc>(?P<range_lower_desc_prefix><|<=|>=?)?(?P<range_lower_desc_version>{0})"
    r"(\+?)?))?)$",
]
RE_MOX_PACKAGE = "|".join(a.replace("{0}", VERSION) for a in ALTERNATIVES)
# Python's "$" also matches before a final line feed; the package system's
# anchors match only at the very end, which is "\Z" here.
PATTERN = re.compile(RE_MOX_PACKAGE.replace("$", r"\Z"))


def test_pattern_is_the_packaged_one():
    assert len(VERSION) == 37
    assert len(RE_MOX_PACKAGE) == 1117


# The named groups of each form that hold a version or an operator.
GROUPS = {
    "version": ["version"],
    "exact_version": ["exact_version_group"],
    "inclusive_bound": ["inclusive_lower_version", "inclusive_upper_version"],
    "lower_bound": ["lower_bound_prefix", "lower_version", "lower_bound_suffix"],
    "upper_bound": ["upper_bound_prefix", "upper_version"],
    "range_asc": ["range_lower_asc_prefix", "range_lower_asc_version", "range_lower_asc_suffix",
                  "range_upper_asc_prefix", "range_upper_asc_version"],
    "range_desc": ["range_upper_desc_prefix", "range_upper_desc_version", "range_lower_desc_prefix",
                   "range_lower_desc_version"],
}


def pattern_reading(piece):
    """(form, its groups' texts) as the pattern reads the piece, or None."""
    m = PATTERN.match(piece)
    if m is None:
        return None
    form = next(f for f in GROUPS if m.group(f) is not None)
    return form, {g: m.group(g) for g in GROUPS[form]}


# --- generated pieces -------------------------------------------------------

TOKEN_CHARS = "0129azBZ_"
NOISE = TOKEN_CHARS + ".-+,<=>~*| \n\u00e9"


def random_version(rng):
    runs = ["".join(rng.choice(TOKEN_CHARS) for _ in range(rng.randint(1, 3))) for _ in range(rng.randint(1, 3))]
    out = runs[0]
    for run in runs[1:]:
        out += rng.choice(".-") + run
    return out


def random_valid_piece(rng):
    v, w = random_version(rng), random_version(rng)
    opt = lambda s: s if rng.random() < 0.5 else ""  # noqa: E731
    return rng.choice([
        v,
        "==" + opt(v),
        opt(v) + ".." + opt(w),
        rng.choice(["", ">", ">="]) + opt(v) + opt("+"),
        rng.choice(["", "<", "<="]) + opt(v),
        rng.choice(["", ">", ">="]) + opt(v) + opt("+") + opt(",") + rng.choice(["", "<", "<="]) + opt(w),
        rng.choice(["", "<", "<="]) + v + opt("+") + opt("," + rng.choice(["", "<", "<=", ">", ">="]) + w + opt("+")),
    ])


def near_valid_piece(rng):
    chars = list(random_valid_piece(rng))
    for _ in range(rng.randint(1, 2)):
        at = rng.randint(0, len(chars))
        move = rng.choice(["insert", "delete", "replace", "double"])
        if move == "insert" or not chars:
            chars.insert(at, rng.choice(NOISE))
        elif at < len(chars):
            if move == "delete":
                del chars[at]
            elif move == "replace":
                chars[at] = rng.choice(NOISE)
            else:
                chars.insert(at, chars[at])
    return "".join(chars)


def garbage_piece(rng):
    return "".join(rng.choice(NOISE) for _ in range(rng.randint(0, 8)))


CORPUS_SIZE = 6000


@pytest.fixture(scope="module", params=[random_valid_piece, near_valid_piece, garbage_piece],
                ids=["valid", "near-valid", "garbage"])
def corpus(request):
    rng = random.Random(f"range-syntax-{request.param.__name__}")
    return [request.param(rng) for _ in range(CORPUS_SIZE)]


def test_reader_agrees_with_the_pattern(corpus):
    mismatches = [(p, range_syntax(p), pattern_reading(p)) for p in corpus
                  if range_syntax(p) != pattern_reading(p)]
    assert mismatches == []


# --- the interval of each form ----------------------------------------------

def expected_interval(piece):
    """The interval the form table gives for a piece, or None for a rejected piece."""
    if piece == "":
        return ("unbounded", None), ("unbounded", None)
    reading = pattern_reading(piece)
    if reading is None:
        return None
    form, g = reading
    bound = lambda exclusive, v: ("exclusive" if exclusive else "inclusive", v)  # noqa: E731
    if form == "version":
        return bound(False, g["version"]), bound(True, bump_version(g["version"]))
    if form == "exact_version":
        v = g["exact_version_group"]
        return None if v is None else (bound(False, v), bound(False, v))
    if form == "lower_bound":
        v = g["lower_version"]
        return None if v is None else (bound(g["lower_bound_prefix"] == ">", v), ("unbounded", None))
    if form == "upper_bound":
        v = g["upper_version"]
        return None if v is None else (("unbounded", None), bound(g["upper_bound_prefix"] == "<", v))
    if form == "inclusive_bound":
        lo, hi = bound(False, g["inclusive_lower_version"]), bound(False, g["inclusive_upper_version"])
    elif form == "range_asc":
        lo = bound(g["range_lower_asc_prefix"] == ">", g["range_lower_asc_version"])
        hi = bound(g["range_upper_asc_prefix"] != "<=", g["range_upper_asc_version"])
    else:
        lo = bound(g["range_lower_desc_prefix"] == ">", g["range_lower_desc_version"])
        hi = bound(g["range_upper_desc_prefix"] == "<", g["range_upper_desc_version"])
    if lo[1] is None or hi[1] is None:
        return None
    order = compare_versions(lo[1], hi[1])
    if order > 0 or (order == 0 and "exclusive" in (lo[0], hi[0])):
        return None  # no version between the ends: rejected
    return lo, hi


def test_each_form_gives_its_interval(corpus):
    for piece in corpus:
        expected = expected_interval(piece)
        if expected is None:
            with pytest.raises(UsageFault, match="^" + re.escape("Invalid version range " + piece) + r"\Z"):
                range_piece_interval(piece)
        else:
            assert range_piece_interval(piece) == expected, piece


# --- what pieces admit and how they print -----------------------------------

@pytest.mark.parametrize("text, inside, outside, printed", [
    ("", ["0", "1.2", "_"], [], ""),
    ("1.2", ["1.2", "1.2.0", "1.2.5", "1.2-beta", "1/2"], ["1.2a", "1.2_", "1.3", "1-2", "1.1"], "1.2"),
    ("==1.2", ["1.2"], ["1.2.0", "1-2", "1.2.5"], "==1.2"),
    ("1..2", ["1", "1.5", "2"], ["2.0", "0.9"], "1..2"),
    ("1..1", ["1"], ["1.0"], "==1"),
    ("<=1,1", ["1"], ["1.0", "0"], "==1"),
    (">1", ["1.0", "2"], ["1"], ">1"),
    (">=1", ["1"], ["0"], "1+"),
    (">=1+", ["1"], ["0"], "1+"),
    ("1+", ["1", "9"], ["0"], "1+"),
    (">1+", ["2"], ["1"], ">1"),
    ("<2", ["1.9"], ["2"], "<2"),
    ("<=2", ["2"], ["2.0"], "<=2"),
    ("1+<2", ["1"], ["2"], "1+<2"),
    ("1,<2", ["1"], ["2"], "1+<2"),
    ("1<2", ["1"], ["2"], "1+<2"),
    ("1,2", ["1"], ["2"], "1+<2"),
    ("1+2", ["1"], ["2"], "1+<2"),
    ("1+<=2", ["1", "2"], ["2.0"], "1..2"),
    (">=1<=2", ["1", "2"], [], "1..2"),
    (">1<=2", ["2"], ["1"], ">1<=2"),
    (">1<2", ["1.5"], ["1", "2"], ">1<2"),
    ("<=2,1", ["1", "2"], [], "1..2"),
    ("2,>1", ["2"], ["1"], ">1<=2"),
    ("<2,>1", ["1.5"], ["1", "2"], ">1<2"),
    ("<2+,>=1+", ["1"], ["2"], "1+<2"),
    ("1.2|2.0|3", ["1.2.1", "2.0", "3.7"], ["2", "2.1"], "1.2|2.0|3"),
    ("1|", ["0"], [], ""),
    ("|1", ["0"], [], ""),
    ("<1|1", ["0", "1.5"], ["1_", "2"], "<1_"),
    ("3|1", ["1", "3"], ["2"], "1|3"),
])
def test_pieces_admit_and_print(text, inside, outside, printed):
    r = Range(text)
    assert [v for v in inside if not r.contains(v)] == []
    assert [v for v in outside if r.contains(v)] == []
    assert str(r) == printed
    assert Range(printed) == r


@pytest.mark.parametrize("text, piece", [
    ("*", "*"), ("~1", "~1"), ("1 .2", "1 .2"), (" 1", " 1"), ("1.-2", "1.-2"), ("1..2..3", "1..2..3"),
    ("1.", "1."), ("1\n", "1\n"), ("1|*|2", "*"), ("1+<2|x y", "x y"),
    # a form without the version it needs
    ("==", "=="), ("..", ".."), ("1..", "1.."), ("..2", "..2"), (">", ">"), (">=", ">="), ("+", "+"),
    ("<", "<"), ("<=", "<="), ("<2+", "<2+"), ("1,", "1,"), (",<2", ",<2"),
    # two-sided forms holding no version
    ("2..1", "2..1"), ("2+<1", "2+<1"), ("2,1", "2,1"), ("1+<1", "1+<1"), ("<1,2", "<1,2"),
    (">1<=1", ">1<=1"), (">1<1", ">1<1"), ("<1,>1", "<1,>1"), ("1.0..1-0", "1.0..1-0"), ("0|2..1", "2..1"),
])
def test_rejected_pieces_stop_the_whole_parse(text, piece):
    with pytest.raises(UsageFault, match="^" + re.escape("Invalid version range " + piece) + r"\Z"):
        Range(text)


def test_long_texts_parse():
    # A long "|" list (pieces in falling order, so every one lands in front),
    # and a version of 100,000 tokens.
    pieces = [f"{n}.0+<{n}.1" for n in range(10_000, 0, -1)]
    r = Range("|".join(pieces))
    assert len(r.intervals()) == 10_000
    assert str(r) == "|".join(reversed(pieces))
    long_version = ".".join(["7"] * 100_000)
    assert Range(long_version).contains(long_version + ".1")
    assert Range("==" + long_version + "|" * 10_000) == Range.any()
