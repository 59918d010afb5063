"""Evaluators that the tests name by MODULE:FUNCTION, as users do.

`evaluate` runs a package file as a package system would: with the names
package files may use, then calling the early-bound fields. A file may carry
a line `# evaluation: BEHAVIOUR` that makes the evaluator misbehave instead.
"""
import os
import re
import time
import tokenize

import pyvek


class _Anything:
    """The package system's objects (`this`, `scope`, ...): any attribute, call or item."""

    def __getattr__(self, name):
        return _Anything()

    def __call__(self, *args, **kwargs):
        return _Anything()

    def __getitem__(self, key):
        return "3.11"

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        return False


def _early():
    def mark(function):
        function.early = True
        return function
    return mark


def fields(path):
    """The four fields of the package file at `path`, after running it."""
    namespace = {"early": _early, "late": _early, "this": _Anything(), "scope": _Anything(), "building": False}
    with tokenize.open(path) as f:  # as Python reads source: its coding line decides
        exec(compile(f.read(), path, "exec"), namespace)

    def field(name, default):
        value = namespace.get(name, default)
        return value() if getattr(value, "early", False) else value

    return (field("name", None), field("version", None),
            [str(r) for r in field("requires", [])], [[str(r) for r in v] for v in field("variants", [])])


def _misbehaviour(path):
    with tokenize.open(path) as f:
        found = re.search(r"^# evaluation: (\w+)$", f.read(), re.M)
    return found[1] if found else None


def evaluate(path):
    behaviour = _misbehaviour(path)
    if behaviour == "none":
        return None
    if behaviour == "raise":
        raise RuntimeError("no site configuration")
    if behaviour == "wrong_type":
        return dict(zip(["name", "version"], fields(path)))
    if behaviour == "hang":
        time.sleep(60)
    if behaviour == "die":
        os._exit(7)
    if behaviour == "print":
        print("evaluating", path)
    name, version, requires, variants = fields(path)
    if behaviour == "wrong_name":
        name = "other"
    if behaviour == "wrong_version":
        version = "9.9"
    return pyvek.PackageData(name, version, requires, variants)
