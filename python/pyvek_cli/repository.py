"""Package repositories on disk, read family by family for `pyvek.solve`.

A repository root holds one directory per package family and, below it, one
directory per version with that version's definition file:

    ROOT/FAMILY/VERSION/package.py

Files are read with `pyvek.parse_static_packages_py`. A file that the static
reader declines needs evaluation by the package system itself: a caller that
has one hands in an evaluator (`pyvek_cli.evaluation`), which is given the
paths of such files; without one they are left out and reported.

Several roots form one repository: a family's versions are merged over the
roots in order, and a version directory found in an earlier root shadows the
same version in later ones (a development root listed first overrides a
release root version by version).
"""

from __future__ import annotations

import errno
import os
from collections.abc import Callable, Iterator, Sequence
from dataclasses import dataclass
from pathlib import Path
from typing import Literal, NamedTuple

import pyvek

from pyvek_cli.evaluation import Evaluate, EvaluationError, Outcome, evaluate_safely

PACKAGE_FILE = "package.py"


# How a package file was read: by the static reader, by the caller's
# evaluator, not at all (the static reader declined it and nothing evaluated
# it), or not usable (unreadable, a failed evaluation, or a name or version
# that differs from its directories).
How = Literal["static", "evaluated", "needs evaluation", "unusable"]
STATIC: How = "static"
EVALUATED: How = "evaluated"
NEEDS_EVALUATION: How = "needs evaluation"
UNUSABLE: How = "unusable"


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


EvaluateMany = Callable[[list[str]], list[Outcome]]


class Readings(NamedTuple):
    """How each file of a list was read, by position: `how[i]`, the package
    `packages[i]` of a static or evaluated file (None for the others), and
    `reasons[i]` for an unusable one. Columns rather than a record per file:
    a scan reads tens of thousands of files, and the records would cost a
    good share of reading them."""

    how: list[How]
    packages: list[pyvek.PackageData | None]
    reasons: dict[int, str]


def read_package_files(files: Sequence[tuple[str, str, str]], evaluate_many: EvaluateMany | None = None,
                       read_many: Callable[[list[str]], list[pyvek.PackageData | None]]
                       = pyvek.parse_static_packages_py) -> Readings:
    """Reads the (family, version, path) `files`.

    All are read statically in one batch (`read_many`), and those that the
    static reader returns nothing for are handed to `evaluate_many` in a
    second batch, when it is given: the files it declines, and those it
    cannot read, which the evaluator may (it knows how the package system
    reads files; a file it cannot read either fails with its reason). Every
    package read is checked against the directories its file lies in.
    """
    read = Readings([], read_many([path for _, _, path in files]), {})
    how, packages, reasons = read
    for i, ((family, version, path), package) in enumerate(zip(files, packages)):
        if package is None:
            reason = None if evaluate_many else unreadable_reason(path)
            how.append(NEEDS_EVALUATION if reason is None else UNUSABLE)
        else:
            reason = misplaced_reason(package, family, version)
            how.append(STATIC if reason is None else UNUSABLE)
        if reason is not None:
            packages[i] = None
            reasons[i] = reason
    if evaluate_many is not None:
        declined = [i for i, kind in enumerate(how) if kind == NEEDS_EVALUATION]
        for i, outcome in zip(declined, evaluate_many([files[i][2] for i in declined])):
            family, version, path = files[i]
            if isinstance(outcome, EvaluationError):
                how[i], reasons[i] = UNUSABLE, str(outcome)
            elif outcome is None:  # left out: it still needs evaluation, if it can be read at all
                if (reason := unreadable_reason(path)) is not None:
                    how[i], reasons[i] = UNUSABLE, reason
            elif (reason := misplaced_reason(outcome, family, version)) is None:
                how[i], packages[i] = EVALUATED, outcome
            else:
                how[i], reasons[i] = UNUSABLE, reason
    return read


class Repository:
    """The package families of one or more repository roots, read on demand.

    `Repository(*roots, evaluate=None)`: `load_family` is a loading callback
    for `pyvek.solve` as it is. Each family is read once, its files in one
    static batch over all roots (the first root holding a version shadows
    the later ones), and later calls answer from memory. A file whose
    package declares another name or version than its directories say is
    left out as unusable.

    `evaluate`, when given, is called with the path of each file that the
    static reader declines and returns its `pyvek.PackageData`, or None to
    leave it out; its result is checked like a static read. An exception
    from it, or a result of another type, makes that one file unusable with
    the reason (`pyvek_cli.evaluation.evaluate_safely`), never the resolve.
    Evaluating runs the repository's code in this process: a
    `ProcessEvaluator` runs it in worker processes with a time limit.

    What became of the files is recorded as they are met: the paths that
    were `evaluated`, those `declined` (they needed evaluation and got
    none), the `broken` ones (unusable, with reasons), and `not_found`, the
    families none of whose files could be used. `note`, when given, is told
    of every file left out, and of such families, in a sentence.
    """

    def __init__(self, *roots: str | os.PathLike[str], evaluate: Evaluate | None = None,
                 note: Callable[[str], None] | None = None) -> None:
        self.roots: tuple[str, ...] = tuple(os.fspath(root) for root in roots)
        self.evaluate = evaluate
        self.note = note
        self.declined: list[str] = []
        self.evaluated: list[str] = []
        self.broken: list[BrokenFile] = []
        self.not_found: list[str] = []
        self.families: dict[str, list[pyvek.PackageData]] = {}
        self._roots_of: dict[tuple[str, str], str] = {}

    def load_family(self, name: str) -> list[pyvek.PackageData]:
        """The usable packages of family `name`; none when there is no such family."""
        if name not in self.families:
            self.families[name] = self._read_family(name) if is_family_name(name) else []
        return self.families[name]

    def root_of(self, name: str, version: str) -> str:
        """The root holding the loaded `version` of family `name`."""
        return self._roots_of[name, version]

    def _read_family(self, name: str) -> list[pyvek.PackageData]:
        files: dict[str, tuple[str, str]] = {}  # version directory -> (root, path), earlier roots first
        for root in self.roots:
            for _, version, path in iter_family_files(root, name, self._unreachable):
                files.setdefault(version, (root, path))
        if not files:
            return []
        read = read_package_files([(name, version, path) for version, (_, path) in files.items()],
                                  self._evaluate_many())
        found = []
        for i, (version, (root, path)) in enumerate(files.items()):
            self._record(path, read.how[i], read.reasons.get(i, ""))
            if (package := read.packages[i]) is not None:
                found.append(package)
                self._roots_of[name, version] = root
        if not found:
            self.not_found.append(name)
            self._note(f"family {name!r} has no " + ("usable" if self.evaluate else "statically readable")
                       + " package.py; treated as not found")
        return found

    def _evaluate_many(self) -> EvaluateMany | None:
        evaluate = self.evaluate
        if evaluate is None:
            return None
        return lambda paths: [evaluate_safely(evaluate, path) for path in paths]

    def _unreachable(self, path: str, reason: str) -> None:
        self._record(path, UNUSABLE, reason)

    def _record(self, path: str, how: How, reason: str) -> None:
        if how == EVALUATED:
            self.evaluated.append(path)
        elif how == NEEDS_EVALUATION:
            self.declined.append(path)
            self._note(f"{path}: needs evaluation, skipped (" + (
                "the evaluator left it out" if self.evaluate else "pyvek does not evaluate package files") + ")")
        elif how == UNUSABLE:
            self.broken.append(BrokenFile(path, reason))
            self._note(f"{path}: {reason}, skipped")

    def _note(self, message: str) -> None:
        if self.note is not None:
            self.note(message)


def example_repository() -> str:
    """The example repository shipped with the package."""
    return str(Path(__file__).resolve().parent / "example_repo")
