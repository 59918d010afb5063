"""Evaluating the package files that the static reader declines.

Evaluation is the package system's business: a caller hands in a function
(`Evaluate`) that takes the path of a declined file and returns its
`pyvek.PackageData`, or None to leave the file out. `evaluate_safely` calls
such a function and turns whatever goes wrong into an `EvaluationError`, so
that one bad file never stops a resolve or a scan.

Evaluating runs the repository's own code, which may hang, crash the
interpreter or print. `ProcessEvaluator` runs the function in worker
processes instead: each file has a time limit, a worker that dies or hangs
costs only the file it was on, and several workers evaluate in parallel.
"""

from __future__ import annotations

import importlib
import os
import signal
import sys
import time
from collections import deque
from collections.abc import Callable, Sequence
from dataclasses import dataclass, field
from types import TracebackType
from typing import TYPE_CHECKING, Union

import pyvek

if TYPE_CHECKING:
    from multiprocessing.connection import Connection
    from multiprocessing.process import BaseProcess

Evaluate = Callable[[str], Union[pyvek.PackageData, None]]

DEFAULT_TIMEOUT = 5.0  # seconds a worker may spend on one file


class EvaluationError(Exception):
    """Evaluating one package file failed; the text says how."""


# What evaluating one file gives: its package, None when the evaluator left it
# out, or the failure.
Outcome = Union[pyvek.PackageData, None, EvaluationError]


def _exception_text(error: BaseException) -> str:
    try:
        text = str(error)
    except Exception:  # a broken __str__ must not hide the failure itself
        text = ""
    return f"{type(error).__name__}: {text}" if text else type(error).__name__


def evaluate_safely(evaluate: Evaluate, path: str) -> Outcome:
    """What `evaluate(path)` gives, with its failures as values: an exception
    it raises (an `EvaluationError` as it is), and a result that is neither a
    `PackageData` nor None, each become an `EvaluationError`."""
    try:
        result = evaluate(path)
    except EvaluationError as e:
        return e
    except Exception as e:
        return EvaluationError(f"evaluation raised {_exception_text(e)}")
    if result is None or isinstance(result, pyvek.PackageData):
        return result
    return EvaluationError(f"the evaluator returned {type(result).__name__}, not a PackageData or None")


def load_evaluator(spec: str) -> Evaluate:
    """The function named by `spec`, "MODULE:FUNCTION", imported from `sys.path`.

    Raises ValueError, naming `spec`, when it is malformed, its module cannot
    be imported (whatever the import raised) or holds no such callable.
    """
    module_name, colon, function_name = spec.partition(":")
    if not colon or not module_name or not function_name:
        raise ValueError(f"expected MODULE:FUNCTION, got {spec!r}")
    try:
        module = importlib.import_module(module_name)
    except Exception as e:
        raise ValueError(f"cannot import {module_name!r} (for {spec!r}): {_exception_text(e)}") from e
    function = getattr(module, function_name, None)
    if not callable(function):
        raise ValueError(f"module {module_name!r} has no function {function_name!r}")
    evaluate: Evaluate = function
    return evaluate


# --- worker processes -------------------------------------------------------

# Messages from a worker: READY once, then one per file. A file's outcome
# crosses as the four fields of its package (PackageData does not pickle),
# None, or the text of its EvaluationError.
_READY = "ready"
_Fields = tuple[str, str, list[str], list[list[str]]]
_Message = Union[_Fields, None, str]


def _encode(outcome: Outcome) -> _Message:
    if isinstance(outcome, pyvek.PackageData):
        return (outcome.name, outcome.version, list(outcome.requires), [list(v) for v in outcome.variants])
    return None if outcome is None else str(outcome)


def _decode(message: _Message) -> Outcome:
    if isinstance(message, tuple):
        return pyvek.PackageData(*message)
    return None if message is None else EvaluationError(message)


def _serve(conn: Connection, spec: str) -> None:
    """A worker: evaluates the paths of each list it receives, answering file
    by file, until its parent closes the pipe or sends None."""
    # A Ctrl-C reaches the whole process group: the parent reports it; a
    # worker just goes, without a traceback of its own.
    signal.signal(signal.SIGINT, lambda signum, frame: os._exit(1))
    # What the evaluated files print goes to stderr, from Python or from a
    # program they run: stdout is the command's answer (a JSON object, say).
    os.dup2(2, 1)
    sys.stdout = sys.stderr
    evaluate = load_evaluator(spec)
    try:
        conn.send(_READY)
        while (paths := conn.recv()) is not None:
            for path in paths:
                conn.send(_encode(evaluate_safely(evaluate, path)))
    except (EOFError, OSError):  # the parent is gone
        pass


def _death(process: BaseProcess) -> str:
    process.join(1)
    code = process.exitcode
    if code is not None and code < 0:
        return f"the evaluating process was killed by {signal.Signals(-code).name}"
    return f"the evaluating process died (exit code {code})"


@dataclass(eq=False)
class _Worker:
    process: BaseProcess
    conn: Connection
    files: deque[int] = field(default_factory=deque)  # indexes handed to it, oldest first
    deadline: float = 0.0  # when the oldest of them is over its time limit

    def stop(self) -> None:
        self.conn.close()
        self.process.kill()
        self.process.join()


class ProcessEvaluator:
    """An `Evaluate` function run in worker processes, with a time limit.

    `spec` names the function, "MODULE:FUNCTION"; each worker imports it, so
    it must be importable from `sys.path` (which the workers inherit). The
    constructor imports it too, to fail early with ValueError
    (`load_evaluator`). Called with one path, it evaluates it in a worker and
    returns the package or None, or raises `EvaluationError`; `map` evaluates
    many paths on up to `jobs` workers at once.

    A file whose evaluation raises, returns something else than a
    `PackageData` or None, runs longer than `timeout` seconds, or brings its
    worker down (`os._exit`, a crash) gives an `EvaluationError` saying so;
    the worker is replaced and the other files go on. Workers are started on
    first use and kept until `close` (or the end of a `with` block).
    """

    def __init__(self, spec: str, *, jobs: int = 1, timeout: float = DEFAULT_TIMEOUT) -> None:
        if jobs < 1:
            raise ValueError(f"jobs must be at least 1, not {jobs}")
        if not timeout > 0:
            raise ValueError(f"timeout must be a positive number of seconds, not {timeout}")
        load_evaluator(spec)
        self.spec, self.jobs, self.timeout = spec, jobs, timeout
        self._workers: list[_Worker] = []

    def __call__(self, path: str) -> pyvek.PackageData | None:
        outcome = self.map([path])[0]
        if isinstance(outcome, EvaluationError):
            raise outcome
        return outcome

    def map(self, paths: Sequence[str],
            progress: Callable[[int, int], None] | None = None) -> list[Outcome]:
        """The outcome of each path, in order; `progress(done, total)` is
        called as files finish."""
        from multiprocessing.connection import wait  # imported on first use: it is slow to import

        outcomes: dict[int, Outcome] = {}
        waiting = deque(range(len(paths)))
        while len(outcomes) < len(paths):
            self._hand_out(paths, waiting)
            busy = [w for w in self._workers if w.files]
            now = time.monotonic()
            ready = set(wait([w.conn for w in busy] + [w.process.sentinel for w in busy],
                             max(0.0, min(w.deadline for w in busy) - now)))
            for worker in busy:
                if worker.conn in ready or worker.process.sentinel in ready:
                    self._collect(worker, outcomes, waiting)
                elif time.monotonic() >= worker.deadline:
                    self._fail(worker, outcomes, waiting, f"evaluation ran past the {self.timeout:g} s limit")
            if progress is not None:
                progress(len(outcomes), len(paths))
        return [outcomes[i] for i in range(len(paths))]

    def close(self) -> None:
        """Stops the workers."""
        for worker in self._workers:
            worker.stop()
        self._workers.clear()

    def __enter__(self) -> ProcessEvaluator:
        return self

    def __exit__(self, kind: type[BaseException] | None, error: BaseException | None,
                 traceback: TracebackType | None) -> None:
        self.close()

    def _hand_out(self, paths: Sequence[str], waiting: deque[int]) -> None:
        """Gives every idle worker its next few files, starting workers up to
        `jobs` while files wait."""
        for worker in [w for w in self._workers if not w.process.is_alive()]:
            self._drop(worker)  # died after its last answer
        idle = [w for w in self._workers if not w.files]
        wanted = min(self.jobs - len(self._workers), len(waiting) - len(idle))
        if wanted > 0:
            idle += self._start(wanted)
        # Small lists keep the workers busy between two answers and share the
        # last files out evenly.
        size = max(1, min(16, len(waiting) // (4 * self.jobs)))
        for worker in idle:
            if not waiting:
                break
            worker.files.extend(waiting.popleft() for _ in range(min(size, len(waiting))))
            worker.deadline = time.monotonic() + self.timeout
            worker.conn.send([os.fspath(paths[i]) for i in worker.files])

    def _start(self, count: int) -> list[_Worker]:
        # spawn, not fork: the static reader's threads may be running, and a
        # forked child would inherit a pool without its threads.
        import multiprocessing

        context = multiprocessing.get_context("spawn")
        started = []
        for _ in range(count):
            conn, child_conn = context.Pipe()
            process = context.Process(target=_serve, args=(child_conn, self.spec), daemon=True,
                                      name="pyvek-evaluate")
            process.start()
            child_conn.close()
            started.append(_Worker(process, conn))
        for worker in started:  # started together, so that they import in parallel
            try:
                ready = worker.conn.recv() == _READY
            except EOFError:
                ready = False
            if not ready:
                for other in started:
                    other.stop()
                raise EvaluationError(f"cannot start a process to evaluate with {self.spec}: "
                                      f"{_death(worker.process)}")
        self._workers += started
        return started

    def _collect(self, worker: _Worker, outcomes: dict[int, Outcome], waiting: deque[int]) -> None:
        """Takes every answer the worker has sent; a worker found dead fails
        the file it was on."""
        try:
            while worker.files and worker.conn.poll():
                outcomes[worker.files.popleft()] = _decode(worker.conn.recv())
                worker.deadline = time.monotonic() + self.timeout
        except (EOFError, OSError):
            pass
        if worker.files and not worker.process.is_alive():
            self._fail(worker, outcomes, waiting, _death(worker.process))

    def _fail(self, worker: _Worker, outcomes: dict[int, Outcome], waiting: deque[int], reason: str) -> None:
        """Ends the worker: its current file fails with `reason`, the files
        after it wait for another worker."""
        outcomes[worker.files.popleft()] = EvaluationError(reason)
        waiting.extendleft(reversed(worker.files))
        self._drop(worker)

    def _drop(self, worker: _Worker) -> None:
        worker.stop()
        self._workers.remove(worker)
