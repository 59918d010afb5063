import inspect
import weakref

import pytest

from pyvek import PackageData


class Duck:
    def __init__(self, name="foo", version="1.0", requires=None, variants=None):
        self.name, self.version, self.requires, self.variants = name, version, requires, variants


def fields(pd):
    return (pd.name, pd.version, pd.requires, pd.variants)


def test_name_and_version_alone():
    pd = PackageData("foo", "1.0")
    assert fields(pd) == ("foo", "1.0", [], [])
    assert repr(pd) == "PackageData(name='foo', version='1.0', requires=0 reqs, variants=0 variants)"


def test_texts_are_stored_unparsed():
    pd = PackageData("", "not a version!", ["!!!", "", "!!!"], [[], ["x"]])
    assert fields(pd) == ("", "not a version!", ["!!!", "", "!!!"], [[], ["x"]])


@pytest.mark.parametrize("make", [
    lambda *a, **k: PackageData(*a, **k),
    lambda *a, **k: PackageData.from_strings(*a, **k),
])
def test_strict_constructors_agree(make):
    class Text(str):
        pass

    pd = make(Text("foo"), version="1.0", requires=("a", Text("b")), variants=[["x"], ()])
    assert fields(pd) == ("foo", "1.0", ["a", "b"], [["x"], []])
    assert type(pd.name) is str and type(pd.requires[1]) is str
    assert fields(make("foo", "1.0", None, None)) == fields(PackageData("foo", "1.0"))
    assert type(pd) is PackageData


@pytest.mark.parametrize("args, kwargs, argname", [
    (("foo", 1), {}, "version"),
    ((b"foo", "1"), {}, "name"),
    (("foo", "1", "bar"), {}, "requires"),
    (("foo", "1", (r for r in ["a"])), {}, "requires"),
    (("foo", "1", {"a"}), {}, "requires"),
    (("foo", "1", ["a", 2]), {}, "requires"),
    (("foo", "1"), {"variants": "ab"}, "variants"),
    (("foo", "1"), {"variants": ["ab"]}, "variants"),
    (("foo", "1"), {"variants": [None]}, "variants"),
    (("foo", "1"), {"variants": [[1]]}, "variants"),
])
def test_strict_conversion_refuses(args, kwargs, argname):
    for make in (PackageData, PackageData.from_strings):
        with pytest.raises(TypeError, match=f"'{argname}'"):
            make(*args, **kwargs)


def test_str_as_list_message():
    with pytest.raises(TypeError, match="str cannot be taken as a list"):
        PackageData("foo", "1", "bar")


def test_lone_surrogate_is_a_clear_error():
    with pytest.raises(UnicodeEncodeError):
        PackageData("foo\udc80", "1")
    with pytest.raises(UnicodeEncodeError):
        PackageData("foo", "1", ["\ud800"])


def test_from_mox_converts_through_str_and_iteration():
    class Version:
        def __str__(self):
            return "2.0-beta"

    pd = PackageData.from_mox(Duck(version=Version(), requires="bar", variants=[None, ("x", 3)]))
    assert fields(pd) == ("foo", "2.0-beta", ["b", "a", "r"], [[], ["x", "3"]])
    assert fields(PackageData.from_mox(pkg=Duck(version=1))) == ("foo", "1", [], [])


def test_from_mox_errors_propagate():
    class Broken:
        name, version, variants = "foo", "1", None

        @property
        def requires(self):
            raise KeyError("late")

    with pytest.raises(AttributeError):
        PackageData.from_mox(object())
    with pytest.raises(TypeError, match="pkg"):
        PackageData.from_mox(Duck(name=5))
    with pytest.raises(KeyError, match="late"):
        PackageData.from_mox(Broken())
    with pytest.raises(TypeError):
        PackageData.from_mox(Duck(requires=5))


def test_attributes_return_fresh_copies_and_setters_replace():
    pd = PackageData("foo", "1.0", ["a"], [["x"]])
    pd.requires.append("b")
    pd.variants[0].append("y")
    assert pd.requires == ["a"] and pd.variants == [["x"]]
    pd.requires = ("c",)
    pd.variants = [["z"], []]
    pd.name, pd.version = "bar", "2"
    assert fields(pd) == ("bar", "2", ["c"], [["z"], []])


def test_variants_list_emptied_while_it_is_converted():
    variants = []

    class EmptiesTheList:
        """A sequence that is neither list nor tuple, so Python code iterates it."""
        def __len__(self):
            return 1

        def __getitem__(self, index):
            if index:
                raise IndexError
            variants.clear()
            return "x"

    variants[:] = [EmptiesTheList(), ["a"], ["b"]]
    assert PackageData("foo", "1.0", [], variants).variants == [["x"]]


@pytest.mark.parametrize("attr, value", [
    ("name", 1), ("version", None), ("requires", None), ("requires", "abc"),
    ("variants", None), ("variants", [["a"], "b"]),
])
def test_failed_setter_leaves_object_unchanged(attr, value):
    pd = PackageData("foo", "1.0", ["a"], [["x"]])
    with pytest.raises(TypeError):
        setattr(pd, attr, value)
    assert fields(pd) == ("foo", "1.0", ["a"], [["x"]])


@pytest.mark.parametrize("attr", ["name", "version", "requires", "variants"])
def test_attributes_cannot_be_deleted(attr):
    pd = PackageData("foo", "1.0")
    with pytest.raises(AttributeError, match="^can't delete attribute$"):
        delattr(pd, attr)


def test_class_shape():
    pd = PackageData("it's", "1.0", ["a", "b"])
    assert repr(pd) == "PackageData(name='it's', version='1.0', requires=2 reqs, variants=0 variants)"
    assert PackageData.__module__ == "pyvek" and PackageData.__qualname__ == "PackageData"
    assert PackageData.__doc__.startswith("One package version's metadata, as Python sees it.")
    with pytest.raises(AttributeError):
        pd.other = 1
    with pytest.raises(TypeError):
        weakref.ref(pd)
    with pytest.raises(TypeError):
        type("Sub", (PackageData,), {})
    assert pd != PackageData("it's", "1.0", ["a", "b"]) and pd == pd
    hash(pd)


def test_text_signatures():
    assert str(inspect.signature(PackageData)) == "(name, version, requires=None, variants=None)"
    assert str(inspect.signature(PackageData.from_strings)) == "(name, version, requires=None, variants=None)"
    assert str(inspect.signature(PackageData.from_mox)) == "(pkg)"
