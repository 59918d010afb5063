"""The README's Python examples run as written, one after the other, from the
project's root (where a new user who cloned it stands)."""

import re
from pathlib import Path

ROOT = Path(__file__).parents[1]


def test_readme_python_examples_run(monkeypatch, capsys):
    blocks = re.findall(r"^```python\n(.*?)^```", (ROOT / "README.md").read_text(), re.M | re.S)
    assert len(blocks) >= 3
    monkeypatch.chdir(ROOT)
    namespace = {}
    for block in blocks:
        exec(compile(block, "README.md", "exec"), namespace)
    out = capsys.readouterr().out
    assert "solved\n" in out and "failed\n" in out and "67 of 69 files are static" in out
