"""Version parsing and order, through the internal test hooks."""
import pytest

from _pyvek_testing import bump_version, compare_successors, compare_versions, version_parts, versions_equal


def subtoken_texts(text):
    tokens, _, _ = version_parts(text)
    return [[t for t, _ in token] for token in tokens]


@pytest.mark.parametrize("text", ["", "...", " - "])
def test_text_without_token_characters_is_invalid(text):
    with pytest.raises(ValueError, match="^Invalid version token$"):
        version_parts(text)


@pytest.mark.parametrize("text, subtokens, separators, display", [
    ("_", [["_"]], [], "_"),
    ("v1.0", [["v", "1"], ["0"]], ["."], "v1.0"),
    ("1.2.3-beta_4", [["1"], ["2"], ["3"], ["beta_", "4"]], [".", ".", "-"], "1.2.3-beta_4"),
    ("1..2", [["1"], ["2"]], ["."], "1.2"),
    # Dotted versions print from their order key, up to its limits.
    ("0", [["0"]], [], "0"),
    ("65533.0.10.1", [["65533"], ["0"], ["10"], ["1"]], [".", ".", "."], "65533.0.10.1"),
    ("65534.0", [["65534"], ["0"]], ["."], "65534.0"),
    ("-1.2", [["1"], ["2"]], ["."], "1.2"),
    (" 1.2 ", [["1"], ["2"]], ["."], "1.2"),
    ("1\u00e9\u00e92", [["1"], ["2"]], ["\u00e9"], "1\u00e92"),
    ("1\u00e9x", [["1"], ["x"]], ["\u00e9"], "1\u00e9x"),
])
def test_tokens_and_separators(text, subtokens, separators, display):
    tokens, seps, shown = version_parts(text)
    assert [[t for t, _ in token] for token in tokens] == subtokens
    assert [chr(c) for c in seps] == separators
    assert shown == display
    if separators:
        assert len(seps) == len(tokens) - 1


def test_numbers_are_kept_beside_their_text():
    tokens, _, _ = version_parts("007.9223372036854775807.9223372036854775808")
    assert tokens == [[("007", 7)], [("9223372036854775807", 9223372036854775807)],
                      [("9223372036854775808", None)]]


# Each pair is (smaller, larger); every one is also checked in the other order.
ORDERED = [
    ("1.9", "1.10"), ("1.0", "1.00"), ("01", "1"), ("alpha3", "alpha4"),
    ("gamma33", "33gamma"), ("1.2", "1.2.1"), ("1.2.1", "1.2_"), ("1.2_", "1.2a"),
    ("1.2a", "1.3"), ("1-2", "1.2"), ("9" * 20, "0"), ("1.a", "1.B"), ("1.a", "1.Z"),
    ("beta", "1"), ("alpha", "alpha3"), ("1.2", "1.2.0"), ("_", "a"), ("z", "A"), ("Z", "0"),
    ("1_2", "1a2"),
]


@pytest.mark.parametrize("smaller, larger", ORDERED)
def test_total_order(smaller, larger):
    assert compare_versions(smaller, larger) == -1
    assert compare_versions(larger, smaller) == 1
    assert not versions_equal(smaller, larger)


# The plain dotted text on the left, read in one pass, against the same
# tokens in a form that takes the general walk.
@pytest.mark.parametrize("a, b", [
    ("1.2", "-1.2"), ("1.2", " 1.2 "), ("1.2", "1..2"), ("007", "007"), ("1.2.3.4.5", "1.2.3.4.5 "),
    ("65534.0", "65534..0"), ("9" * 20 + ".1", "9" * 20 + "..1"),
])
def test_equal_versions(a, b):
    assert compare_versions(a, b) == 0 and versions_equal(a, b)


@pytest.mark.parametrize("text, bumped", [
    ("1.2", "1.2_"), ("3", "3_"), ("1.beta", "1.beta_"), ("1.2a", "1.2a_"), ("1-2", "1-2_"),
])
def test_bump(text, bumped):
    assert bump_version(text) == bumped
    assert compare_versions(text, bumped) == -1


def test_bump_bounds_every_extension():
    for extension in ["1.2.0", "1.2.5", "1.2-beta", "1.2.99999999999999999999"]:
        assert compare_versions("1.2", extension) == -1
        assert compare_versions(extension, "1.2_") == -1
    for above in ["1.2a", "1.3"]:
        assert compare_versions("1.2_", above) == -1


def test_long_version():
    text = ".".join(["1"] * 100_000)
    tokens, seps, shown = version_parts(text)
    assert len(tokens) == 100_000 and shown == text
    assert compare_versions(text, text + ".0") == -1


def test_numeric_versions_order_by_numbers_then_texts_then_separators():
    # Dotted numeric versions and their successors take a shortcut in
    # comparison; pit them against each other and against near forms that do
    # not (leading zeros, five tokens, numbers past 16 bits, "-" separators).
    import itertools
    import random

    rng = random.Random(5)
    numbers = ["0", "1", "2", "9", "10", "01", "007", "65533", "65534", "65535", "65536", "70000"]

    def reference_key(text):
        tokens = text.replace("-", ".").split(".")
        separators = [c for c in text if c in ".-"]
        return [(int(t), t) for t in tokens], separators

    texts = {"1", "1.0", "1.0.0.0", "1.0.0.0.0", "65533.65533.65533", "65534.65534.65534.65534"}
    while len(texts) < 300:
        tokens = [rng.choice(numbers) for _ in range(rng.randint(1, 5))]
        texts.add("".join(t + rng.choice("..-") for t in tokens[:-1]) + tokens[-1])
    for a, b in itertools.combinations(sorted(texts), 2):
        ka, kb = reference_key(a), reference_key(b)
        assert compare_versions(a, b) == (ka > kb) - (ka < kb), (a, b)

    def successor_key(text):
        # Above the version and every version that extends its tokens, below
        # the next value of its last token.
        tokens, separators = reference_key(text)
        return [t + (0,) for t in tokens[:-1]] + [tokens[-1] + (1,)], separators

    def plain_key(text):
        tokens, separators = reference_key(text)
        return [t + (0,) for t in tokens], separators

    keys = {False: plain_key, True: successor_key}
    successors = sorted(texts)[::3]
    for a, b in itertools.product(successors, sorted(texts)):
        for bump_b in (False, True):
            ka, kb = successor_key(a), keys[bump_b](b)
            assert compare_successors(a, True, b, bump_b) == (ka > kb) - (ka < kb), (a, b, bump_b)
