"""A seeded corpus of package.py files in the shapes public repositories use.

Where gen_package_files.py varies the syntax the reader must get right, this
corpus varies the habits of real package authors, each feature drawn with the
share it has in the wild: plain literal fields; linter-friendly bodies that
fetch their host names with `env = globals()["env"]`; the same fetch of
`early` or `late` at module level; a `uuid` or help URL built from `name` or
`version`; `tests` dicts; decorated `@early()`/`@late()` attributes; helper
functions; config scopes; and files that need evaluation (imports,
conditionals, computed fields, `@early()` fields, helpers called at module
level).

    python bench/package_corpus.py [--count N] [--reader DIR]

prints how many files the static reader accepts, and checks every accepted
file against Python's own evaluation of it. `--reader DIR` imports the pyvek
module found in DIR instead of the installed one (to compare two builds).
"""
import argparse
import random
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import gen_package_files as gen  # noqa: E402

SEED = 20261213
COUNT = 1000

_HOST_NAMES = ["env", "this", "system", "alias", "building", "info", "resolve"]


def _body_fetches(rng):
    """Linter-friendly fetches of the host's names at the top of a body."""
    names = rng.sample(_HOST_NAMES, rng.randint(1, 3))
    if "env" not in names:
        names.insert(0, "env")
    quote = rng.choice(["'", '"'])
    comment = rng.choice(["", "", "  # noqa: F821", "  # type: ignore"])
    return [f"    {n} = globals()[{quote}{n}{quote}]{comment}" for n in names]


def _commands(rng, name, fetch):
    lines = ["def commands():"]
    if fetch:
        lines += _body_fetches(rng)
    lines.append('    env.PATH.prepend("{root}/bin")')
    for _ in range(rng.randint(0, 6)):
        shape = rng.randrange(6)
        if shape == 0:
            lines.append(f'    env.PYTHONPATH.append("{{root}}/python")')
        elif shape == 1:
            lines.append(f'    env.{name.upper()}_ROOT = "{{root}}"')
        elif shape == 2:
            lines += ["    if building:", '        env.CMAKE_PREFIX_PATH.append("{root}")']
        elif shape == 3:
            lines.append(f'    alias("{name}", f"{{this.root}}/bin/{name}")')
        elif shape == 4:
            lines.append(f"    env.{name.upper()}_VERSION = str(this.version)")
        else:
            lines.append('    info("configured {}".format(this.name))')
    return "\n".join(lines)


def _uuid(rng, name):
    shape = rng.randrange(4)
    if shape == 0:
        return f'uuid = "repository.{name}"'
    if shape == 1:
        return 'uuid = "repository.%s" % name'
    if shape == 2:
        return 'uuid = "{}.{}-{}".format("studio", name, version)'
    return f'uuid = "{name}-{{version}}".format(version=str(version))'


def _extra_attributes(rng, name):
    out = []
    if rng.random() < 0.5:
        out.append(f'authors = ["{rng.choice(gen.WORDS)} {rng.choice(gen.WORDS)}"]')
    if rng.random() < 0.4:
        out.append('build_command = "python {root}/build.py {install}"')
    if rng.random() < 0.3:
        out.append(f'tools = ["{name}", "{name}_cli"]')
    if rng.random() < 0.25:
        out.append('private_build_requires = ["cmake-3", "gcc"]')
    if rng.random() < 0.15:
        out.append('tests = {\n    "unit": {\n        "command": "pytest {root}/tests",\n'
                   '        "requires": ["pytest"],\n    },\n}')
    if rng.random() < 0.04:
        out.append('tests = dict(unit=dict(command="pytest", requires=["pytest"]))')
    if rng.random() < 0.05:
        out.append('help = "https://docs.example.com/%s/%s" % (name, version)')
    if rng.random() < 0.04:
        out.append('_major = version.split(".")[0]')
    if rng.random() < 0.2:
        out.append(rng.choice(["hashed_variants = True", "relocatable = True", "cachable = True",
                               "format_version = 2", f"timestamp = {rng.randint(1_500_000_000, 1_800_000_000)}"]))
    return out


# Shapes that make a file need evaluation, with the share of files they spoil.
NEEDS_EVALUATION = [
    (0.06, "import os"),
    (0.03, "from build_utils import common_requires"),
    (0.04, "@early()\ndef requires():\n    return ['python-3'] if building else []"),
    (0.03, "@early()\ndef variants():\n    return [['platform-linux']]"),
    (0.03, "if building:\n    private_build_requires = ['cmake']"),
    (0.02, "requires = ['python-3'] + ['six']"),
    (0.02, "def _tools():\n    return ['a']\ntools = _tools()"),
    (0.01, "version = '.'.join(['1', '2', '3'])"),
]


def package_file(rng):
    name = gen._family(rng)
    parts = []
    if rng.random() < 0.2:
        parts.append("# -*- coding: utf-8 -*-")
    if rng.random() < 0.5:
        parts.append(f'"""The {name} package."""')
    module_fetch = rng.random() < 0.03
    if module_fetch:
        parts.append(rng.choice(['late = globals()["late"]', 'early = globals()["early"]\nlate = globals()["late"]']))
    parts.append(f'name = "{name}"')
    parts.append(f'version = "{gen._version(rng)}"')
    parts.append(f'description = "{" ".join(rng.choice(gen.WORDS) for _ in range(5))}"')
    parts += _extra_attributes(rng, name)
    requires = [gen._request(rng) for _ in range(rng.randint(0, 6))]
    if requires:
        parts.append("requires = " + gen._string_list(rng, requires, multiline=len(requires) > 2))
    if rng.random() < 0.3:
        variants = [gen._string_list(rng, [gen._request(rng) for _ in range(rng.randint(1, 2))], False)
                    for _ in range(rng.randint(1, 3))]
        parts.append("variants = [\n    " + ",\n    ".join(variants) + ",\n]")
    if rng.random() < 0.08:
        parts.append(_uuid(rng, name))
    if module_fetch or rng.random() < 0.1:
        parts.append(rng.choice(["@late()\ndef bind_interface():\n    return 'shell'",
                                 "@early()\ndef build_requires():\n    return ['cmake-3'] if building else []"]))
    if rng.random() < 0.05:
        parts.append("def _bin(this):\n    return '{}/bin'.format(this.root)")
    parts.append(_commands(rng, name, fetch=rng.random() < 0.12))
    if rng.random() < 0.1:
        parts.append('def pre_commands():\n    env.LD_LIBRARY_PATH.append("{root}/lib")')
    if rng.random() < 0.15:
        parts.append('with scope("config") as config:\n    config.release_packages_path = "/packages"')
    for share, shape in NEEDS_EVALUATION:
        if rng.random() < share:
            parts.insert(rng.randrange(2, len(parts) + 1), shape)
    return "\n\n".join(parts) + "\n"


def corpus(count=COUNT, seed=SEED):
    rng = random.Random(seed)
    return [package_file(rng) for _ in range(count)]


def _agrees_with_python(pd, text):
    evaluated = gen.evaluated_fields(text)
    got = (pd.name, pd.version, list(pd.requires), [list(v) for v in pd.variants])
    return got == (evaluated[0], evaluated[1], list(evaluated[2]), [list(v) for v in evaluated[3]])


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--count", type=int, default=COUNT)
    parser.add_argument("--reader", help="a folder holding the pyvek module to measure")
    args = parser.parse_args(argv)
    if args.reader:
        sys.path.insert(0, args.reader)
    import pyvek

    texts = corpus(args.count)
    results = [pyvek.parse_static_package_py(t) for t in texts]
    accepted = [(pd, t) for pd, t in zip(results, texts) if pd is not None]
    wrong = sum(not _agrees_with_python(pd, t) for pd, t in accepted)
    print(f"{len(accepted)} of {len(texts)} files accepted ({len(accepted) / len(texts):.1%}), "
          f"{wrong} read otherwise than Python reads them")
    return 1 if wrong else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
