"""Numberings of family names, whose numbers the name objects remember."""

from _pyvek_testing import Name, NameNumbering


def test_a_name_object_trusts_only_the_numbering_that_numbered_it_last():
    foo, bar, foo_again = Name("foo"), Name("bar"), Name("foo")
    first = NameNumbering()
    assert [first.number(foo), first.number(bar), first.number(foo)] == [0, 1, 0]
    assert first.find(foo_again) == 0  # another object, found by its text
    assert first.find(Name("baz")) is None

    # A second numbering overwrites what the objects remember; each still
    # answers with its own numbers.
    second = NameNumbering()
    assert second.find(foo) is None
    assert [second.number(bar), second.number(foo_again)] == [0, 1]
    assert [first.find(bar), first.find(foo_again), second.find(foo)] == [1, 0, 1]

    # Numberings made after others have gone (mostly at their addresses)
    # find nothing in what the objects remember of them.
    del first, second
    for _ in range(20):
        later = NameNumbering()
        assert [later.find(foo), later.find(bar), later.find(foo_again)] == [None, None, None]
        assert later.number(bar) == 0
        del later


def test_the_empty_name_is_numbered_like_any_other():
    numbering = NameNumbering()
    assert [numbering.number(Name("")), numbering.number(Name("a")), numbering.find(Name(""))] == [0, 1, 0]
