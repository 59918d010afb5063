"""The README's Python examples each run on their own as written, from the
project's root (where a new user who cloned it stands), and print what the
README shows after each of them."""

import contextlib
import io
import re
from pathlib import Path

ROOT = Path(__file__).parents[1]

# A Python block, then (after any prose without code) the text block of its output, if shown.
EXAMPLE = re.compile(r"^```python\n(.*?)^```\n(?:(?:(?!^```).)*?^```text\n(.*?)^```\n)?", re.M | re.S)


def test_readme_python_examples_print_what_the_readme_shows(monkeypatch):
    examples = EXAMPLE.findall((ROOT / "README.md").read_text())
    assert len(examples) == 6 and all(shown for _, shown in examples)
    monkeypatch.chdir(ROOT)
    for code, shown in examples:
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            exec(compile(code, "README.md", "exec"), {})
        assert out.getvalue() == shown
