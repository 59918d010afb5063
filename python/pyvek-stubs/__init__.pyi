"""The `pyvek` Python module — Mox-compatible package resolver."""

from collections.abc import Callable, Sequence
from os import PathLike
from typing import Any, Literal, final

__version__: str

_VariantSelectMode = Literal["version_priority", "intersection_priority"]
_FailureKind = Literal["conflict", "family_not_found", "version_not_found", "reduction", "cycle"]

# `load_family(name)`, or `load_family(name, version_range=text_or_None)` when
# the callback's signature asks for the range.
_LoadFamily = Callable[..., Sequence[PackageData]]

def solve(
    package_requests: Sequence[str],
    packages: Sequence[PackageData] | None = None,
    /,
    *,
    load_family: _LoadFamily | None = None,
    variant_select_mode: _VariantSelectMode = "version_priority",
    filters: Sequence[tuple[str, str]] | None = None,
    max_iterations: int | None = None,
) -> SolveResult: ...
def parse_static_package_py(source: str) -> PackageData | None: ...
def parse_static_packages_py(paths: Sequence[str | PathLike[str]]) -> list[PackageData | None]: ...
@final
class PackageData:
    def __new__(
        cls,
        name: str,
        version: str,
        requires: Sequence[str] | None = None,
        variants: Sequence[Sequence[str]] | None = None,
    ) -> PackageData: ...
    @classmethod
    def from_strings(
        cls,
        name: str,
        version: str,
        requires: Sequence[str] | None = None,
        variants: Sequence[Sequence[str]] | None = None,
    ) -> PackageData: ...
    @classmethod
    def from_mox(cls, pkg: Any) -> PackageData: ...
    @property
    def name(self) -> str: ...
    @name.setter
    def name(self, value: str) -> None: ...
    @property
    def version(self) -> str: ...
    @version.setter
    def version(self, value: str) -> None: ...
    @property
    def requires(self) -> list[str]: ...
    @requires.setter
    def requires(self, value: Sequence[str]) -> None: ...
    @property
    def variants(self) -> list[list[str]]: ...
    @variants.setter
    def variants(self, value: Sequence[Sequence[str]]) -> None: ...

@final
class ResolvedVariant:
    @property
    def name(self) -> str: ...
    @property
    def version(self) -> str: ...
    @property
    def variant_index(self) -> int | None: ...
    @property
    def requires(self) -> list[str]: ...
    @property
    def uri(self) -> str: ...

@final
class SolveResult:
    @property
    def status(self) -> Literal["solved", "failed", "error"]: ...
    @property
    def resolved_packages(self) -> list[ResolvedVariant]: ...
    @property
    def resolved(self) -> list[tuple[str, str, int | None]]: ...
    @property
    def failure_description(self) -> str | None: ...
    @property
    def solve_time_ms(self) -> float: ...
    @property
    def num_iterations(self) -> int: ...
    @property
    def resolved_ephemerals(self) -> list[str]: ...
    @property
    def failure_kind(self) -> _FailureKind | None: ...
    @property
    def failure_families(self) -> list[str]: ...
    @property
    def failure_requirements(self) -> list[str]: ...
