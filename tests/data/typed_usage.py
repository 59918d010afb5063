"""A typed use of the whole `pyvek` interface.

The typing tests check it with mypy --strict against the shipped stubs and
then run it, so every line here must both type-check and work.
"""

from __future__ import annotations

import tempfile
from pathlib import Path

import pyvek
from pyvek import PackageData, ResolvedVariant, SolveResult

UNIVERSE = [
    PackageData("platform", "linux"),
    PackageData("python", "3.11.7", variants=[["platform-linux"], ["platform-osx"]]),
    PackageData.from_strings("app", "1.0", ["python-3.11"], None),
]


def load_family(name: str, version_range: str | None = None) -> list[PackageData]:
    return [p for p in UNIVERSE if p.name == name]


def row(variant: ResolvedVariant) -> tuple[str, str, int | None]:
    return variant.name, variant.version, variant.variant_index


def check(result: SolveResult) -> None:
    assert result.status == "solved", result.failure_description
    assert [row(v) for v in result.resolved_packages] == result.resolved
    assert result.num_iterations >= 1 and result.solve_time_ms >= 0.0
    assert all(v.uri.startswith(f"{v.name}/{v.version}/") and v.requires is not None
               for v in result.resolved_packages)
    assert result.resolved_ephemerals == []


def main() -> None:
    check(pyvek.solve(["app"], UNIVERSE))
    check(pyvek.solve(["app"], load_family=load_family, variant_select_mode="intersection_priority",
                      filters=[("name", "app")], max_iterations=100))
    failed = pyvek.solve(["app", "python-3.12"], UNIVERSE)
    assert failed.failure_kind == "version_not_found"
    family: str = failed.failure_families[0]
    assert family == "python" and failed.failure_requirements == ["python-3.12"]

    package = pyvek.parse_static_package_py("name = 'x'\nversion = '1'\n")
    assert package is not None and (package.requires, package.variants) == ([], [])
    package.requires = ("lib-1+",)
    package.variants = [["python-3"], []]
    assert PackageData.from_mox(package).variants == [["python-3"], []]

    with tempfile.TemporaryDirectory() as d:
        path = Path(d, "package.py")
        path.write_text("name = 'x'\nversion = '2'\n")
        found = pyvek.parse_static_packages_py([path, str(path), str(Path(d, "missing.py"))])
    assert [p.version if p else None for p in found] == ["2", "2", None]


if __name__ == "__main__":
    main()
