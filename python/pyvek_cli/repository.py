"""Package repositories on disk, read statically and family by family.

A repository root holds one directory per package family and, below it, one
directory per version with that version's definition file:

    ROOT/FAMILY/VERSION/package.py

Files are read with `pyvek.parse_static_packages_py`, never evaluated. A file
that the static reader declines needs evaluation by the package system itself;
here it is left out of the family and reported.

Several roots form one repository: a family's versions are merged over the
roots in order, and a version directory found in an earlier root shadows the
same version in later ones (a development root listed first overrides a
release root version by version).
"""

from __future__ import annotations

import errno
import os
from collections.abc import Callable, Iterator, Sequence
from dataclasses import dataclass, field
from pathlib import Path

import pyvek

PACKAGE_FILE = "package.py"


@dataclass(frozen=True)
class BrokenFile:
    """A package file that could not be used at all, and why."""

    path: str
    reason: str


def unreadable_reason(path: str) -> str | None:
    """Why `path` cannot be read as UTF-8 text, or None when it can.

    The batch reader gives the same None for a file it declines and for one it
    cannot read; this tells the two apart for the few files it returned None for.
    """
    try:
        with open(path, "rb") as f:
            f.read().decode("utf-8")
    except OSError as e:
        return f"cannot read: {e.strerror or e}"
    except UnicodeDecodeError:
        return "not valid UTF-8"
    return None


def misplaced_reason(package: pyvek.PackageData, family: str, version: str) -> str | None:
    """Why a package read from FAMILY/VERSION/package.py cannot stand for that
    version (it declares another name or version), or None when it can."""
    if package.name == family and package.version == version:
        return None
    return f"declares {package.name}-{package.version}, expected {family}-{version}"


def is_family_name(name: str) -> bool:
    """Whether `name` may name a family directory.

    Requirement names are free text; anything that is not one plain path
    component (a separator, "..", an ephemeral ".name") never reaches the disk.
    """
    return bool(name) and not name.startswith(".") and "/" not in name and os.sep not in name and "\0" not in name


# Reports a directory or file that exists but cannot be reached: (path, reason).
OnUnreadable = Callable[[str, str], None]

def _is_absent(error: OSError) -> bool:
    """Whether `error` says that there is simply nothing at a path. A name too
    long for the file system (a request can be any text) names nothing either."""
    return isinstance(error, (FileNotFoundError, NotADirectoryError)) or error.errno == errno.ENAMETOOLONG


def _subdirectories(path: str) -> list[str]:
    """The sorted names of the directories in `path`, none when `path` is not a
    directory; OSError when it is one that cannot be listed."""
    try:
        with os.scandir(path) as entries:
            return sorted(e.name for e in entries if e.is_dir())
    except OSError as e:
        if _is_absent(e):
            return []
        raise


def iter_package_files(root: str, on_unreadable: OnUnreadable) -> Iterator[tuple[str, str, str]]:
    """(family, version, path) of every package file under `root`, in name order."""
    try:
        families = _subdirectories(root)
    except OSError as e:
        on_unreadable(root, f"cannot list: {e.strerror or e}")
        return
    for family in families:
        yield from iter_family_files(root, family, on_unreadable)


def iter_family_files(root: str, family: str, on_unreadable: OnUnreadable) -> Iterator[tuple[str, str, str]]:
    """(family, version, path) of every version of `family` under `root`.

    A family or version directory that exists but cannot be read (no
    permission, say) may hide package files: it goes to `on_unreadable`
    rather than being passed over as if it were empty.
    """
    family_dir = os.path.join(root, family)
    try:
        versions = _subdirectories(family_dir)
    except OSError as e:
        on_unreadable(family_dir, f"cannot list: {e.strerror or e}")
        return
    for version in versions:
        path = os.path.join(family_dir, version, PACKAGE_FILE)
        try:
            os.lstat(path)
        except OSError as e:
            if not _is_absent(e):
                on_unreadable(path, f"cannot read: {e.strerror or e}")
            continue
        yield family, version, path


@dataclass
class Repository:
    """The families of one or more roots, loaded on demand for `pyvek.solve`.

    `load_family` is the solver's loading callback. Each family is read once
    (later calls for it answer from memory) and everything that was left out
    is collected for the report: declined files, broken files, and families
    whose every file was left out, which therefore count as not found.
    `root_of` tells which root a loaded version came from.
    """

    roots: Sequence[str]
    note: Callable[[str], None] = lambda message: None
    declined: list[str] = field(default_factory=list)
    broken: list[BrokenFile] = field(default_factory=list)
    not_found: list[str] = field(default_factory=list)
    families: dict[str, list[pyvek.PackageData]] = field(default_factory=dict)
    _roots_of: dict[tuple[str, str], str] = field(default_factory=dict)

    def load_family(self, name: str) -> list[pyvek.PackageData]:
        if name not in self.families:
            self.families[name] = self._read_family(name) if is_family_name(name) else []
        return self.families[name]

    def root_of(self, name: str, version: str) -> str:
        """The root holding the loaded `version` of family `name`."""
        return self._roots_of[name, version]

    def _read_family(self, name: str) -> list[pyvek.PackageData]:
        files: dict[str, tuple[str, str]] = {}  # version directory -> (root, path), earlier roots first
        for root in self.roots:
            for _, version, path in iter_family_files(root, name, self._left_out):
                files.setdefault(version, (root, path))
        if not files:
            return []
        found = []
        packages = pyvek.parse_static_packages_py([path for _, path in files.values()])
        for (version, (root, path)), package in zip(files.items(), packages):
            if package is None:
                self._left_out(path, unreadable_reason(path))
            elif (reason := misplaced_reason(package, name, version)) is not None:
                self._left_out(path, reason)
            else:
                found.append(package)
                self._roots_of[name, version] = root
        if not found:
            self.not_found.append(name)
            self.note(f"family {name!r} has no statically readable package.py; treated as not found")
        return found

    def _left_out(self, path: str, broken_reason: str | None) -> None:
        if broken_reason is None:
            self.declined.append(path)
            self.note(f"{path}: needs evaluation, skipped (pyvek does not evaluate package files)")
        else:
            self.broken.append(BrokenFile(path, broken_reason))
            self.note(f"{path}: {broken_reason}, skipped")


def example_repository() -> str:
    """The example repository shipped with the package."""
    return str(Path(__file__).resolve().parent / "example_repo")
