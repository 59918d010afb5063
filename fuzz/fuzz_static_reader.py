"""Fuzz target for `parse_static_package_py`: mutations of realistic package files.

The seed corpus (fuzz/seeds.py) holds generated package.py files; libFuzzer
mutates their bytes, which are read as UTF-8 (undecodable bytes become U+FFFD,
and a share of inputs is taken through surrogateescape so that lone surrogates
reach the reader too). Checked for every input:

- no exception escapes; the result is None or a PackageData of plain strings;
- the reader is a pure function: a second reading gives the same fields;
- an accepted file that Python can parse has the fields of its module-level
  literal assignments (ast.parse and ast.literal_eval), nothing is evaluated.

Run: python fuzz/fuzz_static_reader.py [libFuzzer flags] [CORPUS_DIR...]
"""
import sys
from pathlib import Path

import atheris

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "bench"))
from gen_package_files import ast_fields  # noqa: E402
from pyvek import PackageData, parse_static_package_py  # noqa: E402


def fields(pd):
    return (pd.name, pd.version, pd.requires, pd.variants)


def python_fields(source):
    """The literal fields as Python reads them, or None when Python cannot."""
    if "\0" in source:
        return None  # ast.parse refuses NUL outright
    try:
        return ast_fields(source)
    except (SyntaxError, ValueError, TypeError, MemoryError, RecursionError):
        return None


def test_one_input(data):
    if data[:1] == b"\x01":
        source = data[1:].decode("utf-8", "surrogateescape")
    else:
        source = data.decode("utf-8", "replace")
    pd = parse_static_package_py(source)
    if pd is None:
        return
    assert type(pd) is PackageData
    got = fields(pd)
    assert all(type(s) is str for s in got[:2] + tuple(got[2]) + tuple(s for v in got[3] for s in v))
    assert fields(parse_static_package_py(source)) == got
    expected = python_fields(source)
    if expected is not None:
        assert got == expected, (source, got, expected)


if __name__ == "__main__":
    atheris.Setup(sys.argv, test_one_input)
    atheris.Fuzz()
