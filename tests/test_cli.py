"""The `pyvek` command, run as users run it: the installed console script in a
subprocess, against the shipped example repository and small repositories
built on the fly."""

import errno
import importlib.metadata
import json
import os
import pty
import re
import subprocess
import sys
from pathlib import Path

import pytest

from pyvek_cli import cli

PYVEK = Path(sys.executable).with_name("pyvek")

EXIT_OK, EXIT_FAILED, EXIT_USAGE, EXIT_ERROR = 0, 1, 2, 3

# A family whose requirements are only known once its file is evaluated.
NEEDS_EVALUATION = "import os\nname = 'evalonly'\nversion = '1.0'\nrequires = [os.environ['X']]\n"


def package_file(name, version, requires=(), variants=()):
    lines = [f"name = {name!r}", f"version = {version!r}"]
    if requires:
        lines.append(f"requires = {list(requires)!r}")
    if variants:
        lines.append(f"variants = {[list(v) for v in variants]!r}")
    return "\n".join(lines) + "\n\ndef commands():\n    env.PATH.append('{root}/bin')\n"


def write_repo(root, files):
    """files: {"family/version": package.py text or bytes}."""
    for where, content in files.items():
        path = root / where / "package.py"
        path.parent.mkdir(parents=True, exist_ok=True)
        (path.write_bytes if isinstance(content, bytes) else path.write_text)(content)
    return root


def pyvek(*args, path_dirs=None):
    env = None
    if path_dirs is not None:  # the PATH that decides whether Graphviz is found
        env = {**os.environ, "PATH": os.pathsep.join(map(str, path_dirs))}
    return subprocess.run([str(PYVEK), *map(str, args)], capture_output=True, text=True, env=env)


def resolve_json(*args):
    done = pyvek("resolve", "--json", *args)
    return done, json.loads(done.stdout)


@pytest.fixture
def repo(tmp_path):
    return write_repo(tmp_path / "repo", {
        "python/3.10.1": package_file("python", "3.10.1"),
        "python/3.11.2": package_file("python", "3.11.2"),
        "lib/1.0": package_file("lib", "1.0"),
        "lib/2.0": package_file("lib", "2.0"),
        "app/1.0": package_file("app", "1.0", ["lib-1"]),
        "app/2.0": package_file("app", "2.0", ["lib-2+"], [["python-3.10"], ["python-3.11"]]),
        "app/2.1": NEEDS_EVALUATION.replace("evalonly", "app").replace("1.0", "2.1"),
        "evalonly/1.0": NEEDS_EVALUATION,
    })


# --- resolve against the example repository ---------------------------------

def test_example_repository_resolves_variants_by_default():
    done, out = resolve_json("usd", "python-3.10", "platform-osx")  # the README's first command
    assert done.returncode == EXIT_OK, done.stdout + done.stderr
    by_name = {p["name"]: p for p in out["resolved_packages"]}
    assert by_name["python"]["version"].startswith("3.10.")
    usd = by_name["usd"]
    assert usd["variant_index"] is not None and {"platform-osx", "python-3.10"} <= set(usd["requires"])
    assert usd["uri"] == f"usd/{usd['version']}/package.py[{usd['variant_index']}]"
    assert out["status"] == "solved" and out["failure_description"] is None and out["num_iterations"] >= 1


def test_example_repository_text_output():
    done = pyvek("resolve", "numpy", "python-3.11", "platform-osx")
    assert done.returncode == EXIT_OK, done.stdout + done.stderr
    lines = done.stdout.splitlines()
    assert re.fullmatch(r"solved in \d+\.\d\d ms, \d+ iterations?", lines[0])
    assert lines[1].split() == ["name", "version", "variant", "uri"]
    rows = {line.split()[0]: line.split() for line in lines[2:]}
    assert rows["platform"] == ["platform", "osx", "-", "platform/osx/package.py"]
    assert rows["numpy"][3] == f"numpy/{rows['numpy'][1]}/package.py[{rows['numpy'][2]}]"


@pytest.mark.parametrize("requests", [
    ["pyside", "pyqt"],  # pyside carries the conflict requirement !pyqt
    ["usd-23.11", "pyside-5"],  # usd admits pyside only at 6+ (a weak requirement)
    ["studio_env"],  # every file of the family needs evaluation
])
def test_example_repository_failures(requests):
    done = pyvek("resolve", *requests)
    assert done.returncode == EXIT_FAILED, done.stdout + done.stderr
    assert done.stdout.startswith("failed in ")


def test_example_repository_ephemerals_are_listed():
    done, out = resolve_json("boost-1.82", "platform-linux", "--mode", "intersection_priority")
    assert done.returncode == EXIT_OK, done.stderr
    assert out["resolved_ephemerals"] == [".cxx11_abi-1"] and out["mode"] == "intersection_priority"


# --- resolve against a repository of the test's own --------------------------

def test_resolve_reports_declined_files_and_skips_them(repo):
    done, out = resolve_json("app", "python-3.10", "--repo", repo)
    assert done.returncode == EXIT_OK, done.stderr
    assert [(p["name"], p["version"], p["variant_index"]) for p in out["resolved_packages"]][-1] == ("app", "2.0", 0)
    assert out["declined"] == [str(repo / "app/2.1/package.py")]
    assert "app/2.1/package.py: needs evaluation" in done.stderr


def test_family_with_only_declined_files_is_not_found(repo):
    done, out = resolve_json("evalonly", "--repo", repo)
    assert done.returncode == EXIT_FAILED
    assert out["status"] == "failed" and out["not_found"] == ["evalonly"]
    assert "family 'evalonly' has no statically readable package.py; treated as not found" in done.stderr


def test_failure_prints_the_description(repo):
    done = pyvek("resolve", "app-1", "lib-2", "--repo", repo)
    assert done.returncode == EXIT_FAILED
    assert done.stdout.splitlines()[1] == "the following package conflicts occurred:"


def test_earlier_repository_shadows_a_version_and_later_ones_add_versions(tmp_path):
    first = write_repo(tmp_path / "dev", {"lib/3.0": package_file("lib", "3.0", ["base-1"])})
    second = write_repo(tmp_path / "release", {
        "lib/3.0": package_file("lib", "3.0", ["base-2"]),
        "lib/2.0": package_file("lib", "2.0"),
        "base/1": package_file("base", "1"),
        "base/2": package_file("base", "2"),
    })
    _, out = resolve_json("lib", "--repo", first, "--repo", second)
    assert [(p["name"], p["version"], p["repository"]) for p in out["resolved_packages"]] == [
        ("base", "1", str(second)), ("lib", "3.0", str(first))]
    _, out = resolve_json("lib-2", "--repo", first, "--repo", second)
    assert [(p["name"], p["version"], p["repository"]) for p in out["resolved_packages"]] == [
        ("lib", "2.0", str(second))]
    # The table names the root of each package when there are several.
    table = pyvek("resolve", "lib", "--repo", first, "--repo", second).stdout.splitlines()[1:]
    assert [row.split() for row in table] == [
        ["name", "version", "variant", "uri", "repository"],
        ["base", "1", "-", "base/1/package.py", str(second)],
        ["lib", "3.0", "-", "lib/3.0/package.py", str(first)],
    ]


def test_request_names_never_leave_the_repository(tmp_path):
    root = write_repo(tmp_path / "repo", {"lib/1": package_file("lib", "1")})
    write_repo(tmp_path, {"escape/1": package_file("lib/../../escape", "1")})
    done, out = resolve_json("lib/../../escape", "--repo", root)
    assert done.returncode == EXIT_FAILED and out["resolved_packages"] == []


def test_request_name_too_long_for_a_directory_is_simply_not_found(repo):
    done, out = resolve_json("x" * 300, "--repo", repo)
    assert done.returncode == EXIT_FAILED and out["broken"] == [] and done.stderr == ""


@pytest.mark.parametrize("content, reason", [
    (b"name = 'lib'\nversion = '\xff'\n", "not valid UTF-8"),
    (package_file("other", "2.0"), "declares other-2.0, expected lib-2.0"),
    (package_file("lib", "2.00"), "declares lib-2.00, expected lib-2.0"),
])
def test_unusable_files_are_reported_and_make_the_run_an_error(repo, content, reason):
    write_repo(repo, {"lib/2.0": content})
    done, out = resolve_json("lib", "--repo", repo)
    assert done.returncode == EXIT_ERROR
    assert [p["version"] for p in out["resolved_packages"]] == ["1.0"]
    assert out["broken"] == [{"path": str(repo / "lib/2.0/package.py"), "reason": reason}]
    assert "could not be used; the result may be incomplete" in done.stderr


# --- the dependency graph ----------------------------------------------------

def test_dot_file_holds_the_resolved_graph(repo, tmp_path):
    dot = tmp_path / "graph.dot"
    done = pyvek("resolve", "app", "python-3.11", "--repo", repo, "--dot", dot, path_dirs=[tmp_path / "empty"])
    assert done.returncode == EXIT_OK, done.stderr
    text = dot.read_text()
    assert text.startswith("digraph resolve {")
    assert '"app" [label="app-2.0[1]"];' in text
    assert '"app" -> "lib" [label="lib-2+"];' in text and '"app" -> "python" [label="python-3.11"];' in text
    assert not (tmp_path / "graph.png").exists() and "install Graphviz" in done.stderr


def test_dot_is_rendered_when_graphviz_is_installed(repo, tmp_path):
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    fake_dot = bin_dir / "dot"  # writes an empty picture to the path after -o
    fake_dot.write_text('#!/bin/sh\nwhile [ "$1" != "-o" ]; do shift; done\n: > "$2"\n')
    fake_dot.chmod(0o755)
    done = pyvek("resolve", "lib", "--repo", repo, "--dot", tmp_path / "graph.dot", path_dirs=[bin_dir])
    assert done.returncode == EXIT_OK, done.stderr
    assert (tmp_path / "graph.png").exists() and "graph.png" in done.stderr


def test_no_graph_for_a_failed_resolve_left_unexplained(repo, tmp_path):
    done = pyvek("resolve", "app-1", "lib-2", "--repo", repo, "--explain-budget", "0", "--dot", tmp_path / "graph.dot")
    assert done.returncode == EXIT_FAILED and not (tmp_path / "graph.dot").exists()


# --- scan --------------------------------------------------------------------

def scan_counts(stdout):
    return {m[2]: int(m[1]) for m in re.finditer(r"^  (\d+) (static|need evaluation|unusable)$", stdout, re.M)}


def test_scan_counts_the_example_repository():
    example = Path(__import__("pyvek_cli").__file__).parent / "example_repo"
    done = pyvek("scan", example)
    assert done.returncode == EXIT_OK, done.stderr
    assert done.stdout.startswith(f"scanned 69 package files in 35 families under {example}\n")
    assert scan_counts(done.stdout) == {"static": 67, "need evaluation": 2, "unusable": 0}
    assert f"    {example}/studio_env/1.0.0/package.py\n" in done.stdout
    assert re.fullmatch(r"scanned in \d+\.\d ms \([\d,]+ files/s\)", done.stdout.splitlines()[-1])


def test_scan_lists_unreadable_files_and_fails(repo):
    write_repo(repo, {"lib/3.0": b"\xfe\xff"})
    (repo / "lib/4.0/package.py").mkdir(parents=True)
    done = pyvek("scan", repo)
    assert done.returncode == EXIT_ERROR
    assert scan_counts(done.stdout) == {"static": 6, "need evaluation": 2, "unusable": 2}
    assert f"    {repo}/lib/3.0/package.py: not valid UTF-8\n" in done.stdout
    assert f"    {repo}/lib/4.0/package.py: cannot read" in done.stdout


@pytest.mark.parametrize("content, reason", [
    (package_file("other", "2.0"), "declares other-2.0, expected lib-2.0"),
    (package_file("lib", "2.00"), "declares lib-2.00, expected lib-2.0"),
])
def test_scan_makes_the_checks_of_a_resolve(repo, content, reason):
    write_repo(repo, {"lib/2.0": content})
    done = pyvek("scan", repo)
    assert done.returncode == EXIT_ERROR
    assert scan_counts(done.stdout) == {"static": 5, "need evaluation": 2, "unusable": 1}
    assert f"    {repo}/lib/2.0/package.py: {reason}\n" in done.stdout


@pytest.mark.parametrize("root", [
    lambda tmp_path: tmp_path,  # empty
    lambda tmp_path: write_repo(tmp_path, {"repo/lib/1.0": package_file("lib", "1.0")}),  # one level above a root
])
def test_scan_of_a_root_without_package_files_is_an_error(tmp_path, root):
    done = pyvek("scan", root(tmp_path))
    assert done.returncode == EXIT_ERROR and done.stdout == ""
    assert done.stderr == f"pyvek: error: no package files under {tmp_path} (expected ROOT/FAMILY/VERSION/package.py)\n"


def test_large_scan_shows_progress_on_a_terminal(tmp_path):
    count = 5000
    for i in range(count):
        write_repo(tmp_path, {f"lib/{i}": f"name = 'lib'\nversion = '{i}'\n"})
    leader, follower = pty.openpty()
    with os.fdopen(leader, "rb", buffering=0) as terminal:
        done = subprocess.run([str(PYVEK), "scan", str(tmp_path)], stdout=subprocess.PIPE, stderr=follower, text=True)
        os.close(follower)
        shown = terminal.read(4096).decode()
    assert done.returncode == EXIT_OK
    assert scan_counts(done.stdout)["static"] == count
    assert f"\rpyvek: read 2000/{count} package files" in shown and f"read {count}/{count}" in shown


# --- directories that cannot be read -----------------------------------------

@pytest.fixture
def denied(monkeypatch):
    """Paths that fail as they would behind a directory without permission (in
    this process, so that it holds for root too)."""
    paths = set()

    def deny(real):
        def call(path, *args, **kwargs):
            if os.fspath(path) in paths:
                raise PermissionError(errno.EACCES, os.strerror(errno.EACCES), os.fspath(path))
            return real(path, *args, **kwargs)
        return call

    monkeypatch.setattr(os, "scandir", deny(os.scandir))
    monkeypatch.setattr(os, "lstat", deny(os.lstat))
    return paths


@pytest.mark.parametrize("where, counts", [
    ("lib", {"static": 4, "need evaluation": 2, "unusable": 1}),  # a family directory
    ("lib/2.0/package.py", {"static": 5, "need evaluation": 2, "unusable": 1}),  # inside a version directory
])
def test_unreadable_directories_are_reported_not_passed_over(repo, denied, capsys, where, counts):
    path = str(repo / where)
    denied.add(path)
    assert cli.main(["scan", str(repo)]) == EXIT_ERROR
    out = capsys.readouterr().out
    assert scan_counts(out) == counts and f"    {path}: cannot " in out and "Permission denied" in out
    assert cli.main(["resolve", "lib", "--repo", str(repo)]) == EXIT_ERROR
    err = capsys.readouterr().err
    assert f"pyvek: {path}: cannot " in err and "the result may be incomplete" in err


# --- usage and errors of the command itself ----------------------------------

BAD_INVOCATIONS = [
    (["resolve", "--repo", "/no/such/repo", "lib"], EXIT_ERROR, "pyvek: error: repository not found: /no/such/repo"),
    (["scan", "/no/such/repo"], EXIT_ERROR, "pyvek: error: repository not found: /no/such/repo"),
    (["resolve"], EXIT_USAGE, "the following arguments are required: REQUEST"),
    (["resolve", "--repo", "/tmp"], EXIT_USAGE, "the following arguments are required: REQUEST"),
    (["scan"], EXIT_USAGE, "the following arguments are required: ROOT"),
    (["resolve", "lib", "--mode", "fast"], EXIT_USAGE, "invalid choice: 'fast'"),
    ([], EXIT_USAGE, "the following arguments are required: COMMAND"),
    (["resolve", "usd", "foo-1+<"], EXIT_USAGE,
     "pyvek resolve: error: argument REQUEST: not a valid request: 'foo-1+<'"),
    (["resolve", "lib-*", "usd", "a--1"], EXIT_USAGE, "not a valid request: 'lib-*', 'a--1'"),
    (["resolve", "usd", ""], EXIT_USAGE, "pyvek resolve: error: argument REQUEST: a request cannot be empty"),
    (["resolve", " "], EXIT_USAGE, "a request cannot be empty"),
    (["resolve", "usd", "--", "-foo"], EXIT_USAGE,
     "pyvek resolve: error: argument REQUEST: a request must name a package family: '-foo'"),
    (["resolve", "!", "usd", "~", "!-1", "@2"], EXIT_USAGE,
     "a request must name a package family: '!', '~', '!-1', '@2'"),
]


@pytest.mark.parametrize("args, code, message", BAD_INVOCATIONS)
def test_bad_invocations(args, code, message):
    done = pyvek(*args)
    assert done.returncode == code
    assert message in done.stderr and done.stdout == ""


@pytest.mark.parametrize("args, code, message", [
    (args, code, message.removeprefix("pyvek: error: ").removeprefix("pyvek resolve: error: "))
    for args, code, message in BAD_INVOCATIONS if args[:1] == ["resolve"]
])
def test_every_json_outcome_is_one_object_on_stdout(args, code, message):
    done = pyvek(args[0], "--json", *args[1:])
    assert done.returncode == code
    out = json.loads(done.stdout)
    assert out["exit_code"] == code and message in out["message"]
    assert out["status"] == ("usage_error" if code == EXIT_USAGE else "error")


@pytest.mark.parametrize("requests, status, code, message", [
    (["lib-1"], "solved", EXIT_OK, None),
    (["app-1", "lib-2"], "failed", EXIT_FAILED, "the following package conflicts occurred:"),
])
def test_json_results_carry_message_and_exit_code(repo, requests, status, code, message):
    done, out = resolve_json(*requests, "--repo", repo)
    assert done.returncode == code
    assert out["status"] == status and out["exit_code"] == code
    assert out["message"] == out["failure_description"] and (message is None or message in out["message"])


def test_unusable_file_and_unwritable_graph_are_both_reported_in_one_json_object(repo, tmp_path):
    write_repo(repo, {"lib/2.0": package_file("other", "2.0")})
    graph = tmp_path / "missing-dir" / "graph.dot"
    done, out = resolve_json("lib", "--repo", repo, "--dot", graph)
    assert done.returncode == EXIT_ERROR and out["exit_code"] == EXIT_ERROR and out["status"] == "solved"
    assert out["message"] == ("1 package file(s) could not be used; the result may be incomplete; "
                              f"cannot write graph {graph}: No such file or directory")
    assert done.stderr.count("pyvek: error: ") == 2


def test_a_bad_request_is_rejected_before_any_family_is_read(repo):
    done = pyvek("resolve", "evalonly", "app-1+<", "--repo", repo)
    assert done.returncode == EXIT_USAGE
    assert "'app-1+<'" in done.stderr and "evalonly" not in done.stderr


def test_version_is_the_installed_distribution_version():
    done = pyvek("--version")
    assert done.returncode == EXIT_OK
    assert done.stdout == f"pyvek {importlib.metadata.version('pyvek')}\n"


def test_unwritable_graph_file_is_an_error(repo, tmp_path):
    done = pyvek("resolve", "lib", "--repo", repo, "--dot", tmp_path / "missing-dir" / "graph.dot")
    assert done.returncode == EXIT_ERROR and "cannot write graph" in done.stderr


def test_help_documents_the_exit_codes_and_module_entry_point_works():
    done = subprocess.run([sys.executable, "-m", "pyvek_cli", "resolve", "--help"], capture_output=True, text=True)
    assert done.returncode == EXIT_OK
    assert "exit codes:" in done.stdout and "  3  error:" in done.stdout


# Runs the command as its entry point does, with SIGINT sent to itself at the
# given moment: while the command's modules load, while files are read, as the
# last line is printed, or in the interpreter's exit after the command is done.
INTERRUPTED_AT = """
import atexit, builtins, importlib.abc, os, signal, sys
moment = sys.argv.pop(1)
interrupt = lambda: os.kill(os.getpid(), signal.SIGINT)

class Loading(importlib.abc.MetaPathFinder):
    def find_spec(self, name, path=None, target=None):
        if name == "pyvek_cli.cli" and moment == "loading":
            interrupt()

sys.meta_path.insert(0, Loading())
if moment == "reading":
    import pyvek
    for name in ("parse_static_packages_py", "solve"):
        def call(*args, _real=getattr(pyvek, name), **kwargs):
            interrupt()
            return _real(*args, **kwargs)
        setattr(pyvek, name, call)
if moment == "printing":
    def last_print(*args, _real=builtins.print, **kwargs):
        _real(*args, **kwargs)
        if args and str(args[0]).startswith(("scanned in", "{")):
            interrupt()
    builtins.print = last_print
if moment == "exit":
    atexit.register(interrupt)
from pyvek_cli.console import main
main()
"""


@pytest.mark.parametrize("moment", ["loading", "reading", "printing", "exit"])
@pytest.mark.parametrize("command", [["scan", "{repo}"], ["resolve", "lib", "--repo", "{repo}", "--json"]])
def test_an_interrupt_at_any_moment_exits_130_quietly(repo, moment, command):
    argv = [arg.format(repo=repo) for arg in command]
    done = subprocess.run([sys.executable, "-c", INTERRUPTED_AT, moment, *argv], capture_output=True, text=True)
    assert (done.returncode, done.stderr.splitlines()[-1:]) == (130, ["pyvek: interrupted"]), done.stderr
    assert "Traceback" not in done.stderr
    if "--json" in argv:  # the last object on stdout says so
        last = done.stdout[done.stdout.rfind('{\n  "status"'):]
        assert json.loads(last) == {"status": "interrupted", "message": "interrupted", "exit_code": 130}


def test_closed_output_pipe_ends_quietly():
    # The reader is gone before the command writes anything (`pyvek ... | head -0`).
    with subprocess.Popen([str(PYVEK), "resolve", "usd"], stdout=subprocess.PIPE, stderr=subprocess.PIPE) as proc:
        proc.stdout.close()
        stderr = proc.stderr.read().decode()
    assert proc.returncode == 141 and "Traceback" not in stderr
