"""Fuzz target for `parse_static_packages_py`: odd paths in odd forms.

A sandbox directory holds a fixed set of awkward entries (a good file, an
empty file, a declined file, invalid UTF-8, a directory, a FIFO, a socket,
dangling and looping symlinks, a file without read permission, a deep path).
Each input picks a batch of paths from that set, from a few special files, or
builds one from raw input bytes inside the sandbox (".." is taken out, so
nothing outside the sandbox but the listed special files is opened), and
passes each as str, bytes or an os.PathLike. Checked for every input:

- the call returns in time with one entry per path (a FIFO or a device never
  blocks it);
- each entry equals what Python makes of the same path: the reading of the
  file's text when it is a regular file of valid UTF-8, else None.

Run: python fuzz/fuzz_batch_paths.py [libFuzzer flags] [CORPUS_DIR...]
"""
import atexit
import os
import shutil
import socket
import stat
import sys
import tempfile

import atheris

from pyvek import parse_static_package_py, parse_static_packages_py

SANDBOX = tempfile.mkdtemp(prefix="pyvek-fuzz-paths-")
atexit.register(shutil.rmtree, SANDBOX, ignore_errors=True)
GOOD = "name = 'foo'\nversion = '1.0'\nrequires = ['bar-1+']\n"


def _populate():
    def put(name, data):
        path = os.path.join(SANDBOX, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        return path

    entries = [put("good/package.py", GOOD.encode()), put("empty.py", b""),
               put("declined.py", b"import os\n" + GOOD.encode()),
               put("latin1.py", b"name = 'caf\xe9'\nversion = '1'\n"),
               put("surrogate.py", b"name = '\xed\xa0\x80'\nversion = '1'\n"),
               put("bom.py", b"\xef\xbb\xbf" + GOOD.encode()),
               put("a/" * 60 + "deep.py", GOOD.encode())]
    locked = put("locked.py", GOOD.encode())
    os.chmod(locked, 0)
    entries.append(locked)
    fifo = os.path.join(SANDBOX, "fifo")
    os.mkfifo(fifo)
    sock = os.path.join(SANDBOX, "sock")
    server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    server.bind(sock)
    atexit.register(server.close)
    for link, target in (("dangling", "nowhere"), ("loop", "loop"), ("to_good", "good/package.py"),
                         ("to_dir", "good")):
        os.symlink(target, os.path.join(SANDBOX, link))
    entries += [fifo, sock, SANDBOX, os.path.join(SANDBOX, "good/"), os.path.join(SANDBOX, "good/package.py/"),
                os.path.join(SANDBOX, "dangling"), os.path.join(SANDBOX, "loop"),
                os.path.join(SANDBOX, "to_good"), os.path.join(SANDBOX, "to_dir"),
                os.path.join(SANDBOX, "missing.py"), "", "/dev/null", "/dev/zero", "/proc/self/status",
                os.path.join(SANDBOX, "x" * 300), SANDBOX + "/" + "b/" * 3000]
    return entries


ENTRIES = _populate()


class PathLike:
    def __init__(self, path):
        self.path = path

    def __fspath__(self):
        return self.path


def python_reading(path):
    """What the batch reader must give for `path`, by Python's own file access."""
    raw = os.fsencode(path)
    if not raw or b"\0" in raw:
        return None
    try:
        fd = os.open(raw, os.O_RDONLY | os.O_NONBLOCK)
    except OSError:
        return None
    try:
        if not stat.S_ISREG(os.fstat(fd).st_mode):
            return None
        with os.fdopen(fd, "rb", closefd=False) as f:
            data = f.read()
    except OSError:
        return None
    finally:
        os.close(fd)
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError:
        return None
    pd = parse_static_package_py(text)
    return None if pd is None else (pd.name, pd.version, pd.requires, pd.variants)


def draw_path(fdp):
    if fdp.ConsumeProbability() < 0.6:
        return ENTRIES[fdp.ConsumeIntInRange(0, len(ENTRIES) - 1)]
    tail = fdp.ConsumeBytes(fdp.ConsumeIntInRange(0, 64)).replace(b"..", b"_")
    return os.fsdecode(os.fsencode(SANDBOX) + b"/" + tail)


def test_one_input(data):
    fdp = atheris.FuzzedDataProvider(data)
    paths = [draw_path(fdp) for _ in range(fdp.ConsumeIntInRange(0, 24))]
    forms = []
    for path in paths:
        form = fdp.ConsumeIntInRange(0, 2)
        forms.append(path if form == 0 else os.fsencode(path) if form == 1 else PathLike(path))
    got = [None if pd is None else (pd.name, pd.version, pd.requires, pd.variants)
           for pd in parse_static_packages_py(forms)]
    assert len(got) == len(paths)
    for path, entry in zip(paths, got):
        assert entry == python_reading(path), (path, entry)


if __name__ == "__main__":
    atheris.Setup(sys.argv, test_one_input)
    atheris.Fuzz()
