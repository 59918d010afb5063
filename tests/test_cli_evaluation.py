"""`pyvek resolve` and `pyvek scan` with the user's evaluator for the package
files that need evaluation (`--evaluate-with`), and `scan --json`."""

import json
import os
import pty
import subprocess
from pathlib import Path

import pytest

import pyvek
from test_cli import PYVEK, EXIT_ERROR, EXIT_OK, EXIT_USAGE
from test_evaluation import BEHAVIOURS, DATA, EVALUATOR, TIME_LIMIT, declined_file, write_files
import package_evaluators

ROOT = Path(__file__).parents[1]
EXAMPLE = ROOT / "examples" / "repo"


def pyvek_run(*args, pythonpath=DATA, cwd=None):
    env = {**os.environ, "PYTHONPATH": os.pathsep.join([str(pythonpath), os.environ.get("PYTHONPATH", "")])}
    return subprocess.run([str(PYVEK), *map(str, args)], capture_output=True, text=True, env=env, cwd=cwd)


def scan_json(*args, **kwargs):
    done = pyvek_run("scan", "--json", *args, **kwargs)
    return done, json.loads(done.stdout)


def evaluating(*args):
    return [*args, "--evaluate-with", EVALUATOR, "--evaluate-timeout", TIME_LIMIT]


@pytest.fixture
def behaviours_repo(tmp_path):
    """A family per behaviour of the evaluator, each with one declined file
    and an older static one, and the Python they require."""
    files = {"python/3.11": "name = 'python'\nversion = '3.11'\n"}
    for b in BEHAVIOURS:
        files[f"{b}/1.0"] = declined_file(b, name=b)
        files[f"{b}/0.5"] = f"name = {b!r}\nversion = '0.5'\n"
    return write_files(tmp_path / "repo", files)


def expected(behaviour):
    how, reason = BEHAVIOURS[behaviour]
    return how, reason and reason.replace("fam-", f"{behaviour}-")


def test_scan_evaluates_in_workers_and_lists_every_failure(behaviours_repo):
    done, out = scan_json(*evaluating(behaviours_repo, "--jobs", 2))
    assert done.returncode == EXIT_ERROR and out["exit_code"] == EXIT_ERROR and out["status"] == "scanned"
    by_path = {f["path"]: f for f in out["files"]}
    for b in BEHAVIOURS:
        declined = by_path[str(behaviours_repo / b / "1.0/package.py")]
        assert (declined["read"], declined.get("reason")) == expected(b)
        assert by_path[str(behaviours_repo / b / "0.5/package.py")]["read"] == "static"
    unusable = sum(how == "unusable" for how, _ in BEHAVIOURS.values())
    assert out["counts"] == {"static": 10, "evaluated": 2, "needs evaluation": 1, "unusable": unusable}
    assert out["message"] == f"{unusable} package file(s) could not be used"
    # What the evaluated file printed went to stderr; stdout held the JSON alone.
    assert f"evaluating {behaviours_repo}/print/1.0/package.py" in done.stderr


@pytest.mark.parametrize("behaviour", BEHAVIOURS)
def test_resolve_uses_the_evaluator_and_survives_it(behaviours_repo, behaviour):
    done = pyvek_run("resolve", behaviour, "--json", *evaluating("--repo", behaviours_repo))
    out = json.loads(done.stdout)
    how, reason = expected(behaviour)
    path = str(behaviours_repo / behaviour / "1.0/package.py")
    assert out["status"] == "solved"
    assert [p["uri"] for p in out["resolved_packages"]][-1] == f"{behaviour}/{'1.0' if how == 'evaluated' else '0.5'}/package.py"
    assert (out["evaluated"], out["declined"]) == ([path] if how == "evaluated" else [],
                                                   [path] if how == "needs evaluation" else [])
    assert out["broken"] == ([{"path": path, "reason": reason}] if reason else [])
    assert done.returncode == (EXIT_ERROR if reason else EXIT_OK)


# Files in the shapes studios write, each with the values a package system
# gives it; the first five need evaluation.
REAL_LOOKING = {
    "studio_env/2.0": '''"""Site environment."""
import os

name = "studio_env"
version = "2.0"
requires = ["python-" + os.environ.get("SITE_PYTHON", "3.11"), "pyyaml"]
''',
    "maya/2024.2": '''name = "maya"
version = "2024.2"


@early()
def requires():
    return ["python-3.10"] if building else ["python-3.10", "qt-5.15"]


@early()
def variants():
    return [["platform-" + p] for p in ("linux", "windows")]
''',
    "houdini/20.0.547": '''name = "houdini"
_major, _minor, _build = 20, 0, 547
version = "%d.%d.%d" % (_major, _minor, _build)
requires = ["python-3.10"]
if _major >= 20:
    requires.append("ocio-2.2+")
''',
    "usd_tools/0.4.1": '''# -*- coding: utf-8 -*-
name = "usd_tools"
version = "0.4.1"

def _py(v):
    return "python-%s" % v

requires = ["usd-23+"] + [_py("3.10")]
variants = [[_py(v)] for v in ("3.10", "3.11")]

def commands():
    env.PYTHONPATH.append("{root}/python")
''',
    "pipeline/3.2.0": '''from studio_site import PYTHON

name = "pipeline"
version = "3.2.0"
requires = ["python-" + PYTHON, "pyyaml-6"]

@late()
def tools():
    return ["publish"]
''',
    "ocio/2.2.1": '''name = "ocio"
version = "2.2.1"
description = "OpenColorIO"
requires = [
    "openexr-3",  # for the LUT baker
    "~python-3",
]
variants = [["platform-linux"], ["platform-windows"]]

def commands():
    env.OCIO = "{root}/config.ocio"

with scope("config") as config:
    config.release_packages_path = "/packages/ext"
''',
    "qt/5.15.2": '''"""Qt."""
name = 'qt'
version = '5.15.2'
requires = ('platform-linux',)
''',
}


def test_scan_reports_each_file_as_its_evaluator_or_python_reads_it(tmp_path):
    root = write_files(tmp_path / "repo", REAL_LOOKING)
    done, out = scan_json(*evaluating(root))
    assert done.returncode == EXIT_OK, done.stderr
    assert {Path(f["path"]).parts[-3]: f["read"] for f in out["files"]} == {
        "studio_env": "evaluated", "maya": "evaluated", "houdini": "evaluated", "usd_tools": "evaluated",
        "pipeline": "evaluated", "ocio": "static", "qt": "static"}
    for file in out["files"]:
        reported = (file["name"], file["version"], file["requires"], file["variants"])
        if file["read"] == "evaluated":
            package = package_evaluators.evaluate(file["path"])
            assert reported == (package.name, package.version, package.requires, package.variants)
        else:  # Python's own reading of the file: running it as the package system does
            assert reported == package_evaluators.fields(file["path"])


def test_scan_json_without_an_evaluator_lists_the_files_that_need_it():
    done, out = scan_json(EXAMPLE, cwd=ROOT)
    assert done.returncode == EXIT_OK and out["exit_code"] == EXIT_OK and out["message"] is None
    assert out["counts"] == {"static": 67, "evaluated": 0, "needs evaluation": 2, "unusable": 0}
    assert out["package_files"] == 69 and out["families"] == 35 and out["evaluate_with"] is None
    needs = [f for f in out["files"] if f["read"] == "needs evaluation"]
    assert needs == [{"path": str(EXAMPLE / f"studio_env/{v}/package.py"), "read": "needs evaluation"}
                     for v in ("1.0.0", "1.1.0")]
    usd = next(f for f in out["files"] if f["path"].endswith("usd/23.11/package.py"))
    static = pyvek.parse_static_package_py(Path(usd["path"]).read_text())
    assert (usd["name"], usd["version"], usd["requires"], usd["variants"]) == (
        static.name, static.version, static.requires, static.variants)


def test_the_readme_example_evaluates_the_studio_files():
    done = pyvek_run("resolve", "studio_env", "--json", "--evaluate-with", "studio_loader:evaluate",
                     pythonpath=ROOT / "examples", cwd=ROOT)
    out = json.loads(done.stdout)
    assert done.returncode == EXIT_OK, done.stderr
    assert out["resolved_packages"][-1]["uri"] == "studio_env/1.1.0/package.py"
    assert [Path(p).parent.name for p in out["evaluated"]] == ["1.0.0", "1.1.0"]


def test_the_evaluator_is_found_in_the_current_directory(tmp_path):
    (tmp_path / "here_evaluator.py").write_text("def evaluate(path):\n    return None\n")
    done = pyvek_run("scan", EXAMPLE, "--evaluate-with", "here_evaluator:evaluate", pythonpath="", cwd=tmp_path)
    assert done.returncode == EXIT_OK, done.stderr
    assert "  0 evaluated\n  2 need evaluation\n" in done.stdout


@pytest.mark.parametrize("args, message", [
    (["--evaluate-with", "package_evaluators"], "argument --evaluate-with: expected MODULE:FUNCTION"),
    (["--evaluate-with", "no_such_module:f"], "argument --evaluate-with: cannot import 'no_such_module'"),
    (["--evaluate-with", "package_evaluators:nope"], "has no function 'nope'"),
    (["--evaluate-timeout", "0"], "argument --evaluate-timeout: not a time limit: '0'"),
    (["--jobs", "0"], "argument --jobs: not a number of processes: '0'"),
])
def test_bad_evaluation_options(args, message):
    for command in (["scan", EXAMPLE], ["resolve", "usd"]):
        if args[0] == "--jobs" and command[0] == "resolve":
            continue
        done = pyvek_run(*command, *args)
        assert done.returncode == EXIT_USAGE and message in done.stderr and done.stdout == ""


def test_evaluation_shows_progress_on_a_terminal(behaviours_repo):
    leader, follower = pty.openpty()
    with os.fdopen(leader, "rb", buffering=0) as terminal:
        done = subprocess.run([str(PYVEK), "scan", *map(str, evaluating(behaviours_repo))], stdout=subprocess.PIPE,
                              stderr=follower, text=True, env={**os.environ, "PYTHONPATH": str(DATA)})
        os.close(follower)
        shown = terminal.read(65536).decode()
    assert done.returncode == EXIT_ERROR
    assert "\rpyvek: evaluated 9/9 package files" in shown


def test_a_scan_whose_workers_cannot_start_is_an_error(tmp_path):
    (tmp_path / "command_only.py").write_text(
        "import sys\nif sys.argv[0] == '-c':  # a worker\n    raise ImportError('not in a worker')\n"
        "def evaluate(path):\n    return None\n")
    done = pyvek_run("scan", EXAMPLE, "--evaluate-with", "command_only:evaluate", pythonpath=tmp_path)
    assert done.returncode == EXIT_ERROR and done.stdout == ""
    assert "pyvek: error: cannot start a process to evaluate with command_only:evaluate: " \
           "the evaluating process died (exit code 1)" in done.stderr
