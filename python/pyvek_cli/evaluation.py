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
import pickle
import selectors
import signal
import struct
import subprocess
import sys
import time
from collections import deque
from collections.abc import Callable, Sequence
from types import TracebackType
from typing import Union, cast

import pyvek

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

# A worker is `python -c _WORKER SPEC`, talking over its stdin and stdout
# (moved out of the evaluated code's way) in messages: a 4-byte length, then
# a pickle. The parent sends lists of paths; the worker answers READY once,
# then once per file, until its stdin closes. A file's outcome crosses as the
# four fields of its package (PackageData does not pickle), None, or the text
# of its EvaluationError.
_WORKER = "from pyvek_cli.evaluation import _serve; _serve()"
_READY = "ready"
_Fields = tuple[str, str, list[str], list[list[str]]]
_Answer = Union[_Fields, None, str]
_LENGTH = struct.Struct("!I")


def _encode(outcome: Outcome) -> _Answer:
    if isinstance(outcome, pyvek.PackageData):
        return (outcome.name, outcome.version, list(outcome.requires), [list(v) for v in outcome.variants])
    return None if outcome is None else str(outcome)


def _decode(answer: _Answer) -> Outcome:
    if isinstance(answer, tuple):
        return pyvek.PackageData(*answer)
    return None if answer is None else EvaluationError(answer)


def _send(fd: int, message: object) -> None:
    data = pickle.dumps(message)
    view = memoryview(_LENGTH.pack(len(data)) + data)
    while view:
        view = view[os.write(fd, view):]


def _receive(fd: int) -> object:
    """The next message from `fd`, waiting for it; EOFError when the writer is gone."""
    return pickle.loads(_read_exactly(fd, _LENGTH.unpack(_read_exactly(fd, _LENGTH.size))[0]))


def _read_exactly(fd: int, size: int) -> bytes:
    data = b""
    while len(data) < size:
        if not (chunk := os.read(fd, size - len(data))):
            raise EOFError
        data += chunk
    return data


def _serve() -> None:
    """A worker's main: evaluates the paths of each list it receives, with
    the function that its argument names, answering file by file."""
    # A Ctrl-C reaches the whole process group: the parent reports it; a
    # worker just goes, without a traceback of its own.
    signal.signal(signal.SIGINT, lambda signum, frame: os._exit(1))
    # The channel keeps the pipes; the evaluated code reads nothing, and
    # what it prints, from Python or from a program it runs, goes to stderr.
    inbox, outbox = os.dup(0), os.dup(1)
    os.dup2(os.open(os.devnull, os.O_RDONLY), 0)
    os.dup2(2, 1)
    sys.stdout = sys.stderr
    evaluate = load_evaluator(sys.argv[1])
    try:
        _send(outbox, _READY)
        while True:
            for path in cast(list[str], _receive(inbox)):
                _send(outbox, _encode(evaluate_safely(evaluate, path)))
    except (EOFError, OSError):  # the parent is gone
        pass


class _Worker:
    # A plain class: a dataclass would cost every command a millisecond at import.
    def __init__(self, process: subprocess.Popen[bytes], inbox: int, outbox: int) -> None:
        self.process = process
        self.inbox, self.outbox = inbox, outbox  # the parent's ends of its stdin and stdout
        self.files: deque[int] = deque()  # indexes handed to it, oldest first
        self.deadline = 0.0  # when the oldest of them is over its time limit
        self.received = bytearray()  # answers read, not yet taken

    def answers(self) -> list[_Answer]:
        """The answers that have arrived since the last call; EOFError once
        the worker is gone."""
        data = os.read(self.outbox, 1 << 16)
        if not data:
            raise EOFError
        self.received += data
        answers = []
        while len(self.received) >= _LENGTH.size:
            end = _LENGTH.size + _LENGTH.unpack_from(self.received)[0]
            if len(self.received) < end:
                break
            answers.append(pickle.loads(self.received[_LENGTH.size:end]))
            del self.received[:end]
        return answers

    def death(self) -> str:
        try:
            code = self.process.wait(1)
        except subprocess.TimeoutExpired:
            return "the evaluating process stopped answering"
        if code < 0:
            return f"the evaluating process was killed by {signal.Signals(-code).name}"
        return f"the evaluating process died (exit code {code})"

    def stop(self) -> None:
        self.process.kill()
        self.process.wait()
        os.close(self.inbox)
        os.close(self.outbox)


class ProcessEvaluator:
    """An `Evaluate` function run in worker processes, with a time limit.

    `spec` names the function, "MODULE:FUNCTION"; each worker is a new
    interpreter that imports it from the same `sys.path` as this one. The
    constructor imports it here too, to fail early with ValueError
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
        self._selector = selectors.DefaultSelector()

    def __call__(self, path: str) -> pyvek.PackageData | None:
        outcome = self.map([path])[0]
        if isinstance(outcome, EvaluationError):
            raise outcome
        return outcome

    def map(self, paths: Sequence[str],
            progress: Callable[[int, int], None] | None = None) -> list[Outcome]:
        """The outcome of each path, in order; `progress(done, total)` is
        called as files finish."""
        outcomes: dict[int, Outcome] = {}
        waiting = deque(range(len(paths)))
        while len(outcomes) < len(paths):
            self._hand_out(paths, waiting)
            busy = [w for w in self._workers if w.files]
            if not busy:  # every worker it handed out to was gone: start others
                continue
            soonest = min(w.deadline for w in busy)
            for key, _ in self._selector.select(max(0.0, soonest - time.monotonic())):
                self._collect(key.data, outcomes, waiting)
            now = time.monotonic()
            for worker in [w for w in self._workers if w.files and now >= w.deadline]:
                self._fail(worker, outcomes, waiting, f"evaluation ran past the {self.timeout:g} s limit")
            if progress is not None:
                progress(len(outcomes), len(paths))
        return [outcomes[i] for i in range(len(paths))]

    def close(self) -> None:
        """Stops the workers."""
        for worker in list(self._workers):
            self._drop(worker)
        self._selector.close()

    def __enter__(self) -> ProcessEvaluator:
        return self

    def __exit__(self, kind: type[BaseException] | None, error: BaseException | None,
                 traceback: TracebackType | None) -> None:
        self.close()

    def _hand_out(self, paths: Sequence[str], waiting: deque[int]) -> None:
        """Gives every worker that is short of files its next few, starting
        workers up to `jobs` while files wait."""
        idle = sum(not w.files for w in self._workers)
        wanted = min(self.jobs - len(self._workers), len(waiting) - idle)
        if wanted > 0:
            self._start(wanted)
        # Small lists share the last files out evenly; a worker gets its next
        # list while it still has one, so that it never waits for this
        # process to read its answers.
        size = max(1, min(16, len(waiting) // (4 * self.jobs)))
        for worker in [w for w in self._workers if len(w.files) < size]:
            if not waiting:
                break
            files = [waiting.popleft() for _ in range(min(size, len(waiting)))]
            try:
                _send(worker.inbox, [os.fspath(paths[i]) for i in files])
            except OSError:  # gone: the files wait for another worker
                waiting.extendleft(reversed(files))
                # One still holding files is ended by `_collect`, which first
                # takes the answers it sent before it went.
                if not worker.files:
                    self._drop(worker)
                continue
            if not worker.files:
                worker.deadline = time.monotonic() + self.timeout
            worker.files.extend(files)

    def _start(self, count: int) -> None:
        # The same module path as here, so that the evaluator and pyvek import alike.
        environment = {**os.environ, "PYTHONPATH": os.pathsep.join(p or os.getcwd() for p in sys.path)}
        started = []
        for _ in range(count):
            child_stdin, inbox = os.pipe()
            outbox, child_stdout = os.pipe()
            process = subprocess.Popen([sys.executable, "-c", _WORKER, self.spec], stdin=child_stdin,
                                       stdout=child_stdout, env=environment)
            os.close(child_stdin)
            os.close(child_stdout)
            started.append(_Worker(process, inbox, outbox))
        for worker in started:  # started together, so that they import in parallel
            try:
                ready = _receive(worker.outbox) == _READY
            except EOFError:
                ready = False
            if not ready:
                reason = worker.death()
                for other in started:
                    other.stop()
                raise EvaluationError(f"cannot start a process to evaluate with {self.spec}: {reason}")
        for worker in started:
            self._selector.register(worker.outbox, selectors.EVENT_READ, worker)
        self._workers += started

    def _collect(self, worker: _Worker, outcomes: dict[int, Outcome], waiting: deque[int]) -> None:
        """Takes the answers the worker has sent; a worker found dead fails
        the file it was on."""
        try:
            for answer in worker.answers():
                outcomes[worker.files.popleft()] = _decode(answer)
                worker.deadline = time.monotonic() + self.timeout
        except EOFError:
            if worker.files:
                self._fail(worker, outcomes, waiting, worker.death())
            else:
                self._drop(worker)

    def _fail(self, worker: _Worker, outcomes: dict[int, Outcome], waiting: deque[int], reason: str) -> None:
        """Ends the worker: its current file fails with `reason`, the files
        after it wait for another worker."""
        outcomes[worker.files.popleft()] = EvaluationError(reason)
        waiting.extendleft(reversed(worker.files))
        self._drop(worker)

    def _drop(self, worker: _Worker) -> None:
        self._selector.unregister(worker.outbox)
        worker.stop()
        self._workers.remove(worker)
