"""Seeded generator of package.py files, and Python's own reading of them.

`realistic_package(rng)` writes files shaped like those of a real repository:
a coding line and docstring, comments, `name`/`version` literals, `requires`
and `variants` lists (sometimes tuples, sometimes spread over lines with
comments), other attributes, `def commands():` bodies, `with scope("config")`
blocks, and a share of files that need evaluation (late-bound fields,
conditionals, imports). `tricky_package(rng)` mixes in the shapes where a
careless static reading goes wrong: escapes, raw quotes, CR LF line ends,
parenthesised single items, fields rebound behind other statements.

Every generated file compiles, and every file the static reader may accept
runs with `PACKAGE_GLOBALS`, so its reading by evaluation (`evaluated_fields`)
is defined; `ast_fields` is the cheaper reading of the literal assignments,
which the benchmark times.

Run as a script to write files to a directory:
    python bench/gen_package_files.py OUT_DIR [COUNT] [SEED]
"""
import ast
import random
import sys
import warnings
from pathlib import Path

FIELDS = ("name", "version", "requires", "variants")

FAMILIES = ["python", "boost", "qt", "openexr", "usd", "numpy", "maya", "houdini",
            "ocio", "tbb", "alembic", "pyside", "cmake", "gcc", "arnold", "nuke"]
WORDS = ["tool", "core", "utils", "render", "io", "geo", "anim", "fx", "pipe", "lib"]


def _family(rng):
    base = rng.choice(FAMILIES + WORDS)
    return base if rng.random() < 0.5 else f"{base}_{rng.choice(WORDS)}"


def _version(rng):
    parts = [str(rng.randint(0, 30)) for _ in range(rng.randint(1, 4))]
    text = ".".join(parts)
    return text + rng.choice(["", "", "", "-beta", "_rc1", "+local"])


def _request(rng):
    fam = _family(rng)
    shape = rng.randrange(6)
    if shape == 0:
        return fam
    if shape == 1:
        return f"{fam}-{_version(rng)}"
    if shape == 2:
        return f"{fam}-{_version(rng)}+"
    if shape == 3:
        return f"{fam}-{_version(rng)}+<{rng.randint(1, 40)}"
    if shape == 4:
        return f"~{fam}-{_version(rng)}"
    return f"!{fam}"


def _quote(rng, text):
    q = rng.choice(["'", '"'])
    return q + text + q


def _string_list(rng, items, multiline):
    open_, close = ("(", ")") if rng.random() < 0.15 else ("[", "]")
    if open_ == "(" and len(items) == 1:
        items_text = [_quote(rng, items[0]) + ","]
    else:
        items_text = [_quote(rng, s) for s in items]
    if not multiline or not items:
        return open_ + ", ".join(items_text) + close
    lines = [open_]
    for s in items_text:
        if rng.random() < 0.2:
            lines.append(f"    # {rng.choice(WORDS)} {rng.choice(WORDS)}")
        lines.append(f"    {s},")
    lines.append(close)
    return "\n".join(lines)


def _docstring(rng):
    words = " ".join(rng.choice(WORDS) for _ in range(rng.randint(3, 12)))
    if rng.random() < 0.5:
        return f'"""{words.capitalize()}."""'
    body = "\n".join(" ".join(rng.choice(WORDS) for _ in range(8)) for _ in range(rng.randint(2, 6)))
    return f'"""{words.capitalize()}.\n\n{body}\n"""'


def _commands(rng, name):
    lines = [rng.choice(["def commands():", "def pre_commands():", "def post_commands():"]),
             f'    env.PATH.prepend("{{root}}/bin")']
    for _ in range(rng.randint(1, 11)):
        shape = rng.randrange(7)
        if shape == 0:
            lines.append(f'    env.PATH.append("{{root}}/{rng.choice(WORDS)}")')
        elif shape == 1:
            lines.append(f'    env.{name.upper()}_ROOT = "{{root}}"')
        elif shape == 2:
            lines.append("    if building:")
            lines.append(f'        env.CMAKE_MODULE_PATH.append("{{root}}/cmake")')
        elif shape == 3:
            lines.append(f"    # {rng.choice(WORDS)}: keep {rng.choice(WORDS)} first")
        elif shape == 4:
            lines.append(f'    alias("{rng.choice(WORDS)}", f"{{this.root}}/bin/{name}")')
        elif shape == 5:
            lines.append('    info("""Setting up')
            lines.append(f"{rng.choice(WORDS)} for {name}")
            lines.append('""")')
        else:
            lines.append(f"    setenv('{name.upper()}_VERSION', str(this.version))  # it's set")
    return "\n".join(lines)


def _config_block(rng):
    lines = [rng.choice(['with scope("config") as config:', "with scope('config') as c:"])]
    var = lines[0].split(" as ")[1].rstrip(":")
    for _ in range(rng.randint(1, 5)):
        lines.append(f"    {var}.{rng.choice(WORDS)}_{rng.choice(WORDS)} = {rng.choice(['True', '4', repr(rng.choice(WORDS))])}")
    return "\n".join(lines)


def _other_attribute(rng):
    shape = rng.randrange(6)
    if shape == 0:
        return f"authors = [{', '.join(_quote(rng, rng.choice(WORDS)) for _ in range(rng.randint(1, 3)))}]"
    if shape == 1:
        return f"description = {_quote(rng, ' '.join(rng.choice(WORDS) for _ in range(6)))}"
    if shape == 2:
        return f"uuid = '{rng.getrandbits(64):016x}'"
    if shape == 3:
        return "tools = [\n" + "".join(f"    '{rng.choice(WORDS)}',\n" for _ in range(rng.randint(1, 4))) + "]"
    if shape == 4:
        return "build_command = 'python {root}/build.py {install}'"
    return f"help = [['Docs', 'https://docs.example.com/{rng.choice(WORDS)}']]"


# Lines that make a file need evaluation; each runs with PACKAGE_GLOBALS.
_NEEDS_EVALUATION = [
    "import os",
    "if building:\n    pass",
    "requires = ['base'] + ['extra']",
    "@early()\ndef variants():\n    return [['a']]",
    "for _i in range(2):\n    pass",
    "version = '.'.join(['1', '2'])",
]


def realistic_package(rng):
    """One realistic package.py text."""
    return "\n\n".join(_realistic_parts(rng)) + "\n"


def _realistic_parts(rng):
    name = _family(rng)
    parts = []
    if rng.random() < 0.3:
        parts.append("# -*- coding: utf-8 -*-")
    if rng.random() < 0.8:
        parts.append(_docstring(rng))
    parts.append(f"name = {_quote(rng, name)}")
    parts.append(f"version = {_quote(rng, _version(rng))}")
    for _ in range(rng.randint(0, 3)):
        parts.append(_other_attribute(rng))
    requires = [_request(rng) for _ in range(rng.randint(0, 8))]
    if requires or rng.random() < 0.3:
        parts.append("requires = " + _string_list(rng, requires, multiline=len(requires) > 3))
    if rng.random() < 0.4:
        variants = [_string_list(rng, [_request(rng) for _ in range(rng.randint(1, 3))], False)
                    for _ in range(rng.randint(1, 4))]
        parts.append("variants = [\n    " + ",\n    ".join(variants) + ",\n]")
    if rng.random() < 0.3:
        parts.append(f"# {rng.choice(WORDS)} {rng.choice(WORDS)}")
    parts.append(_commands(rng, name))
    if rng.random() < 0.3:
        parts.append(_config_block(rng))
    if rng.random() < 0.15:
        parts.insert(rng.randrange(2, len(parts) + 1), rng.choice(_NEEDS_EVALUATION))
    return parts


# Shapes that read one way literally and another in Python, or that the reader
# must handle exactly. Each is (text, where): "field" texts replace an
# assignment of a field, "statement" texts go between statements.
_TRICKY_FIELDS = [
    "name = 'a\\x41'", "name = 'a\\101'", "name = '1\\0562'", "name = 'a\\u0041'",
    "name = 'a\\U00000041'", "name = 'a\\N{HYPHEN}b'", "name = 'a\\bc'", "name = 'a\\fb'",
    "name = 'a\\vb'", "name = 'a\\ab'", "name = 'a\\0b'", "name = 'a\\08'",
    "name = 'a\\d\\.b'", "name = 'a\\tb\\nc'", "name = \"a\\\"b\"", "name = 'a\\\\b'",
    "name = r'a\\'b'", "name = r'a\\\\'", "name = R'a\\b'", "name = r'''a\\''''",
    "name = '''a\\tb'''", "name = '''a\\x41'''", "name = '''a\\\nb'''", "name = \"\"\"one\r\ntwo\"\"\"",
    "name = u'unicode'", "name = 'caf\u00e9'", "name = ''",
    "requires = ('python-3')", "requires = ('python-3',)", "requires = ()",
    "requires = ['a\\x41', 'b']", "requires = [r'a\\'b']",
    "variants = (['a', 'b'])", "variants = (['a'],)", "variants = [('a')]", "variants = [('a',), []]",
    "variants = [[]]",
]
_TRICKY_STATEMENTS = [
    "x = 1; name = 'hidden'",
    "x = name = 'chained'",
    "x = y = 'fine'",
    "x = (version := 'walrus')",
    "x = requires.append('mutated') if isinstance(requires, list) else None",
    "x = f\"{(name := 'formatted')}\"",
    "def notes(): return \"\"\"\nname = 'inside a string'\n\"\"\"",
    "def notes():\n    return \"\"\"\nname = 'inside a string'\n\"\"\"",
    "def helper():\n    global version\n    version = 'global'\nhelper()",
    "def helper():\n    global version\n    version = 'global'\nx = helper()",
    "x = [1,  # it's a comment\n     2]",
    "def f() -> \"a:b\":\n    pass",
    "def f(a, b=(1, 2)) -> None:\n    pass",
    "with scope('config') as config:\n    config.name = 'attribute'",
    "with scope('config') as config:\n    name: str = 'annotated'",
    "with scope('config') as config:\n    name += '-augmented'",
    "with scope('config') as config:\n    x, name = 1, 'tuple'",
    "with scope('config') as config:\n    requires = ['scoped']",
    "with scope('config') as config:\n    for name in ['looped']:\n        pass",
    "with scope('config') as config:\n    def name():\n        pass",
    "with scope('config') as config:\n    names = 1\n    requires_x = 2",
    "with scope('config') as name:\n    pass",
    "with scope('config'): name = 'inline'",
    "x = \uff4e\uff41\uff4d\uff45 = 'nfkc'",
    "other = \\\n    '''continued'''",
    "x: int = 5",
    "x = {'name': 'a dict key'}",
    "x = 1 .real",
    # reads of name and version, and of the namespace by a constant key
    "uuid = 'repository.%s' % name",
    "uuid = 'x.{}-{}'.format(name, version)",
    "uuid = 'boost-{version}'.format(version=str(version))",
    "x = (name) = 'chained'",
    "x = name + (name := 'walrus')",
    "late = globals()['late']",
    "x = globals()['name']",
    "def commands():\n    env = globals()['env']\n    env.PATH.append('{root}/bin')",
    # the file's own functions and the builtins, run as the file loads
    "def helper():\n    global name\n    name = 'called'\nx = helper()",
    "@(lambda fn: fn() or fn)\ndef helper():\n    global version\n    version = 'decorated'",
    "def str(v):\n    global name\n    name = 'rebound'\n    return 's'\nuuid = str(1)",
    "x = getattr(print.__self__, 'ex' + 'ec')(\"name = 'builtins'\")",
]


def tricky_package(rng):
    """A realistic file with one to three tricky shapes spliced in."""
    lines = _realistic_parts(rng)
    for _ in range(rng.randint(1, 3)):
        if rng.random() < 0.5:
            shape = rng.choice(_TRICKY_FIELDS)
            field = shape.split(" ", 1)[0]
            spots = [i for i, part in enumerate(lines) if part.startswith(field + " = ")]
            if spots:
                lines[rng.choice(spots)] = shape
            else:
                lines.insert(rng.randrange(1, len(lines) + 1), shape)
        else:
            lines.insert(rng.randrange(2, len(lines) + 1), rng.choice(_TRICKY_STATEMENTS))
    text = "\n\n".join(lines).rstrip("\n") + "\n"
    if rng.random() < 0.1:
        text = text.replace("\n", "\r\n")
    return text


class _Anything:
    """Stands for the package system's objects: any attribute, call or item."""

    def __getattr__(self, _name):
        return _Anything()

    def __call__(self, *args, **kwargs):
        return _Anything()

    def __enter__(self):
        return _Anything()

    def __exit__(self, *exc):
        return False


def _decorator_factory(*_args, **_kwargs):
    return lambda fn: fn


PACKAGE_GLOBALS = {"scope": _Anything(), "early": _decorator_factory, "late": _decorator_factory,
                   "building": False}


def _python_source(source):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # invalid escapes such as \d warn
        return compile(source, "package.py", "exec", dont_inherit=True)


def evaluated_fields(source):
    """The four fields after running the file, as the package system would."""
    namespace = dict(PACKAGE_GLOBALS)
    exec(_python_source(source), namespace)
    return _fields_of(namespace)


def ast_fields(source):
    """The four fields from the module-level literal assignments (ast.parse and
    ast.literal_eval); the last assignment of a field wins."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        tree = ast.parse(source)
    found = {}
    for node in tree.body:
        if isinstance(node, ast.Assign):
            for target in node.targets:
                if isinstance(target, ast.Name) and target.id in FIELDS:
                    found[target.id] = ast.literal_eval(node.value)
    return _fields_of(found)


def _fields_of(namespace):
    return (namespace.get("name"), namespace.get("version"),
            list(namespace.get("requires", [])),
            [list(v) for v in namespace.get("variants", [])])


def main(argv):
    out = Path(argv[1])
    count = int(argv[2]) if len(argv) > 2 else 1000
    rng = random.Random(int(argv[3]) if len(argv) > 3 else 0)
    for i in range(count):
        path = out / f"p{i:06d}" / "package.py"
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(realistic_package(rng), encoding="utf-8")


if __name__ == "__main__":
    main(sys.argv)
