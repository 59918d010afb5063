"""The `pyvek` command: resolve requests against a package repository on disk,
or scan a repository to see which of its package files read statically."""

from __future__ import annotations

import argparse
import contextlib
import json
import os
import subprocess
import sys
import time
from collections.abc import Callable, Sequence
from pathlib import Path
from typing import Any, NoReturn

import pyvek

from pyvek_cli.console import INTERRUPTED, outcome_json, wants_json
from pyvek_cli.evaluation import DEFAULT_TIMEOUT, EvaluationError, Outcome, ProcessEvaluator
from pyvek_cli.exit_codes import (EXIT_BROKEN_PIPE, EXIT_CODES_HELP, EXIT_ERROR, EXIT_FAILED, EXIT_INTERRUPTED,
                                  EXIT_OK, EXIT_USAGE)
from pyvek_cli.explain import DEFAULT_BUDGET, Explanation, explain
from pyvek_cli.graph import family_name, render_png, to_dot
from pyvek_cli.repository import (EVALUATED, NEEDS_EVALUATION, STATIC, UNUSABLE, BrokenFile, How, Repository,
                                  example_repository, iter_package_files, read_package_files)

# A scan of at least this many files shows a progress line on a terminal; the
# files are then read in chunks of this size so that the line can move.
PROGRESS_THRESHOLD = 5000
PROGRESS_CHUNK = 2000


class ToolError(Exception):
    """A failure of the command itself (not of a resolve); exits with EXIT_ERROR."""


class UsageError(Exception):
    """A bad command line; exits with EXIT_USAGE after the usage of `parser`."""

    def __init__(self, parser: argparse.ArgumentParser, message: str):
        super().__init__(message)
        self.parser = parser


class _ArgumentParser(argparse.ArgumentParser):
    # Raises rather than exits, so that a bad command line can be reported as
    # JSON too; subcommand parsers are of the same class.
    def error(self, message: str) -> NoReturn:
        raise UsageError(self, message)


def _note(message: str) -> None:
    print(f"pyvek: {message}", file=sys.stderr)


def _error(message: str) -> None:
    _note(f"error: {message}")


def _check_repository(root: str) -> None:
    try:
        with os.scandir(root):
            pass
    except FileNotFoundError:
        raise ToolError(f"repository not found: {root}") from None
    except OSError as e:
        raise ToolError(f"cannot read repository {root}: {e.strerror or e}") from None


def _evaluator(args: argparse.Namespace, jobs: int) -> ProcessEvaluator | None:
    """The evaluator that --evaluate-with names, run in `jobs` worker
    processes, or None without the option."""
    if args.evaluate_with is None:
        return None
    # Imported as `python -m` would: the current directory first.
    sys.path.insert(0, os.getcwd())
    try:
        return ProcessEvaluator(args.evaluate_with, jobs=jobs, timeout=args.evaluate_timeout)
    except ValueError as e:
        raise UsageError(args.parser, f"argument --evaluate-with: {e}") from None


# --- resolve -----------------------------------------------------------------


def _check_requests(parser: argparse.ArgumentParser, requests: Sequence[str]) -> None:
    """Rejects empty requests, requests that name no family and requests that
    do not parse, naming them, before any family is read."""
    if any(not request.strip() for request in requests):
        raise UsageError(parser, "argument REQUEST: a request cannot be empty")
    # The resolver takes "!", "~" or "-1" for requests on a family with an
    # empty name, which never exists.
    nameless = [request for request in requests if not family_name(request)]
    if nameless:
        raise UsageError(parser, "argument REQUEST: a request must name a package family: " + ", ".join(map(repr, nameless)))
    # Over no packages, a solve can only end in "error" for a request it
    # cannot parse; it reads nothing and takes microseconds.
    invalid = [request for request in requests if pyvek.solve([request], []).status == "error"]
    if invalid:
        raise UsageError(parser, "argument REQUEST: not a valid request: " + ", ".join(map(repr, invalid)))


def _resolved_json(variant: pyvek.ResolvedVariant, repo: Repository) -> dict[str, Any]:
    return {
        "name": variant.name,
        "version": variant.version,
        "variant_index": variant.variant_index,
        "uri": variant.uri,
        "requires": variant.requires,
        "repository": repo.root_of(variant.name, variant.version),
    }


def _result_json(args: argparse.Namespace, result: pyvek.SolveResult, repo: Repository,
                 message: str | None, exit_code: int) -> dict[str, Any]:
    return {
        "status": result.status,
        "message": message,
        "exit_code": exit_code,
        "requests": args.requests,
        "mode": args.mode,
        "repositories": list(repo.roots),
        "resolved_packages": [_resolved_json(v, repo) for v in result.resolved_packages],
        "resolved_ephemerals": result.resolved_ephemerals,
        "failure_description": result.failure_description,
        "solve_time_ms": result.solve_time_ms,
        "num_iterations": result.num_iterations,
        "declined": repo.declined,
        "evaluated": repo.evaluated,
        "broken": [{"path": b.path, "reason": b.reason} for b in repo.broken],
        "not_found": repo.not_found,
    }


def _print_result(result: pyvek.SolveResult, repo: Repository) -> None:
    """The result as text: status line, failure description, the table of
    resolved packages (with the root of each when there are several roots)
    and the ephemerals."""
    packages = result.resolved_packages
    iterations = f"{result.num_iterations} iteration" + ("" if result.num_iterations == 1 else "s")
    print(f"{result.status} in {result.solve_time_ms:.2f} ms, {iterations}")
    if result.failure_description is not None:
        print(result.failure_description)
    if packages:
        rows = [["name", "version", "variant", "uri"]]
        rows += [[p.name, p.version, "-" if p.variant_index is None else str(p.variant_index), p.uri]
                 for p in packages]
        if len(repo.roots) > 1:
            rows[0].append("repository")
            for row, p in zip(rows[1:], packages):
                row.append(repo.root_of(p.name, p.version))
        widths = [max(len(row[i]) for row in rows) for i in range(len(rows[0]))]
        for row in rows:
            print("  " + "  ".join(cell.ljust(w) for cell, w in zip(row, widths)).rstrip())
    if result.resolved_ephemerals:
        print("ephemerals: " + " ".join(result.resolved_ephemerals))


def _write_graph(path: Path, result: pyvek.SolveResult, explanation: Explanation | None) -> str:
    """Writes the graph of a solved result, or for a failure the graph of its
    explanation (and its picture); returns what to tell the user."""
    if result.status == "solved":
        graph = to_dot(result.resolved_packages)
    elif explanation is not None:
        graph = explanation.to_dot()
    else:
        return f"no graph written to {path}: the resolve did not succeed"
    try:
        path.write_text(graph, encoding="utf-8")
        picture = render_png(path)
    except subprocess.CalledProcessError as e:
        return f"wrote {path}; Graphviz could not render it: {e.stderr.decode(errors='replace').strip()}"
    except OSError as e:
        raise ToolError(f"cannot write graph {path}: {e.strerror or e}") from None
    return f"wrote {path}" + (f" and {picture}" if picture else " (install Graphviz for a PNG)")


def run_resolve(args: argparse.Namespace) -> int:
    _check_requests(args.parser, args.requests)
    roots = args.repo or [example_repository()]
    evaluator = _evaluator(args, jobs=1)  # a resolve loads one family at a time
    for root in roots:
        _check_repository(root)
    with evaluator or contextlib.nullcontext():
        return _resolve(args, Repository(*roots, evaluate=evaluator, note=_note))


def _resolve(args: argparse.Namespace, repo: Repository) -> int:
    result = pyvek.solve(args.requests, load_family=repo.load_family, variant_select_mode=args.mode)
    # Files that only the explanation reads do not make the resolve's result incomplete.
    broken_in_resolve = len(repo.broken)
    if not args.json:
        _print_result(result, repo)  # before the explanation, which takes longer
    explanation = None
    if result.status == "failed" and args.explain_budget > 0:
        explanation = explain(args.requests, load_family=repo.load_family, variant_select_mode=args.mode,
                              budget=args.explain_budget)
    code = {"solved": EXIT_OK, "failed": EXIT_FAILED}.get(result.status, EXIT_ERROR)
    # Problems of the command itself make the run an error whatever the
    # result, and come after it.
    problems = []
    if broken_in_resolve:
        problems.append(f"{broken_in_resolve} package file(s) could not be used; the result may be incomplete")
    graph_note = None
    if args.dot is not None:
        try:
            graph_note = _write_graph(args.dot, result, explanation)
        except ToolError as e:
            problems.append(str(e))
    if problems:
        code = EXIT_ERROR
    if args.json:
        message = "; ".join(problems) if problems else result.failure_description
        document = _result_json(args, result, repo, message, code)
        document["explanation"] = explanation.to_json() if explanation is not None else None
        print(json.dumps(document, indent=2))
    elif explanation is not None:
        print("\n".join(explanation.lines()))
    if graph_note is not None:
        _note(graph_note)
    for problem in problems:
        _error(problem)
    return code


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


def _evaluation_progress() -> Callable[[int, int], None] | None:
    """A progress line for evaluation on a terminal, updated at most ten
    times a second (a file may take microseconds)."""
    if not sys.stderr.isatty():
        return None
    shown = 0.0

    def show(done: int, total: int) -> None:
        nonlocal shown
        if done < total and time.monotonic() - shown < 0.1:
            return
        shown = time.monotonic()
        print(f"\rpyvek: evaluated {done}/{total} package files", end="", file=sys.stderr, flush=True)
        if done == total:
            print("\r\033[K", end="", file=sys.stderr, flush=True)

    return show


def _evaluate_all(evaluator: ProcessEvaluator) -> Callable[[list[str]], list[Outcome]]:
    progress = _evaluation_progress()
    return lambda paths: evaluator.map(paths, progress)


def _file_json(path: str, how: How, package: pyvek.PackageData | None, reason: str | None) -> dict[str, Any]:
    entry: dict[str, Any] = {"path": path, "read": how}
    if package is not None:
        entry.update(name=package.name, version=package.version, requires=package.requires,
                     variants=package.variants)
    if reason is not None:
        entry["reason"] = reason
    return entry


def run_scan(args: argparse.Namespace) -> int:
    root = args.root
    evaluator = _evaluator(args, jobs=args.jobs)
    _check_repository(root)
    start = time.perf_counter()
    # What cannot be reached while listing (a directory without permission,
    # say) is unusable too, and listed first.
    unreachable: list[BrokenFile] = []
    files = list(iter_package_files(root, lambda path, reason: unreachable.append(BrokenFile(path, reason))))
    if not files and not unreachable:  # a mistyped root, or one level off
        raise ToolError(f"no package files under {root} (expected ROOT/FAMILY/VERSION/package.py)")
    try:
        with evaluator or contextlib.nullcontext():
            read = read_package_files(files, evaluate_many=_evaluate_all(evaluator) if evaluator else None,
                                      read_many=_read_all)
    except EvaluationError as e:  # no worker could start
        raise ToolError(str(e)) from None
    seconds = time.perf_counter() - start

    paths = [path for _, _, path in files]
    declined = [path for path, how in zip(paths, read.how) if how == NEEDS_EVALUATION]
    broken = unreachable + [BrokenFile(paths[i], reason) for i, reason in sorted(read.reasons.items())]
    families = len({family for family, _, _ in files})
    code = EXIT_ERROR if broken else EXIT_OK
    if args.json:
        counts = {STATIC: read.how.count(STATIC), EVALUATED: read.how.count(EVALUATED),
                  NEEDS_EVALUATION: len(declined), UNUSABLE: len(broken)}
        entries = [_file_json(b.path, UNUSABLE, None, b.reason) for b in unreachable]
        entries += [_file_json(path, how, package, read.reasons.get(i))
                    for i, (path, how, package) in enumerate(zip(paths, read.how, read.packages))]
        print(json.dumps({
            "status": "scanned",
            "message": f"{len(broken)} package file(s) could not be used" if broken else None,
            "exit_code": code,
            "root": root,
            "evaluate_with": args.evaluate_with,
            "package_files": len(files),
            "families": families,
            "counts": counts,
            "seconds": seconds,
            "files": entries,
        }, indent=2))
        return code
    rate = f"{len(files) / seconds:,.0f} files/s" if seconds > 0 and files else "n/a files/s"
    print(f"scanned {len(files)} package files in {families} families under {root}")
    print(f"  {read.how.count(STATIC)} static")
    if evaluator is not None:
        print(f"  {read.how.count(EVALUATED)} evaluated")
    print(f"  {len(declined)} need evaluation")
    for path in declined:
        print(f"    {path}")
    print(f"  {len(broken)} unusable")
    for b in broken:
        print(f"    {b.path}: {b.reason}")
    print(f"scanned in {seconds * 1000:.1f} ms ({rate})")
    return code


# --- command line ------------------------------------------------------------


def _seconds(text: str) -> float:
    try:
        seconds = float(text)
    except ValueError:
        seconds = -1.0
    if not 0 <= seconds < float("inf"):
        raise argparse.ArgumentTypeError(f"not a number of seconds: {text!r}")
    return seconds


def _time_limit(text: str) -> float:
    seconds = _seconds(text)
    if seconds == 0:
        raise argparse.ArgumentTypeError(f"not a time limit: {text!r}")
    return seconds


def _jobs(text: str) -> int:
    if not text.isdigit() or int(text) < 1:
        raise argparse.ArgumentTypeError(f"not a number of processes: {text!r}")
    return int(text)


def _add_evaluation_arguments(parser: argparse.ArgumentParser) -> None:
    parser.add_argument("--evaluate-with", metavar="MODULE:FUNCTION",
                        help="evaluate the package files that do not read statically with this function, "
                             "imported from the current directory or PYTHONPATH: it takes a file's path and "
                             "returns a pyvek.PackageData, or None to skip the file. This runs your code, and "
                             "the repository's, on the repository's files")
    parser.add_argument("--evaluate-timeout", type=_time_limit, default=DEFAULT_TIMEOUT, metavar="SECONDS",
                        help="time allowed for evaluating one file; a file that takes longer is unusable "
                             "(default: %(default)g)")


def build_parser() -> argparse.ArgumentParser:
    parser = _ArgumentParser(
        prog="pyvek",
        description="Resolve mox package requests against package repositories on disk\n"
                    "(ROOT/FAMILY/VERSION/package.py), reading package files statically.",
        epilog=EXIT_CODES_HELP,
        formatter_class=argparse.RawDescriptionHelpFormatter,
    )
    parser.add_argument("--version", action="version", version=f"%(prog)s {pyvek.__version__}")
    commands = parser.add_subparsers(dest="command", required=True, metavar="COMMAND")

    resolve = commands.add_parser(
        "resolve", help="resolve package requests",
        description="Resolve package requests, loading families from the repositories on demand.\n"
                    "Package files that need evaluation are reported and skipped, unless\n"
                    "--evaluate-with names your evaluator for them: pyvek itself does not evaluate\n"
                    "Python.",
        epilog=EXIT_CODES_HELP, formatter_class=argparse.RawDescriptionHelpFormatter)
    resolve.add_argument("requests", nargs="+", metavar="REQUEST",
                         help="a requirement such as python-3.11, usd-23+ or !pyqt")
    resolve.add_argument("--repo", action="append", metavar="ROOT",
                         help="a repository root; repeat for several. A family's versions are merged over "
                              "the roots, the first root holding a version wins. Default: the example "
                              "repository shipped with pyvek")
    resolve.add_argument("--mode", choices=["version_priority", "intersection_priority"],
                         default="version_priority", help="variant selection mode (default: %(default)s)")
    resolve.add_argument("--json", action="store_true",
                         help="print one JSON object instead of text, for every outcome (errors too), with "
                              "its status, message and exit code")
    resolve.add_argument("--dot", type=Path, metavar="FILE",
                         help="write the resolved dependency graph in Graphviz DOT (and a PNG beside it "
                              "when Graphviz's dot is installed); on failure, the graph of the clash")
    resolve.add_argument("--explain-budget", type=_seconds, default=DEFAULT_BUDGET, metavar="SECONDS",
                         help="time allowed for explaining a failed resolve: which requests clash, why, and "
                              "which changes to them resolve (default: %(default)g; 0 explains nothing)")
    _add_evaluation_arguments(resolve)
    resolve.set_defaults(run=run_resolve, parser=resolve)

    scan = commands.add_parser(
        "scan", help="count the package files that read statically",
        description="Read every ROOT/FAMILY/VERSION/package.py with the static batch reader, make\n"
                    "the checks that a resolve makes (name and version against the directories),\n"
                    "and report how many are static, which need evaluation and which are unusable.\n"
                    "With --evaluate-with, the files that need evaluation are evaluated by your\n"
                    "function in worker processes, each within a time limit.",
        epilog=EXIT_CODES_HELP, formatter_class=argparse.RawDescriptionHelpFormatter)
    scan.add_argument("root", metavar="ROOT", help="the repository root")
    scan.add_argument("--json", action="store_true",
                      help="print one JSON object instead of text: the counts, and each package file with how "
                           "it was read and, when it could be used, its name, version, requires and variants")
    _add_evaluation_arguments(scan)
    cores = len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count() or 1
    scan.add_argument("--jobs", type=_jobs, default=cores, metavar="N",
                      help="processes that evaluate files at once (default: %(default)s, the cores)")
    scan.set_defaults(run=run_scan, parser=scan)
    return parser


def _report(status: str, message: str, code: int, as_json: bool,
            parser: argparse.ArgumentParser | None = None) -> int:
    """Reports an outcome that is not a resolve result: one JSON object on
    stdout with --json, and the message on stderr (after the usage of
    `parser`, for a bad command line)."""
    if as_json:
        print(outcome_json(status, message, code))
    if parser is not None:
        parser.print_usage(sys.stderr)
        print(f"{parser.prog}: error: {message}", file=sys.stderr)
    else:
        _note(message if status == INTERRUPTED else f"error: {message}")
    return code


def main(argv: Sequence[str] | None = None) -> int:
    argv = sys.argv[1:] if argv is None else list(argv)
    as_json = wants_json(argv)
    try:
        args = build_parser().parse_args(argv)
        code: int = args.run(args)
    except UsageError as e:
        return _report("usage_error", str(e), EXIT_USAGE, as_json, e.parser)
    except ToolError as e:
        return _report("error", str(e), EXIT_ERROR, as_json)
    except KeyboardInterrupt:
        return _report(INTERRUPTED, INTERRUPTED, EXIT_INTERRUPTED, as_json)
    except BrokenPipeError:
        # Output piped into a reader that stopped early (`pyvek scan ROOT | head`).
        # Point stdout at /dev/null so that the interpreter's final flush at
        # exit does not fail again.
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        return EXIT_BROKEN_PIPE
    return code
