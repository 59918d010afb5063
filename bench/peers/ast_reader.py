"""The Python peer of the static reader: package.py files read with `ast`.

`read_package_file` returns the file's name, version, requires and variants
as a PackageData, from its module-level literal assignments
(gen_package_files.ast_fields), or None when the file does not read that way;
`AstDiskLoader` is the on-disk loader of bench/loader_bench.py with this
reading in place of `parse_static_packages_py`.
"""
from __future__ import annotations

import pathlib
import sys

from pyvek import PackageData

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent))
import gen_package_files  # noqa: E402
import loader_bench  # noqa: E402


def read_package_file(path) -> PackageData | None:
    try:
        name, version, requires, variants = gen_package_files.ast_fields(
            pathlib.Path(path).read_text(encoding="utf-8"))
    except (OSError, ValueError, SyntaxError):
        return None
    if not isinstance(name, str) or not isinstance(version, str):
        return None
    return PackageData(name, version, requires, variants)


class AstDiskLoader(loader_bench.DiskLoader):
    def __call__(self, name):
        paths = sorted((self.root / name).glob("*/package.py"))
        self.calls += 1
        return [p for p in map(read_package_file, paths) if p is not None]
