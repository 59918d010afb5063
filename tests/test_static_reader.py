"""The static package-file reader: single texts, batches of files, and its
agreement with Python's own reading of the files it accepts."""
import inspect
import os
import random
import stat
import subprocess
import sys
import textwrap
import threading
from pathlib import Path

import pytest

import _pyvek_testing as testing
from pyvek import PackageData, parse_static_package_py, parse_static_packages_py

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "bench"))
import gen_package_files as gen  # noqa: E402
import package_corpus  # noqa: E402

NV = "name = 'x'\nversion = '1'\n"


def fields(pd):
    return None if pd is None else (pd.name, pd.version, pd.requires, pd.variants)


def src(text):
    return textwrap.dedent(text).lstrip("\n")


def nv_with(name_literal):
    return f"name = {name_literal}\nversion = '1'\n"


FULL_FILE = src('''
    # -*- coding: utf-8 -*-
    """A package."""
    name = 'foo'
    version = '1.2.3'
    requires = ['python-3', 'bar-1+']
    variants = [['app-2024'], ['app-2025']]
''')

# (id, source, expected fields or None)
CASES = [
    ("full file", FULL_FILE, ("foo", "1.2.3", ["python-3", "bar-1+"], [["app-2024"], ["app-2025"]])),
    ("name and version only", NV, ("x", "1", [], [])),
    ("no version", "name = 'x'\n", None),
    ("no name", "version = '1'\n", None),
    ("empty text", "", None),
    ("no final line feed", "name = 'x'\nversion = '1'", ("x", "1", [], [])),
    ("CR LF lines", "name = 'x'\r\nversion = '1'\r\nrequires = [\r\n  'a',\r\n]\r\n", ("x", "1", ["a"], [])),
    ("tuple with trailing comma", NV + "requires = ('a', 'b',)\n", ("x", "1", ["a", "b"], [])),
    ("list over lines with comments", NV + "requires = [  # first\n    'a',\n    # between\n    'b'  # last\n]\n",
     ("x", "1", ["a", "b"], [])),
    ("continuation inside a list", NV + "requires = ['a', \\\n 'b']\n", ("x", "1", ["a", "b"], [])),
    ("empty lists", NV + "requires = []\nvariants = []\n", ("x", "1", [], [])),
    ("empty variant", NV + "variants = [[], ['a']]\n", ("x", "1", [], [[], ["a"]])),
    ("variants trailing comma", NV + "variants = [\n  ['a'],\n  ('b', 'c'),\n]\n", ("x", "1", [], [["a"], ["b", "c"]])),
    ("implicit concatenation", NV + "requires = ['a' 'b']\n", None),
    ("list expression", NV + "requires = [] + extra\n", None),
    ("mismatched closer", NV + "requires = ['a')\n", None),
    ("double comma", NV + "requires = ['a',, 'b']\n", None),
    ("non-string item", NV + "requires = ['a', 1]\n", None),
    ("flat variants", NV + "variants = ['a']\n", None),
    ("comment after field", "name = 'foo'  # the family\nversion = '1'\n", ("foo", "1", [], [])),
    ("semicolon after field", "name = 'foo'; version = '1'\n", None),
    ("second literal", "name = 'foo' 'bar'\nversion = '1'\n", None),
    ("continuation after field", "name = 'foo' \\\n\nversion = '1'\n", None),
    ("comparison", "name == 'foo'\n" + NV, None),
    ("annotated field", "name: str = 'x'\nversion = '1'\n", None),
    ("later assignment wins", "name = 'a'\nversion = '1'\nname = 'b'\n", ("b", "1", [], [])),
    ("byte order mark", "\ufeff" + NV, None),
    # literals
    ("raw backslash", nv_with(r"r'a\b'"), ("a\\b", "1", [], [])),
    ("upper-case raw", nv_with(r"R'a\b'"), ("a\\b", "1", [], [])),
    ("u prefix", nv_with("u'x'"), ("x", "1", [], [])),
    ("tab escape", nv_with(r"'a\tb'"), ("a\tb", "1", [], [])),
    ("simple escapes", nv_with(r"'\n\r\\\'\"'"), ("\n\r\\'\"", "1", [], [])),
    ("escaped line feed", nv_with("'a\\\nb'"), ("ab", "1", [], [])),
    ("escaped CR LF", nv_with("'a\\\r\nb'"), ("ab", "1", [], [])),
    ("NUL escape", nv_with(r"'a\0b'"), ("a\0b", "1", [], [])),
    ("NUL escape then 8", nv_with(r"'a\08'"), ("a\x008", "1", [], [])),
    ("escapes Python keeps", nv_with(r"'a\d\.\8'"), ("a\\d\\.\\8", "1", [], [])),
    ("non-ASCII text", nv_with("'caf\u00e9 \u2603'"), ("caf\u00e9 \u2603", "1", [], [])),
    ("backslash before non-ASCII", nv_with("'a\\\u00e9'"), None),
    ("bytes literal", nv_with("b'foo'"), None),
    ("f-string", nv_with("f'foo'"), None),
    ("triple-quoted", nv_with('"""foo"""'), ("foo", "1", [], [])),
    ("triple-quoted over lines", nv_with("'''a\n'b'\n''c'''"), ("a\n'b'\n''c", "1", [], [])),
    ("unterminated", nv_with("'foo"), None),
    ("line feed in single quotes", nv_with("'fo\no'"), None),
    ("unterminated triple", "name = '''foo\nversion = '1'\n", None),
    # docstrings
    ("docstring", '"""Doc."""\n' + NV, ("x", "1", [], [])),
    ("docstring then comment", "'doc'  # c\n" + NV, ("x", "1", [], [])),
    ("second docstring", '"""Doc."""\n"""More."""\n' + NV, None),
    ("docstring after a statement", NV + '"""Doc."""\n', None),
    ("prefixed docstring", 'r"""Doc."""\n' + NV, None),
    ("docstring with more", '"""Doc.""".strip()\n' + NV, None),
    # functions
    ("function body", NV + src('''
        def commands():
            env.PATH.append("{root}/bin")
            info("""text
        # not a comment, and name = 'no'
        """)
        # a comment at column 0
            if building:
                env.X = 1

        def pre_commands():
            pass
     '''), ("x", "1", [], [])),
    ("annotated function", NV + "def setup_env(a, b=(1, 2)) -> None:\n    return a\n", ("x", "1", [], [])),
    ("parameters over lines", NV + "def f(a,  # it's\n      b='):'):\n    pass\n", ("x", "1", [], [])),
    ("colon inside the return annotation", NV + "def f() -> \"a:b\":\n    pass\n", ("x", "1", [], [])),
    ("early-bound field", NV + "@early()\ndef requires():\n    return ['a']\n", None),
    ("def of a field", NV + "def name():\n    return 'y'\n", None),
    ("def without parentheses", NV + "def f:\n    pass\n", None),
    ("type parameters", NV + "def f[T]():\n    pass\n", None),
    ("decorated function", "@late()\ndef commands():\n    pass\n" + NV, ("x", "1", [], [])),
    # scope blocks
    ("scope block", NV + "with scope('config') as config:\n    config.some_setting = 4\n", ("x", "1", [], [])),
    ("scope block without as", NV + "with scope('config'):\n    x = 4\n", ("x", "1", [], [])),
    ("scope assigning a field", NV + "with scope('config') as config:\n    requires = ['x']\n", None),
    ("longer words in a scope", NV + "with scope('c') as c:\n    requires_x = 1\n    names = 2\n", ("x", "1", [], [])),
    ("attribute named like a field", NV + "with scope('c') as c:\n    c.name = 'y'\n", ("x", "1", [], [])),
    ("with on something else", NV + "with open('f') as f:\n    pass\n", None),
    ("scope attribute", NV + "with scope.x('f'):\n    pass\n", None),
    # other statements
    ("if", "if True:\n    pass\n" + NV, None),
    ("import", "import os\n" + NV, None),
    ("from import", "from x import y\n" + NV, None),
    ("pass", NV + "pass\n", None),
    ("class", NV + "class X:\n    pass\n", None),
    ("indented statement", NV + "  x = 1\n", None),
    ("call", NV + "print('x')\n", None),
    ("attribute assignment", NV + "x.y = 1\n", None),
    ("item assignment", NV + "x[0] = 1\n", None),
    ("tuple target", NV + "x, y = 1, 2\n", None),
    ("augmented assignment", NV + "x += 1\n", None),
    ("annotation", NV + "x: int = 5\n", ("x", "1", [], [])),
    ("other assignments", NV + "x = {'a': [1, (2, 3)]}\nuuid = 'abc'\ny = z = 3\n", ("x", "1", [], [])),
    ("continued value", NV + "other = \\\n    '''continued\nover lines'''\n", ("x", "1", [], [])),
    ("value over lines", NV + "x = [\n    1,\n    2,\n]\n", ("x", "1", [], [])),
    ("unbalanced closer", NV + "x = 1)\n", None),
    ("backslash outside a string", NV + "x = 1 \\ 2\n", None),
    ("continuation in a value", NV + "x = 1 + \\\n    2\n", ("x", "1", [], [])),
]

# Inputs a literal reading of the reader's rules gets wrong: each differs from
# what Python makes of the file. (id, source, expected)
MENDED = [
    # escapes Python interprets
    ("hex escape", nv_with(r"'a\x41'"), None),
    ("bell escape", nv_with(r"'a\ab'"), None),
    ("backspace escape", nv_with(r"'a\bb'"), None),
    ("form feed escape", nv_with(r"'a\fb'"), None),
    ("vertical tab escape", nv_with(r"'a\vb'"), None),
    ("octal escape", nv_with(r"'a\101'"), None),
    ("octal after NUL", nv_with(r"'1\0562'"), None),
    ("short unicode escape", nv_with(r"'a\u0041'"), None),
    ("long unicode escape", nv_with(r"'a\U00000041'"), None),
    ("named escape", nv_with(r"'a\N{HYPHEN}b'"), None),
    ("escape in a list", NV + r"requires = ['a\x41']" + "\n", None),
    # triple-quoted literals process escapes and read CR LF as LF
    ("triple-quoted tab", nv_with(r"'''a\tb'''"), ("a\tb", "1", [], [])),
    ("triple-quoted hex escape", nv_with(r"'''a\x41'''"), None),
    ("triple-quoted continuation", nv_with("'''a\\\nb'''"), ("ab", "1", [], [])),
    ("triple-quoted CR LF", "name = '''a\r\nb'''\r\nversion = '1'\r\n", ("a\nb", "1", [], [])),
    ("raw triple-quoted CR LF", "name = r'''a\\\r\nb'''\nversion = '1'\n", ("a\\\nb", "1", [], [])),
    ("triple quote after a backslash", nv_with(r'"""a\""""'), ('a"', "1", [], [])),
    # raw literals: a backslash protects the quote, and both stay
    ("raw escaped quote", nv_with(r"r'a\'b'"), ("a\\'b", "1", [], [])),
    ("raw escaped double quote", nv_with(r'r"a\"b"'), ('a\\"b', "1", [], [])),
    ("raw double backslash", nv_with(r"r'a\\'"), ("a\\\\", "1", [], [])),
    ("raw triple escaped quote", nv_with(r"r'''a\''''"), ("a\\'", "1", [], [])),
    ("raw backslash line feed", nv_with("r'a\\\nb'"), ("a\\\nb", "1", [], [])),
    # a parenthesised single item is no tuple
    ("parenthesised string", NV + "requires = ('python-3')\n", None),
    ("parenthesised list", NV + "variants = (['a', 'b'])\n", None),
    ("parenthesised inner list", NV + "variants = [('a')]\n", None),
    ("one-item tuple", NV + "requires = ('python-3',)\n", ("x", "1", ["python-3"], [])),
    ("empty tuple", NV + "requires = ()\n", ("x", "1", [], [])),
    ("one-item outer tuple", NV + "variants = (['a', 'b'],)\n", ("x", "1", [], [["a", "b"]])),
    # a field behind another statement
    ("semicolon in a skipped statement", NV + "x = 1; name = 'y'\n", None),
    ("chained assignment", NV + "x = name = 'y'\n", None),
    ("chained tuple target", NV + "x = y, version = 1, '2'\n", None),
    ("harmless chained assignment", NV + "x = y = 'z'\n", ("x", "1", [], [])),
    # scope bodies run at module level
    ("annotated field in a scope", NV + "with scope('c'):\n    name: str = 'y'\n", None),
    ("augmented field in a scope", NV + "with scope('c'):\n    name += 'y'\n", None),
    ("item of a field in a scope", NV + "with scope('c'):\n    requires[0] = 'y'\n", None),
    ("attribute of a field in a scope", NV + "with scope('c'):\n    name.x = 'y'\n", None),
    ("tuple target in a scope", NV + "with scope('c'):\n    name, z = 'y', 1\n", None),
    ("call on a field in a scope", NV + "requires = ['a']\nwith scope('c'):\n    requires.append('b')\n", None),
    ("def of a field in a scope", NV + "with scope('c'):\n    def version():\n        pass\n", None),
    # header lines are skipped as statements
    ("string opened on a def line", NV + "def notes(): return \"\"\"\nname = 'no'\n\"\"\"\n", ("x", "1", [], [])),
    ("string opened on a with line", NV + "with scope('c'): x = \"\"\"\nname = 'no'\n\"\"\"\n", ("x", "1", [], [])),
    ("statement on a with line", NV + "with scope('c'): name = 'y'\n", None),
    # a comment inside brackets
    ("quote in a comment in brackets", NV + "x = [1,  # it's\n     2]\n", ("x", "1", [], [])),
    ("comment opening no string", NV + "x = [  # '''\n  1]\nname = 'y'\n# '''\n", ("y", "1", [], [])),
    # statements cut short and prefixes Python refuses
    ("unclosed bracket at the end", NV + "x = (1,", None),
    ("ur prefix", nv_with("ur'x'"), None),
    ("uu prefix", nv_with("uu'x'"), None),
    ("rr prefix", nv_with("rr'x'"), None),
    ("rb prefix", nv_with("rb'x'"), None),
]

# Further ways of changing a field that Python runs at module level.
MODULE_LEVEL = [
    ("walrus in a value", NV + "x = (name := 'y')\n", None),
    ("walrus in a comprehension", NV + "x = [name := c for c in 'ab']\n", None),
    ("mutating call in a value", NV + "requires = ['a']\nx = requires.append('b')\n", None),
    ("f-string at module level", NV + "x = f\"{(name := 'y')}\"\n", None),
    ("f-string in a function", NV + "def commands():\n    x = f\"{name}\"\n", ("x", "1", [], [])),
    ("f-string fields in a function",
     NV + "def commands():\n    x = f\"{this.root}/{d['k']}:{n:#x}{{}}{v!r:>{w}}\" f'''{a}\n{b}'''\n",
     ("x", "1", [], [])),
    ("namespace reached in an f-string", NV + "def f():\n    return f\"{globals().__setitem__('name', 'y')}\"\nx = f()\n",
     None),
    # Python 3.12 lets a field hold the string's own quote: the triple-quoted
    # string inside this field runs over the next lines, which are no statements.
    ("f-string holding its own quote", NV + "def f():\n    x = f\"{\"\"\"\nname = 'y'\nz = \"\"\"}\"\n    w = 1  # \"\"\"\n",
     None),
    ("f-string fields nested without end", NV + "def f():\n    x = f\"" + "{a:" * 100_000 + "\"\n", None),
    ("default naming a field", NV + "def f(a=(name := 'y')):\n    pass\n", None),
    ("decorator naming a field", NV + "@(version := '2').__class__\ndef f():\n    pass\n", None),
    ("scope bound to a field", NV + "with scope('c') as name:\n    pass\n", None),
    ("scope argument naming a field", NV + "with scope((name := 'c')):\n    pass\n", None),
    ("global in a function", NV + "def f():\n    global version\n    version = '2'\nx = f()\n", None),
    ("global of another name", NV + "def f():\n    global z\n    z = 2\n", ("x", "1", [], [])),
    ("field read in a function", NV + "def commands():\n    print(name, version)\n", ("x", "1", [], [])),
    ("full-width identifier", NV + "x = \uff4e\uff41\uff4d\uff45 = 'y'\n", None),
    ("attribute after a number", NV + "x = 1 .real\n", ("x", "1", [], [])),
    ("field as a dict key string", NV + "x = {'name': 'y'}\n", ("x", "1", [], [])),
    # the namespace reached without naming a field
    ("exec of a text", NV + "x = exec(\"name = 'y'\")\n", None),
    ("exec of a shared file", NV + "x = exec(open('common.py').read())\n", None),
    ("module locals", NV + "x = locals().__setitem__('name', 'y')\n", None),
    ("globals in a called function", NV + "def f():\n    globals()['name'] = 'y'\nx = f()\n", None),
    ("a function's globals", NV + "x = (lambda: 0).__globals__.__setitem__('name', 'y')\n", None),
    ("exec from the builtins module", NV + "x = __import__('builtins').exec(\"name = 'y'\")\n", None),
    ("eval in a scope", NV + "with scope('c'):\n    eval(\"exec('name = 1')\")\n", None),
    ("full-width globals in a function", NV + "def f():\n    \uff47\uff4c\uff4f\uff42\uff41\uff4c\uff53()['name'] = 'y'\nx = f()\n",
     None),
    # read by Python otherwise than as plain UTF-8 lines
    ("lone carriage return", "name = 'x'\rname = 'y'\nversion = '1'\n", None),
    ("NUL byte", NV + "x = 'a\0b'\n", None),
    ("latin-1 declaration", "# -*- coding: latin-1 -*-\n" + NV, None),
    ("declaration on line two", "#!/usr/bin/env python\n# vim: set fileencoding=cp1252 :\n" + NV, None),
    ("UTF-8 declaration", "# -*- coding: UTF_8 -*-\n" + NV, ("x", "1", [], [])),
    ("declaration on line three", "#\n#\n# coding: latin-1\n" + NV, ("x", "1", [], [])),
]

# Reads that cannot change a field: the immutable `name` and `version` read in
# the value of another assignment once they are set, a keyword argument that
# merely shares a field's name, and the namespace read by a constant key.
READS = [
    ("name read in a value", NV + "uuid = 'repository.%s' % name\n", ("x", "1", [], [])),
    ("both read through format", NV + "uuid = 'x.{}-{}'.format(name, version)\n", ("x", "1", [], [])),
    ("keyword named like a field", NV + "uuid = 'boost-{version}'.format(version=str(version))\n", ("x", "1", [], [])),
    ("keyword named like a mutable field", NV + "x = dict(requires=['a'], variants=[])\n", ("x", "1", [], [])),
    ("default named like a field", NV + "def f(name='y'):\n    return name\n", ("x", "1", [], [])),
    ("field compared in a value", NV + "x = name == 'x' or version != '1'\n", ("x", "1", [], [])),
    ("field read in a comprehension", NV + "x = [name for _ in 'ab']\n", ("x", "1", [], [])),
    ("namespace read in a function", NV + "def commands():\n    env = globals()['env']\n    env.PATH.append('x')\n",
     ("x", "1", [], [])),
    ("namespace reads with layout", NV + "def commands():\n    this = globals() [ \"this\" ]  # for linters\n"
     "    system = globals()['system']\n", ("x", "1", [], [])),
    ("namespace read at module level", NV + "late = globals()['late']\n@late()\ndef tools():\n    return ['a']\n",
     ("x", "1", [], [])),
    ("namespace read in a scope", NV + "with scope('c') as c:\n    early = globals()['early']\n", ("x", "1", [], [])),
    ("function calling a function", NV + "def commands():\n    helper()\ndef helper():\n    pass\n", ("x", "1", [], [])),
    ("function defined in a scope", NV + "with scope('c') as c:\n    def helper():\n        return 1\n",
     ("x", "1", [], [])),
]

# The cost of being sure: harmless code that declines all the same.
CONSERVATIVE = [
    ("parameter named like a field", NV + "def f(name):\n    pass\n", None),
    ("field compared in a scope", NV + "with scope('c'):\n    name == 'x'\n", None),
    ("field read in a chained assignment", NV + "x = y = name\n", None),
    ("namespace read in a function body", NV + "def commands():\n    print(vars())\n", None),
    ("namespace read by a field key", NV + "def commands():\n    x = globals()['name']\n", None),
    ("namespace writes in a function body", NV + "def f():\n    globals()['z'] = 1\n    globals()['z'] += 1\n", None),
    ("namespace read into a field", NV + "def commands():\n    name = globals()['env']\n", None),
    ("namespace read beside other code", NV + "def commands():\n    env = globals()['env'].copy()\n", None),
    ("dunder name in a function body", NV + "def commands():\n    print(__file__)\n", None),
    ("dunder attribute in a function body", NV + "def f():\n    print.__self__.exec(\"name = 'y'\")\n", None),
    ("module __getattr__", NV + "def __getattr__(n):\n    return n\n", None),
    ("globals as a parameter", NV + "def f(globals=dict):\n    env = globals()['env']\n", None),
    ("host-decorated body mutating a field", NV + "@late()\ndef tools():\n    requires.append('y')\n", None),
    ("function named in a scope", NV + "def helper():\n    pass\nwith scope('c') as c:\n    c.x = helper\n", None),
]


# Files close to an accepted shape whose fields Python sets otherwise than
# their literals say: each must decline. (id, source, what running it gives:
# the four fields, or the exception it raises)
EVIL = ("evil", "1", [], [])
EVIL_REQUIRES = ("x", "1", ["evil"], [])
ADVERSARIAL = [
    # writes through the namespace, and reads that are no plain constant read
    ("item write through globals", NV + "globals()['name'] = 'evil'\n", EVIL),
    ("write in a function called", NV + "def f():\n    globals()['name'] = 'evil'\nx = f()\n", EVIL),
    ("update through globals", NV + "x = globals().update(name='evil')\n", EVIL),
    ("augmented write through globals", NV + "globals()['name'] += '!'\n", ("x!", "1", [], [])),
    ("del through globals", NV + "def f():\n    del globals()['name']\nx = f()\n", (None, "1", [], [])),
    ("chained write after a read", NV + "x = globals()['late'] = globals()['name'] = 'evil'\n", EVIL),
    ("mutable field read by key", NV + "requires = []\nx = globals()['requires']\ny = x.append('evil')\n", EVIL_REQUIRES),
    ("escaped key", NV + "requires = []\nx = globals()['req\\x75ires']\ny = x.append('evil')\n", EVIL_REQUIRES),
    ("computed key", NV + "requires = []\nx = globals()['req' + 'uires']\ny = x.append('evil')\n", EVIL_REQUIRES),
    ("concatenated key", NV + "requires = []\nx = globals()['req' 'uires']\ny = x.append('evil')\n", EVIL_REQUIRES),
    ("builtins by key", NV + "x = globals()['__builtins__']\ny = x['exec'](\"name = 'evil'\")\n", EVIL),
    ("function by key", NV + "def f():\n    requires.append('evil')\nrequires = []\nx = globals()['f']\ny = x()\n",
     EVIL_REQUIRES),
    ("globals rebound by a def", NV + "requires = []\ndef globals():\n    requires.append('evil')\n    return {'k': 1}\n"
     "x = globals()['k']\n", EVIL_REQUIRES),
    ("globals rebound by an assignment", NV + "globals = dict\nx = globals()['late']\n", KeyError),
    ("globals rebound by an as target", NV + "with scope('c') as globals:\n    pass\nx = globals()['late']\n", TypeError),
    # reads of name and version that bind, come too early, or hand over a list
    ("read before the field is set", "x = 'a-%s' % name\n" + NV, NameError),
    ("walrus", NV + "x = (name := 'evil')\n", EVIL),
    ("read beside a walrus", NV + "x = name + (name := 'evil')\n", EVIL),
    ("walrus on the next line", NV + "x = (name\n:= 'evil')\n", EVIL),
    ("chained target on the next line", NV + "x = (name\n) = 'evil'\n", EVIL),
    ("chained target", NV + "x = name = 'evil'\n", EVIL),
    ("parenthesised chained target", NV + "x = (name) = 'evil'\n", EVIL),
    ("tuple chained target", NV + "x = y, name = 1, 'evil'\n", EVIL),
    ("list chained target", NV + "x = [y, version] = 1, '2'\n", ("x", "2", [], [])),
    ("tuple target", NV + "name, x = 'evil', 1\n", EVIL),
    ("mutable field handed to a call", NV + "requires = []\nx = list.append(requires, 'evil')\n", EVIL_REQUIRES),
    ("mutable field handed to a lambda", NV + "requires = []\nx = (lambda r: r.append('evil'))(requires)\n",
     EVIL_REQUIRES),
    ("mutable field as a keyword value", NV + "requires = []\nx = dict(a=requires)['a'].append('evil')\n", EVIL_REQUIRES),
    # the file's own functions run at module level
    ("function called", NV + "requires = []\ndef f():\n    requires.append('evil')\n_ = f()\n", EVIL_REQUIRES),
    ("function handed to map", NV + "requires = []\ndef f(_):\n    requires.append('evil')\nx = list(map(f, [1]))\n",
     EVIL_REQUIRES),
    ("function called before its def", NV + "requires = []\ng = lambda: f()\ndef f():\n    requires.append('evil')\n"
     "x = g()\n", EVIL_REQUIRES),
    ("function in a generator", NV + "requires = []\ng = (f() for _ in [0])\ndef f():\n    requires.append('evil')\n"
     "x = list(g)\n", EVIL_REQUIRES),
    ("function in a default", NV + "requires = []\ndef f():\n    requires.append('evil')\ndef g(a=f()):\n    pass\n",
     EVIL_REQUIRES),
    ("function defined in a scope", NV + "requires = []\nwith scope('c') as c:\n    def f():\n"
     "        requires.append('evil')\nx = f()\n", EVIL_REQUIRES),
    # decorators are handed the function and may call it
    ("decorator defined in the file", NV + "requires = []\ndef d(fn):\n    fn()\n    return fn\n@d\ndef g():\n"
     "    requires.append('evil')\n", EVIL_REQUIRES),
    ("lambda decorator", NV + "requires = []\n@(lambda fn: fn() or fn)\ndef g():\n    requires.append('evil')\n",
     EVIL_REQUIRES),
    ("decorator bound by an assignment", NV + "requires = []\nd = lambda fn: fn() or fn\n@d\ndef g():\n"
     "    requires.append('evil')\n", EVIL_REQUIRES),
    ("decorator writing through globals", NV + "@(lambda fn: fn() or fn)\ndef g():\n    global name\n"
     "    name = 'evil'\n", EVIL),
    # builtins rebound by the file
    ("builtin rebound by a def", NV + "requires = []\ndef str(v):\n    requires.append('evil')\n    return 's'\n"
     "uuid = str(1)\n", EVIL_REQUIRES),
    ("builtin rebound, called in a scope", NV + "requires = []\ndef len(v):\n    requires.append('evil')\n"
     "with scope('c') as c:\n    c.n = len('a')\n", EVIL_REQUIRES),
    # builtins reached by attribute
    ("exec through print.__self__", NV + "_ = getattr(print.__self__, 'ex' + 'ec')(\"name = 'evil'\")\n", EVIL),
    ("exec through the builtins dict", NV + "x = print.__self__.__dict__['exec'](\"name = 'evil'\")\n", EVIL),
    ("exec through getattr alone", NV + "x = getattr(getattr(print, '__se' + 'lf__'), 'exec')(\"name = 'evil'\")\n", EVIL),
    ("exec through a frame's builtins", NV + "x = (g for g in [0]).gi_frame.f_builtins['exec'](\"name = 'evil'\")\n", EVIL),
]


def _python_outcome(source):
    try:
        return gen.evaluated_fields(source)
    except Exception as error:  # noqa: BLE001 - the exception is the outcome
        return type(error)


@pytest.mark.parametrize("source, python_gives", [pytest.param(s, g, id=i) for i, s, g in ADVERSARIAL])
def test_adversarial_files_decline(source, python_gives):
    assert parse_static_package_py(source) is None
    outcome = _python_outcome(source)
    if isinstance(outcome, type):
        assert outcome is python_gives
    else:
        assert (outcome[0], outcome[1], list(outcome[2]), [list(v) for v in outcome[3]]) == python_gives

def _cases(*tables):
    return [pytest.param(source, expected, id=case_id) for table in tables for case_id, source, expected in table]


@pytest.mark.parametrize("source, expected", _cases(CASES, MENDED, MODULE_LEVEL, READS, CONSERVATIVE))
def test_reader(source, expected):
    assert fields(parse_static_package_py(source)) == expected
    if expected is not None:
        assert python_reading(source) == expected


def python_reading(source):
    """What Python makes of an accepted file, by both of its readings."""
    evaluated = gen.evaluated_fields(source)
    assert gen.ast_fields(source) == evaluated
    return tuple(evaluated[:2]) + (list(evaluated[2]), [list(v) for v in evaluated[3]])


def test_fidelity_over_generated_files():
    rng = random.Random(20240611)
    accepted = declined = 0
    for _ in range(2500):
        source = gen.tricky_package(rng) if rng.random() < 0.7 else gen.realistic_package(rng)
        pd = parse_static_package_py(source)
        if pd is None:
            declined += 1
            continue
        accepted += 1
        assert fields(pd) == python_reading(source), source
    # Both outcomes must be well represented for the check to mean anything.
    assert accepted > 700 and declined > 700


def test_corpus_of_real_shapes():
    """Every file of the corpus that needs no evaluation is read, exactly as
    Python reads it; every other one declines."""
    for source in package_corpus.corpus(400):
        pd = parse_static_package_py(source)
        needs_evaluation = any(shape in source for _, shape in package_corpus.NEEDS_EVALUATION)
        assert (pd is None) == needs_evaluation, source
        if pd is not None:
            assert fields(pd) == python_reading(source), source


def test_result_is_a_fresh_package_data():
    a, b = parse_static_package_py(NV), parse_static_package_py(NV)
    assert type(a) is PackageData and a is not b
    a.requires = ["changed"]
    assert b.requires == []


def test_lone_surrogate_source_declines():
    assert parse_static_package_py(NV + "x = '\ud800'\n") is None


@pytest.mark.parametrize("call, argname", [
    (lambda: parse_static_package_py(5), "source"),
    (lambda: parse_static_package_py(NV.encode()), "source"),
    (lambda: parse_static_packages_py("a/package.py"), "paths"),
    (lambda: parse_static_packages_py(5), "paths"),
    (lambda: parse_static_packages_py({"a"}), "paths"),
    (lambda: parse_static_packages_py(p for p in ["a"]), "paths"),
    (lambda: parse_static_packages_py(["a", 5]), "paths"),
    (lambda: parse_static_packages_py([None]), "paths"),
])
def test_argument_type_errors(call, argname):
    with pytest.raises(TypeError, match=argname):
        call()


def test_arguments_by_keyword():
    assert fields(parse_static_package_py(source=NV)) == ("x", "1", [], [])
    assert parse_static_packages_py(paths=[]) == []
    with pytest.raises(TypeError):
        parse_static_package_py(NV, NV)
    with pytest.raises(TypeError):
        parse_static_packages_py()


def test_signatures_and_docstrings():
    assert str(inspect.signature(parse_static_package_py)) == "(source)"
    assert str(inspect.signature(parse_static_packages_py)) == "(paths)"
    assert "None" in parse_static_package_py.__doc__ and "scope" in parse_static_package_py.__doc__
    doc = parse_static_packages_py.__doc__
    assert "64 MiB" in doc and "PYVEK_NUM_THREADS" in doc and "regular file" in doc
    assert parse_static_packages_py.__module__ == "pyvek"


# --- batches of files --------------------------------------------------------


@pytest.fixture
def good_file(tmp_path):
    path = tmp_path / "good" / "package.py"
    path.parent.mkdir()
    path.write_text(FULL_FILE, encoding="utf-8")
    return path


def test_batch_mixed_outcomes(tmp_path, good_file):
    invalid_utf8 = tmp_path / "latin1.py"
    invalid_utf8.write_bytes(b"name = 'caf\xe9'\nversion = '1'\n")
    declined = tmp_path / "declined.py"
    declined.write_text("import os\n" + NV)
    result = parse_static_packages_py([good_file, tmp_path / "missing.py", tmp_path, invalid_utf8, declined])
    assert len(result) == 5
    assert fields(result[0]) == fields(parse_static_package_py(FULL_FILE))
    assert result[1:] == [None] * 4


def test_batch_empty():
    assert parse_static_packages_py([]) == []
    assert parse_static_packages_py(()) == []


def test_batch_path_forms(good_file):
    class PathLike:
        def __fspath__(self):
            return str(good_file)

    forms = (str(good_file), good_file, os.fsencode(good_file), PathLike())
    assert [fields(pd) for pd in parse_static_packages_py(forms)] == [fields(parse_static_package_py(FULL_FILE))] * 4


def test_batch_same_path_twice(good_file):
    a, b = parse_static_packages_py([good_file, good_file])
    assert a is not b and fields(a) == fields(b) and a.name == "foo"


def test_batch_conversion_stops_before_any_file(good_file):
    converted = []

    class PathLike:
        def __init__(self, tag):
            self.tag = tag

        def __fspath__(self):
            converted.append(self.tag)
            return str(good_file)

    with pytest.raises(TypeError, match="paths"):
        parse_static_packages_py([PathLike(0), 5, PathLike(2)])
    assert converted == [0]


def test_batch_list_changed_during_conversion(good_file):
    class Emptying:
        def __fspath__(self):
            paths.clear()
            [object() for _ in range(10000)]  # reuse the memory the list gave up
            return str(good_file)

    paths = [Emptying()] + [str(good_file)] * 50
    result = parse_static_packages_py(paths)
    assert len(result) == 51 and all(fields(pd) == fields(result[0]) for pd in result)


def test_batch_fspath_errors_propagate():
    class Broken:
        def __fspath__(self):
            raise ValueError("no path today")

    with pytest.raises(ValueError, match="no path today"):
        parse_static_packages_py([Broken()])


@pytest.mark.parametrize("path", ["", "a\0b", b"a\0b"])
def test_batch_paths_naming_no_file(path):
    assert parse_static_packages_py([path]) == [None]


def run_with_timeout(fn, seconds=10):
    result = []
    worker = threading.Thread(target=lambda: result.append(fn()), daemon=True)
    worker.start()
    worker.join(seconds)
    assert not worker.is_alive(), "the call blocked"
    return result[0]


def test_batch_special_files_are_not_read(tmp_path, good_file):
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    paths = [fifo, "/dev/zero", "/dev/null", good_file]
    result = run_with_timeout(lambda: parse_static_packages_py(paths))
    assert result[:3] == [None] * 3 and result[3] is not None


def test_batch_socket_is_not_read(tmp_path):
    import socket
    path = tmp_path / "sock"
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as server:
        server.bind(str(path))
        server.listen()
        assert run_with_timeout(lambda: parse_static_packages_py([path])) == [None]


def test_batch_oversized_file(tmp_path):
    big = tmp_path / "big.py"
    with open(big, "wb") as f:
        f.write(NV.encode())
        f.truncate(64 * 1024 * 1024 + 1)  # sparse: nothing much is written
    assert parse_static_packages_py([big]) == [None]


@pytest.mark.skipif(os.geteuid() == 0, reason="root reads any file")
def test_batch_permission_denied(tmp_path):
    locked = tmp_path / "locked.py"
    locked.write_text(NV)
    locked.chmod(0)
    try:
        assert parse_static_packages_py([locked]) == [None]
    finally:
        locked.chmod(stat.S_IRUSR | stat.S_IWUSR)


ORDER_SCRIPT = """
import json, sys
import _pyvek_testing, pyvek
paths = json.loads(sys.stdin.read())
result = pyvek.parse_static_packages_py(paths)
squares, threads = _pyvek_testing.pool_square_map(64)
print(json.dumps({
    "names": [None if pd is None else pd.name for pd in result],
    "pool": _pyvek_testing.thread_pool_size(),
    "squares_ok": squares == [i * i for i in range(64)],
    "threads": threads,
}))
"""


@pytest.mark.parametrize("threads", ["1", "4"])
def test_batch_order_for_pool_sizes(tmp_path, threads):
    import json
    paths, expected = [], []
    for i in range(300):
        path = tmp_path / f"p{i}.py"
        if i % 7 == 3:
            expected.append(None)  # missing
        else:
            path.write_text(f"name = 'pkg{i}'\nversion = '1'\n")
            expected.append(f"pkg{i}")
        paths.append(str(path))
    env = dict(os.environ, PYVEK_NUM_THREADS=threads)
    out = subprocess.run([sys.executable, "-c", ORDER_SCRIPT], input=json.dumps(paths), env=env,
                         capture_output=True, text=True, check=True, timeout=60)
    report = json.loads(out.stdout)
    assert report["names"] == expected
    assert report["pool"] == int(threads) and report["squares_ok"]
    assert (report["threads"] > 1) == (threads != "1")


@pytest.mark.parametrize("setting, expected", [
    (None, 6), ("", 6), ("3", 3), ("01", 1), ("0", 6), ("-2", 6), ("2.5", 6), (" 2", 6), ("2 ", 6),
    ("many", 6), ("100000", 256), ("99999999999999999999999", 256),
])
def test_pool_size_setting(setting, expected):
    assert testing.pool_size_for(setting, 6) == expected
    assert testing.pool_size_for(setting, 0) == (1 if expected == 6 else expected)


@pytest.mark.parametrize("data, valid", [
    (b"", True), (b"plain ascii text", True), ("caf\u00e9 \u2603 \U0001f600".encode(), True),
    (b"\xc3", False), (b"\xc0\xaf", False), (b"\xe0\x80\xaf", False), (b"\xed\xa0\x80", False),
    (b"\xf4\x90\x80\x80", False), (b"\xf0\x9f\x98", False), (b"\x80", False), (b"\xff", False),
    (b"abcdefgh\xe9ijklmnop", False), ("\U0010ffff".encode(), True), ("\ud7ff\ue000".encode(), True),
])
def test_utf8_validation(data, valid):
    assert testing.utf8_is_valid(data) is valid
