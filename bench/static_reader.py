"""Benchmark of the static package-file reader.

Prints, on the same generated files (see gen_package_files.py):
  (a) MB/s and files/s of `parse_static_package_py` on in-memory texts;
  (b) the same work in Python (`ast.parse` plus literal extraction) and the
      ratio of the two;
  (c) `parse_static_packages_py` on 20,000 files on disk, with a pool of one
      thread and with the default pool (each in a subprocess, since the pool
      size is fixed per process), and the speed-up;
  (d) on the corpus of real package-file shapes (package_corpus.py): the
      share of files read statically and the time per file in memory.

A harness can import `run(quick)`, which returns the figures as a dict.

    python bench/static_reader.py [--quick]
"""
import json
import os
import random
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import gen_package_files as gen  # noqa: E402
import package_corpus  # noqa: E402

import pyvek  # noqa: E402

SEED = 20240611

# Runs in a subprocess: times the batch call on the paths listed in argv[1].
_BATCH_TIMER = """
import json, os, sys, time
import pyvek
paths = open(sys.argv[1], encoding="utf-8").read().split("\\n")
best, cpu = float("inf"), 0.0
for _ in range(int(sys.argv[2])):
    start, start_cpu = time.perf_counter(), time.process_time()
    result = pyvek.parse_static_packages_py(paths)
    seconds = time.perf_counter() - start
    if seconds < best:
        best, cpu = seconds, time.process_time() - start_cpu
threads = int(os.environ.get("PYVEK_NUM_THREADS", 0)) or os.cpu_count()
print(json.dumps({"seconds": best, "cpu_seconds": cpu, "threads": threads,
                  "accepted": sum(r is not None for r in result)}))
"""


def _best_time(fn, repeats):
    best = float("inf")
    for _ in range(repeats):
        start = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - start)
    return best


def _ast_route(texts):
    for text in texts:
        try:
            gen.ast_fields(text)
        except (ValueError, SyntaxError):
            pass  # needs evaluation


def _time_batch(list_file, threads, repeats):
    env = dict(os.environ)
    env.pop("PYVEK_NUM_THREADS", None)
    if threads is not None:
        env["PYVEK_NUM_THREADS"] = str(threads)
    out = subprocess.run([sys.executable, "-c", _BATCH_TIMER, str(list_file), str(repeats)],
                         env=env, capture_output=True, text=True, check=True)
    return json.loads(out.stdout)


def run(quick: bool) -> dict:
    rng = random.Random(SEED)
    count = 2000 if quick else 20000
    texts = [gen.realistic_package(rng) for _ in range(count)]
    megabytes = sum(len(t.encode()) for t in texts) / 1e6
    repeats = 2 if quick else 5

    native = _best_time(lambda: [pyvek.parse_static_package_py(t) for t in texts], repeats)
    ast_subset = texts[: max(1, count // 10)]  # the ast route is slow; time a tenth
    ast_seconds = _best_time(lambda: _ast_route(ast_subset), max(1, repeats // 2)) * count / len(ast_subset)
    accepted = sum(pyvek.parse_static_package_py(t) is not None for t in texts)

    with tempfile.TemporaryDirectory(prefix="pyvek-bench-") as tmp:
        paths = []
        for i, text in enumerate(texts):
            path = Path(tmp) / f"f{i // 1000:03d}" / f"p{i:06d}" / "package.py"
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text(text, encoding="utf-8")
            paths.append(str(path))
        list_file = Path(tmp) / "paths.txt"
        list_file.write_text("\n".join(paths), encoding="utf-8")
        one = _time_batch(list_file, 1, repeats)
        pool = _time_batch(list_file, None, repeats)

    corpus = package_corpus.corpus(1000 if quick else package_corpus.COUNT * 5)
    corpus_seconds = _best_time(lambda: [pyvek.parse_static_package_py(t) for t in corpus], repeats)
    corpus_accepted = sum(pyvek.parse_static_package_py(t) is not None for t in corpus)

    return {
        "files": count,
        "megabytes": megabytes,
        "accepted_share": accepted / count,
        "native_mb_per_s": megabytes / native,
        "native_files_per_s": count / native,
        "ast_mb_per_s": megabytes / ast_seconds,
        "ast_files_per_s": count / ast_seconds,
        "native_over_ast": ast_seconds / native,
        "batch_one_thread_files_per_s": count / one["seconds"],
        "batch_pool_threads": pool["threads"],
        "batch_pool_files_per_s": count / pool["seconds"],
        "pool_speedup": one["seconds"] / pool["seconds"],
        # CPU time over wall time: how many cores the pool kept busy.
        "batch_pool_cores_busy": pool["cpu_seconds"] / pool["seconds"],
        "corpus_files": len(corpus),
        "corpus_accepted_share": corpus_accepted / len(corpus),
        "corpus_us_per_file": corpus_seconds / len(corpus) * 1e6,
        "load_average": os.getloadavg()[0],
    }


def main(argv):
    r = run(quick="--quick" in argv)
    print(f"{r['files']} files, {r['megabytes']:.1f} MB, {r['accepted_share']:.0%} accepted")
    print(f"(a) parse_static_package_py: {r['native_mb_per_s']:8.1f} MB/s  {r['native_files_per_s']:10.0f} files/s")
    print(f"(b) ast.parse + literal_eval: {r['ast_mb_per_s']:7.2f} MB/s  {r['ast_files_per_s']:10.0f} files/s"
          f"   native is {r['native_over_ast']:.0f}x faster")
    print(f"(c) parse_static_packages_py: 1 thread {r['batch_one_thread_files_per_s']:9.0f} files/s, "
          f"{r['batch_pool_threads']} threads {r['batch_pool_files_per_s']:9.0f} files/s"
          f"   speed-up {r['pool_speedup']:.2f}x ({r['batch_pool_cores_busy']:.2f} cores busy)")
    print(f"(d) corpus of real shapes: {r['corpus_files']} files, {r['corpus_accepted_share']:.1%} read statically, "
          f"{r['corpus_us_per_file']:.2f} us per file")
    print(f"    load average at the end: {r['load_average']:.2f} (other processes skew (c))")


if __name__ == "__main__":
    main(sys.argv[1:])
