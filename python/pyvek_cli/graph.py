"""The dependency graph of a resolve, in Graphviz DOT.

Nodes are the resolved packages; an edge runs from a package to every other
resolved package that one of its requirements names, labelled with that
requirement. Conflict ("!") and weak ("~") requirements pull nothing in and
draw no edge.

Example: resolving `app` where app-1 requires lib-2+ gives

    digraph resolve {
      rankdir=LR;
      node [shape=box];
      "lib" [label="lib-2.1"];
      "app" [label="app-1[0]"];
      "app" -> "lib" [label="lib-2+"];
    }
"""

from __future__ import annotations

import shutil
import subprocess
from collections.abc import Sequence
from pathlib import Path

import pyvek

_NAME_DELIMITERS = "-@#<=>"


def family_name(requirement: str) -> str:
    """The family that a requirement text names, whatever its kind ("!foo-1" names foo)."""
    if requirement.startswith(("!", "~")):
        requirement = requirement[1:]
    end = next((i for i, c in enumerate(requirement) if c in _NAME_DELIMITERS), len(requirement))
    return requirement[:end]


def required_family(requirement: str) -> str | None:
    """The family that a requirement text pulls in, or None for "!" and "~" ones."""
    if requirement.startswith(("!", "~")):
        return None
    return family_name(requirement)


def quote(text: str) -> str:
    """`text` as a DOT string."""
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def _label(variant: pyvek.ResolvedVariant) -> str:
    index = "" if variant.variant_index is None else f"[{variant.variant_index}]"
    return f"{variant.name}-{variant.version}{index}"


def to_dot(packages: Sequence[pyvek.ResolvedVariant]) -> str:
    resolved = {p.name for p in packages}
    lines = ["digraph resolve {", "  rankdir=LR;", "  node [shape=box];"]
    lines += [f"  {quote(p.name)} [label={quote(_label(p))}];" for p in packages]
    for p in packages:
        for requirement in p.requires:
            target = required_family(requirement)
            if target in resolved and target != p.name:
                lines.append(f"  {quote(p.name)} -> {quote(target)} [label={quote(requirement)}];")
    lines.append("}")
    return "\n".join(lines) + "\n"


def png_path(dot_path: Path) -> Path:
    """Where the rendered picture of `dot_path` goes: beside it, ending in .png."""
    if dot_path.suffix in (".dot", ".gv"):
        return dot_path.with_suffix(".png")
    return dot_path.with_name(dot_path.name + ".png")


def render_png(dot_path: Path) -> Path | None:
    """Renders `dot_path` with Graphviz when its `dot` is on the PATH.

    Returns the picture's path, or None when Graphviz is not installed.
    Raises OSError or subprocess.CalledProcessError when `dot` fails.
    """
    dot = shutil.which("dot")
    if dot is None:
        return None
    out = png_path(dot_path)
    subprocess.run([dot, "-Tpng", str(dot_path), "-o", str(out)], check=True, capture_output=True)
    return out
