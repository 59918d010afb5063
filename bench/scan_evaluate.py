"""`pyvek scan --evaluate-with` on a repository of declined files: one
evaluating process against several.

Writes COUNT package files in the shapes of `package_corpus.py`, each made to
need evaluation (a module-level import, as site configuration does), and an
evaluator that runs a file as a package system would (`evaluate` below).
Then it times whole `pyvek scan` commands with `--jobs 1` and `--jobs N`, in
alternating runs, and prints the medians and their ratio, for the whole
command and for the scan itself (the time it reports: reading and evaluating,
workers' start included, the interpreter's own start not), and the CPU time
of each command (its processes together) over its wall time: the cores it
used. On a shared machine the others' work takes cores too, so it also
prints what the machine gives two processes at the time: the speed-up of a
plain CPU-bound loop run twice at once rather than once.

    python bench/scan_evaluate.py [--count 3000] [--jobs 2] [--rounds 5]

The command imports the evaluator from this file, as `scan_evaluate:evaluate`.
"""
import argparse
import os
import random
import re
import resource
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
import gen_package_files as gen  # noqa: E402
import package_corpus  # noqa: E402


def evaluate(path):
    """The package at `path`, after running its file with the package
    system's names and calling its early-bound fields."""
    import pyvek

    with open(path, encoding="utf-8") as f:
        namespace = dict(gen.PACKAGE_GLOBALS)
        exec(gen._python_source(f.read()), namespace)
    name, version, requires, variants = gen._fields_of(
        {k: v() if callable(v) else v for k, v in namespace.items() if k in gen.FIELDS})
    return pyvek.PackageData(name, version, requires, variants)


def write_repository(root, count, seed=package_corpus.SEED):
    """`count` files, four versions a family, each needing evaluation."""
    rng = random.Random(seed)
    for i in range(count):
        text = package_corpus.package_file(rng)
        # Not the shapes that import a site module this evaluator lacks, or
        # compute the version that the directories give.
        while "build_utils" in text or ".join(" in text:
            text = package_corpus.package_file(rng)
        name, version = f"fam{i // 4:05d}", f"1.{i % 4}"
        text = re.sub(r'^name = ".*"$', f'name = "{name}"', text, count=1, flags=re.M)
        text = re.sub(r'^version = ".*"$', f'version = "{version}"', text, count=1, flags=re.M)
        if "\nimport os\n" not in text:
            text = "import os\n\n" + text
        path = root / name / version / "package.py"
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text, encoding="utf-8")


def scan(root, jobs):
    command = [str(Path(sys.executable).with_name("pyvek")), "scan", str(root), "--evaluate-with", "scan_evaluate:evaluate",
               "--jobs", str(jobs)]
    env = {**os.environ, "PYTHONPATH": os.pathsep.join([str(HERE), os.environ.get("PYTHONPATH", "")])}
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    done = subprocess.run(command, capture_output=True, text=True, env=env)
    seconds = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    if "  0 unusable" not in done.stdout:
        sys.exit(f"the scan did not evaluate every file:\n{done.stdout[-2000:]}{done.stderr[-2000:]}")
    cpu = after.ru_utime + after.ru_stime - before.ru_utime - before.ru_stime
    scanned = float(re.search(r"^scanned in ([\d.]+) ms", done.stdout, re.M)[1]) / 1000
    return seconds, cpu, scanned


_BURN = "x = 0\nfor i in range(3_000_000):\n    x += i * i"


def machine_speedup(jobs):
    """How much more `jobs` processes of a CPU-bound loop get done in the time of one."""
    def run(count):
        start = time.perf_counter()
        for process in [subprocess.Popen([sys.executable, "-c", _BURN]) for _ in range(count)]:
            process.wait()
        return time.perf_counter() - start
    return statistics.median(jobs * run(1) / run(jobs) for _ in range(3))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--count", type=int, default=3000)
    parser.add_argument("--jobs", type=int, default=2)
    parser.add_argument("--rounds", type=int, default=5)
    args = parser.parse_args()
    scratch = "/dev/shm" if os.path.isdir("/dev/shm") else None
    with tempfile.TemporaryDirectory(dir=scratch) as tmp:
        root = Path(tmp)
        write_repository(root, args.count)
        scan(root, args.jobs)  # warm-up: the files in the OS cache, the modules compiled
        load, speedup = os.getloadavg()[0], machine_speedup(args.jobs)
        one, many = [], []
        for _ in range(args.rounds):
            one.append(scan(root, 1))
            many.append(scan(root, args.jobs))
    print(f"scan with evaluation, {args.count:,} declined files; whole command, median of {args.rounds} "
          f"alternating runs; load average {load:.2f} before, {os.getloadavg()[0]:.2f} after; "
          f"a CPU-bound loop in {args.jobs} processes did {speedup:.2f}x the work of one before, "
          f"{machine_speedup(args.jobs):.2f}x after")
    for jobs, runs in ((1, one), (args.jobs, many)):
        walls = [wall for wall, _, _ in runs]
        print(f"  --jobs {jobs}: {statistics.median(walls):.2f} s  (min {min(walls):.2f}, max {max(walls):.2f}), "
              f"the scan itself {statistics.median(scan for _, _, scan in runs):.2f} s; "
              f"{statistics.median(cpu / wall for wall, cpu, _ in runs):.2f} cores busy")
    ratios = [statistics.median(run[at] for run in one) / statistics.median(run[at] for run in many) for at in (0, 2)]
    print(f"  speed-up {ratios[0]:.2f}x, the scan itself {ratios[1]:.2f}x")


if __name__ == "__main__":
    main()
