"""Writes the seed corpora of the fuzz targets, one directory per target.

    python fuzz/seeds.py OUT_DIR [COUNT]

OUT_DIR/static_reader gets generated package.py files (realistic and tricky
ones, bench/gen_package_files.py); OUT_DIR/solve and OUT_DIR/batch_paths get
seeded random bytes, which the targets' data providers turn into universes and
path lists. The same arguments always write the same files.
"""
import random
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "bench"))
import gen_package_files as gen  # noqa: E402


def write_seeds(out, count):
    rng = random.Random(20240611)
    for target in ("solve", "static_reader", "batch_paths"):
        (out / target).mkdir(parents=True, exist_ok=True)
    for i in range(count):
        text = gen.tricky_package(rng) if i % 3 == 0 else gen.realistic_package(rng)
        (out / "static_reader" / f"seed{i:04d}.py").write_text(text, encoding="utf-8")
        for target in ("solve", "batch_paths"):
            (out / target / f"seed{i:04d}").write_bytes(rng.randbytes(rng.randint(16, 400)))


if __name__ == "__main__":
    write_seeds(Path(sys.argv[1]), int(sys.argv[2]) if len(sys.argv) > 2 else 200)
