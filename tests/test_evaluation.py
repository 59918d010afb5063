"""Package files that need evaluation: the repository loader with a caller's
evaluator, in this process and in worker processes."""

import signal
import sys
import time
from pathlib import Path

import pytest

import pyvek
from pyvek_cli import ProcessEvaluator, Repository
from pyvek_cli.evaluation import EvaluationError, evaluate_safely

DATA = Path(__file__).parent / "data"
sys.path.insert(0, str(DATA))
import package_evaluators  # noqa: E402

EVALUATOR = "package_evaluators:evaluate"
TIME_LIMIT = 1.0

# What each behaviour of the evaluator makes of a file of family `fam`,
# version 1.0: how it was read and, for an unusable file, why.
BEHAVIOURS = {
    "package": ("evaluated", None),
    "print": ("evaluated", None),
    "none": ("needs evaluation", None),
    "raise": ("unusable", "evaluation raised RuntimeError: no site configuration"),
    "wrong_name": ("unusable", "declares other-1.0, expected fam-1.0"),
    "wrong_version": ("unusable", "declares fam-9.9, expected fam-1.0"),
    "wrong_type": ("unusable", "the evaluator returned dict, not a PackageData or None"),
    "hang": ("unusable", f"evaluation ran past the {TIME_LIMIT:g} s limit"),
    "die": ("unusable", "the evaluating process died (exit code 7)"),
}
# Those that this process survives; the others need worker processes.
IN_PROCESS = [b for b in BEHAVIOURS if b not in ("hang", "die")]


def declined_file(behaviour, name="fam", version="1.0"):
    """A package file that the static reader declines (it imports), whose
    evaluation does `behaviour`."""
    return (f"import os\n# evaluation: {behaviour}\nname = {name!r}\nversion = {version!r}\n"
            f"requires = ['python-' + os.environ.get('SITE_PYTHON', '3.11')]\n")


def write_files(root, files):
    """files: {"family/version": package.py text}."""
    for where, text in files.items():
        path = root / where / "package.py"
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)
    return root


@pytest.fixture
def evaluators_importable(monkeypatch):
    monkeypatch.syspath_prepend(str(DATA))  # workers start with this path too


def load_fam(tmp_path, behaviour, evaluate):
    root = write_files(tmp_path, {"fam/1.0": declined_file(behaviour), "fam/2.0": "name = 'fam'\nversion = '2.0'\n"})
    repo = Repository(root, evaluate=evaluate)
    return repo, repo.load_family("fam"), str(root / "fam/1.0/package.py")


def check_record(repo, found, path, behaviour):
    how, reason = BEHAVIOURS[behaviour]
    assert [p.version for p in found] == (["1.0", "2.0"] if how == "evaluated" else ["2.0"])
    assert repo.evaluated == ([path] if how == "evaluated" else [])
    assert repo.declined == ([path] if how == "needs evaluation" else [])
    assert [(b.path, b.reason) for b in repo.broken] == ([(path, reason)] if how == "unusable" else [])


@pytest.mark.parametrize("behaviour", IN_PROCESS)
def test_evaluator_behaviours_in_this_process(tmp_path, behaviour):
    repo, found, path = load_fam(tmp_path, behaviour, package_evaluators.evaluate)
    check_record(repo, found, path, behaviour)
    if behaviour == "package":  # the evaluator's fields, as it returned them
        assert found[0].requires == ["python-3.11"]


@pytest.mark.parametrize("behaviour", BEHAVIOURS)
def test_evaluator_behaviours_in_worker_processes(tmp_path, evaluators_importable, behaviour):
    with ProcessEvaluator(EVALUATOR, timeout=TIME_LIMIT) as evaluator:
        repo, found, path = load_fam(tmp_path, behaviour, evaluator)
        check_record(repo, found, path, behaviour)
        # The worker that hung or died was replaced.
        assert evaluator(str(write_files(tmp_path / "more", {"fam/1.0": declined_file("package")})
                             / "fam/1.0/package.py")).version == "1.0"


def test_without_an_evaluator_nothing_is_evaluated(tmp_path):
    repo, found, path = load_fam(tmp_path, "die", None)
    assert [p.version for p in found] == ["2.0"] and repo.declined == [path] and repo.evaluated == []


def test_a_family_that_only_evaluation_gives_is_found_and_solves(tmp_path):
    root = write_files(tmp_path, {"fam/1.0": declined_file("package"), "python/3.11": "name = 'python'\nversion = '3.11'\n"})
    repo = Repository(root, evaluate=package_evaluators.evaluate)
    result = pyvek.solve(["fam"], load_family=repo.load_family)
    assert result.resolved == [("python", "3.11", None), ("fam", "1.0", None)]
    assert repo.not_found == [] and repo.root_of("fam", "1.0") == str(root)


def test_an_earlier_root_shadows_a_later_one_before_anything_is_evaluated(tmp_path):
    first = write_files(tmp_path / "dev", {"fam/1.0": "name = 'fam'\nversion = '1.0'\nrequires = ['dev']\n"})
    second = write_files(tmp_path / "release", {"fam/1.0": declined_file("die"), "fam/0.9": declined_file("package", version="0.9")})
    evaluated = []

    def evaluate(path):
        evaluated.append(path)
        return package_evaluators.evaluate(path)

    repo = Repository(first, second, evaluate=evaluate)
    assert sorted((p.version, p.requires) for p in repo.load_family("fam")) == [("0.9", ["python-3.11"]), ("1.0", ["dev"])]
    assert evaluated == [str(second / "fam/0.9/package.py")]


# A file in another encoding than UTF-8, which its coding line names: the
# static reader cannot read it, Python can.
LATIN_1 = "# -*- coding: latin-1 -*-\n# evaluation: {}\nname = 'fam'\nversion = '1.0'\ndescription = 'caf\xe9'\n"


@pytest.mark.parametrize("behaviour, evaluated, broken", [
    (None, [], [("fam/1.0/package.py", "not valid UTF-8")]),  # no evaluator
    ("package", ["fam/1.0/package.py"], []),
    ("none", [], [("fam/1.0/package.py", "not valid UTF-8")]),
])
def test_a_file_the_static_reader_cannot_read_goes_to_the_evaluator(tmp_path, behaviour, evaluated, broken):
    path = tmp_path / "fam/1.0/package.py"
    path.parent.mkdir(parents=True)
    path.write_bytes(LATIN_1.format(behaviour).encode("latin-1"))
    repo = Repository(tmp_path, evaluate=behaviour and package_evaluators.evaluate)
    repo.load_family("fam")
    assert repo.evaluated == [str(tmp_path / p) for p in evaluated]
    assert [(b.path, b.reason) for b in repo.broken] == [(str(tmp_path / p), r) for p, r in broken]


def test_an_exception_whose_text_fails_still_names_its_type():
    class Unprintable(Exception):
        def __str__(self):
            raise ValueError

    def evaluate(path):
        raise Unprintable

    assert str(evaluate_safely(evaluate, "p")) == "evaluation raised Unprintable"


def test_files_after_a_failure_go_on_in_a_new_worker(tmp_path, evaluators_importable):
    behaviours = ["package", "die"] + ["package"] * 8 + ["hang"] + ["package"] * 9
    paths = [str(write_files(tmp_path, {f"fam{i}/1.0": declined_file(b, name=f"fam{i}")}) / f"fam{i}/1.0/package.py")
             for i, b in enumerate(behaviours)]
    progress = []
    with ProcessEvaluator(EVALUATOR, jobs=2, timeout=TIME_LIMIT) as evaluator:
        outcomes = evaluator.map(paths, lambda done, total: progress.append((done, total)))
    assert [o.name if isinstance(o, pyvek.PackageData) else str(o) for o in outcomes] == [
        f"fam{i}" if b == "package" else BEHAVIOURS[b][1] for i, b in enumerate(behaviours)]
    assert progress[-1] == (20, 20) and progress == sorted(progress)


@pytest.mark.parametrize("spec, message", [
    ("package_evaluators", "expected MODULE:FUNCTION, got 'package_evaluators'"),
    ("no_such_module:evaluate", "cannot import 'no_such_module' (for 'no_such_module:evaluate'): ModuleNotFoundError"),
    ("package_evaluators:no_such", "module 'package_evaluators' has no function 'no_such'"),
    ("package_evaluators:re", "module 'package_evaluators' has no function 're'"),
])
def test_a_bad_evaluator_name_fails_at_once(evaluators_importable, spec, message):
    with pytest.raises(ValueError, match="^" + message.replace("(", r"\(").replace(")", r"\)")):
        ProcessEvaluator(spec)


def test_a_worker_that_cannot_start_is_reported(tmp_path, monkeypatch):
    # Importable here, gone by the time the worker imports it.
    module = tmp_path / "vanishing_evaluator.py"
    module.write_text("def evaluate(path):\n    return None\n")
    monkeypatch.syspath_prepend(str(tmp_path))
    evaluator = ProcessEvaluator("vanishing_evaluator:evaluate")
    module.unlink()
    with pytest.raises(EvaluationError, match="cannot start a process to evaluate with vanishing_evaluator:evaluate"):
        evaluator("p")


def test_a_worker_found_gone_when_given_more_files_loses_none(tmp_path, evaluators_importable, monkeypatch):
    # The worker takes five files, answers three and dies on the fourth
    # before it is handed its next list: every file still gets its outcome.
    from pyvek_cli import evaluation
    behaviours = ["package"] * 3 + ["die"] + ["package"] * 16
    paths = [str(write_files(tmp_path, {f"fam{i}/1.0": declined_file(b, name=f"fam{i}")}) / f"fam{i}/1.0/package.py")
             for i, b in enumerate(behaviours)]
    send, sent = evaluation._send, []

    def late_send(fd, message):
        if len(sent) == 1:
            time.sleep(0.3)  # long enough for the worker to die first
        sent.append(message)
        send(fd, message)

    monkeypatch.setattr(evaluation, "_send", late_send)

    def stuck(signum, frame):
        raise TimeoutError("the evaluator lost a file")

    previous = signal.signal(signal.SIGALRM, stuck)
    signal.setitimer(signal.ITIMER_REAL, 20)
    try:
        with ProcessEvaluator(EVALUATOR, jobs=1, timeout=5) as evaluator:
            outcomes = evaluator.map(paths)
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, previous)
    assert [o.name if isinstance(o, pyvek.PackageData) else str(o) for o in outcomes] == [
        f"fam{i}" if b == "package" else BEHAVIOURS[b][1] for i, b in enumerate(behaviours)]
