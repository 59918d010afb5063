"""The `pyvek` command: resolve requests against a package repository on disk,
or scan a repository to see which of its package files read statically."""

from __future__ import annotations

import argparse
import json
import os
import subprocess
import sys
import time
from collections.abc import Sequence
from pathlib import Path
from typing import Any

import pyvek

from pyvek_cli.explain import DEFAULT_BUDGET, Explanation, explain
from pyvek_cli.graph import render_png, to_dot
from pyvek_cli.repository import BrokenFile, Repository, example_repository, iter_package_files, unreadable_reason

EXIT_OK = 0  # resolve: solved; scan: every file was read
EXIT_FAILED = 1  # resolve: no choice of packages satisfies the requests
# 2 is argparse's own code for a bad command line.
EXIT_ERROR = 3  # resolve error, missing repository, unreadable or unwritable file
# The shell's codes for a command ended by SIGINT and by SIGPIPE.
EXIT_INTERRUPTED = 130
EXIT_BROKEN_PIPE = 141

EXIT_CODES_HELP = """\
exit codes:
  0  solved (scan: every package file was read)
  1  the resolve failed: no choice of packages satisfies the requests
  2  bad usage: unknown option, missing request or repository argument
  3  error: the resolver reported an error, a repository is missing, or a
     file could not be read or written
  130  interrupted (Ctrl-C)
  141  the reader of the output went away (a closed pipe)
"""

# A scan of at least this many files shows a progress line on a terminal; the
# files are then read in chunks of this size so that the line can move.
PROGRESS_THRESHOLD = 5000
PROGRESS_CHUNK = 2000


class ToolError(Exception):
    """A failure of the command itself (not of a resolve); exits with EXIT_ERROR."""


def _note(message: str) -> None:
    print(f"pyvek: {message}", file=sys.stderr)


def _check_repository(root: str) -> None:
    try:
        with os.scandir(root):
            pass
    except FileNotFoundError:
        raise ToolError(f"repository not found: {root}") from None
    except OSError as e:
        raise ToolError(f"cannot read repository {root}: {e.strerror or e}") from None


# --- resolve -----------------------------------------------------------------


def _resolved_json(variant: pyvek.ResolvedVariant) -> dict[str, Any]:
    return {
        "name": variant.name,
        "version": variant.version,
        "variant_index": variant.variant_index,
        "uri": variant.uri,
        "requires": variant.requires,
    }


def _result_json(args: argparse.Namespace, roots: Sequence[str], result: pyvek.SolveResult,
                 repo: Repository) -> dict[str, Any]:
    return {
        "status": result.status,
        "requests": args.requests,
        "mode": args.mode,
        "repositories": list(roots),
        "resolved_packages": [_resolved_json(v) for v in result.resolved_packages],
        "resolved_ephemerals": result.resolved_ephemerals,
        "failure_description": result.failure_description,
        "solve_time_ms": result.solve_time_ms,
        "num_iterations": result.num_iterations,
        "declined": repo.declined,
        "broken": [{"path": b.path, "reason": b.reason} for b in repo.broken],
        "not_found": repo.not_found,
    }


def _print_result(result: pyvek.SolveResult) -> None:
    packages = result.resolved_packages
    iterations = f"{result.num_iterations} iteration" + ("" if result.num_iterations == 1 else "s")
    print(f"{result.status} in {result.solve_time_ms:.2f} ms, {iterations}")
    if result.failure_description is not None:
        print(result.failure_description)
    if packages:
        rows = [("name", "version", "variant", "uri")]
        rows += [(p.name, p.version, "-" if p.variant_index is None else str(p.variant_index), p.uri)
                 for p in packages]
        widths = [max(len(row[i]) for row in rows) for i in range(3)]
        for row in rows:
            print("  " + "  ".join(cell.ljust(w) for cell, w in zip(row, widths)) + "  " + row[3])
    if result.resolved_ephemerals:
        print("ephemerals: " + " ".join(result.resolved_ephemerals))


def _write_graph(path: Path, result: pyvek.SolveResult, explanation: Explanation | None) -> None:
    """Writes the resolved graph, or for a failure the graph of its explanation."""
    if result.status == "solved":
        graph = to_dot(result.resolved_packages)
    elif explanation is not None:
        graph = explanation.to_dot()
    else:
        _note(f"no graph written to {path}: the resolve did not succeed")
        return
    try:
        path.write_text(graph, encoding="utf-8")
        picture = render_png(path)
    except subprocess.CalledProcessError as e:
        _note(f"wrote {path}; Graphviz could not render it: {e.stderr.decode(errors='replace').strip()}")
        return
    except OSError as e:
        raise ToolError(f"cannot write graph {path}: {e.strerror or e}") from None
    _note(f"wrote {path}" + (f" and {picture}" if picture else " (install Graphviz for a PNG)"))


def run_resolve(args: argparse.Namespace) -> int:
    roots = args.repo or [example_repository()]
    for root in roots:
        _check_repository(root)
    repo = Repository(roots, note=_note)
    result = pyvek.solve(args.requests, load_family=repo.load_family, variant_select_mode=args.mode)
    if not args.json:
        _print_result(result)  # before the explanation, which takes longer
    explanation = None
    if result.status == "failed" and args.explain_budget > 0:
        explanation = explain(args.requests, load_family=repo.load_family, variant_select_mode=args.mode,
                              budget=args.explain_budget)
    if args.json:
        document = _result_json(args, roots, result, repo)
        document["explanation"] = explanation.to_json() if explanation is not None else None
        print(json.dumps(document, indent=2))
    elif explanation is not None:
        print("\n".join(explanation.lines()))
    if args.dot is not None:
        _write_graph(args.dot, result, explanation)
    if repo.broken:
        raise ToolError(f"{len(repo.broken)} package file(s) could not be used; the result may be incomplete")
    return {"solved": EXIT_OK, "failed": EXIT_FAILED}.get(result.status, EXIT_ERROR)


# --- scan --------------------------------------------------------------------


def _read_all(paths: list[str]) -> list[pyvek.PackageData | None]:
    """Reads `paths` in batches, with a progress line when that is worth it."""
    if len(paths) < PROGRESS_THRESHOLD or not sys.stderr.isatty():
        return pyvek.parse_static_packages_py(paths)
    results: list[pyvek.PackageData | None] = []
    for start in range(0, len(paths), PROGRESS_CHUNK):
        results += pyvek.parse_static_packages_py(paths[start:start + PROGRESS_CHUNK])
        print(f"\rpyvek: read {len(results)}/{len(paths)} package files", end="", file=sys.stderr, flush=True)
    print("\r\033[K", end="", file=sys.stderr, flush=True)
    return results


def run_scan(args: argparse.Namespace) -> int:
    root = args.root
    _check_repository(root)
    # What cannot be reached while listing (a directory without permission,
    # say) is unreadable too, and listed first.
    broken: list[BrokenFile] = []
    files = list(iter_package_files(root, lambda path, reason: broken.append(BrokenFile(path, reason))))
    paths = [path for _, _, path in files]
    start = time.perf_counter()
    packages = _read_all(paths)
    seconds = time.perf_counter() - start

    declined: list[str] = []
    for path, package in zip(paths, packages):
        if package is None:
            reason = unreadable_reason(path)
            if reason is None:
                declined.append(path)
            else:
                broken.append(BrokenFile(path, reason))
    families = len({family for family, _, _ in files})
    rate = f"{len(paths) / seconds:,.0f} files/s" if seconds > 0 and paths else "n/a files/s"
    print(f"scanned {len(paths)} package files in {families} families under {root}")
    print(f"  {sum(package is not None for package in packages)} static")
    print(f"  {len(declined)} need evaluation")
    for path in declined:
        print(f"    {path}")
    print(f"  {len(broken)} unreadable")
    for b in broken:
        print(f"    {b.path}: {b.reason}")
    print(f"read in {seconds * 1000:.1f} ms ({rate})")
    return EXIT_ERROR if broken else EXIT_OK


# --- command line ------------------------------------------------------------


def _seconds(text: str) -> float:
    try:
        seconds = float(text)
    except ValueError:
        seconds = -1.0
    if not 0 <= seconds < float("inf"):
        raise argparse.ArgumentTypeError(f"not a number of seconds: {text!r}")
    return seconds


def build_parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(
        prog="pyvek",
        description="Resolve mox package requests against package repositories on disk\n"
                    "(ROOT/FAMILY/VERSION/package.py), reading package files statically.",
        epilog=EXIT_CODES_HELP,
        formatter_class=argparse.RawDescriptionHelpFormatter,
    )
    commands = parser.add_subparsers(dest="command", required=True, metavar="COMMAND")

    resolve = commands.add_parser(
        "resolve", help="resolve package requests",
        description="Resolve package requests, loading families from the repositories on demand.\n"
                    "Package files that need evaluation are reported and skipped: pyvek does not\n"
                    "evaluate Python.",
        epilog=EXIT_CODES_HELP, formatter_class=argparse.RawDescriptionHelpFormatter)
    resolve.add_argument("requests", nargs="+", metavar="REQUEST",
                         help="a requirement such as python-3.11, usd-23+ or !pyqt")
    resolve.add_argument("--repo", action="append", metavar="ROOT",
                         help="a repository root; repeat for several. A family's versions are merged over "
                              "the roots, the first root holding a version wins. Default: the example "
                              "repository shipped with pyvek")
    resolve.add_argument("--mode", choices=["version_priority", "intersection_priority"],
                         default="version_priority", help="variant selection mode (default: %(default)s)")
    resolve.add_argument("--json", action="store_true", help="print one JSON object instead of text")
    resolve.add_argument("--dot", type=Path, metavar="FILE",
                         help="write the resolved dependency graph in Graphviz DOT (and a PNG beside it "
                              "when Graphviz's dot is installed); on failure, the graph of the clash")
    resolve.add_argument("--explain-budget", type=_seconds, default=DEFAULT_BUDGET, metavar="SECONDS",
                         help="time allowed for explaining a failed resolve: which requests clash and why "
                              "(default: %(default)g; 0 explains nothing)")
    resolve.set_defaults(run=run_resolve)

    scan = commands.add_parser(
        "scan", help="count the package files that read statically",
        description="Read every ROOT/FAMILY/VERSION/package.py with the static batch reader and\n"
                    "report how many are static and which need evaluation.",
        epilog=EXIT_CODES_HELP, formatter_class=argparse.RawDescriptionHelpFormatter)
    scan.add_argument("root", metavar="ROOT", help="the repository root")
    scan.set_defaults(run=run_scan)
    return parser


def main(argv: Sequence[str] | None = None) -> int:
    args = build_parser().parse_args(argv)
    try:
        code: int = args.run(args)
    except ToolError as e:
        print(f"pyvek: error: {e}", file=sys.stderr)
        return EXIT_ERROR
    except KeyboardInterrupt:
        print("pyvek: interrupted", file=sys.stderr)
        return EXIT_INTERRUPTED
    except BrokenPipeError:
        # Output piped into a reader that stopped early (`pyvek scan ROOT | head`).
        # Point stdout at /dev/null so that the interpreter's final flush at
        # exit does not fail again.
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        return EXIT_BROKEN_PIPE
    return code
