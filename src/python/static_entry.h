// File: static_entry.h
//
// The module functions of the static package-file reader:
//   parse_static_package_py(source)  one source text, on the calling thread;
//   parse_static_packages_py(paths)  a list of files, read and parsed on the
//                                    thread pool with the interpreter lock
//                                    released.
// Both give a `PackageData` where the reader accepts and None elsewhere, so a
// caller tries them first and evaluates only the files that gave None.
//
// Example (Python):
//   parse_static_package_py("name = 'x'\nversion = '1'\n")
//     -> PackageData(name='x', version='1', requires=0 reqs, variants=0 variants)
//   parse_static_packages_py(["a/package.py", "missing.py"]) -> [PackageData(...), None]
#pragma once

#include <Python.h>

namespace pyvek {

// The function objects, with `module` as their module; a new reference, or
// NULL with an exception set.
PyObject* create_parse_static_package_py(PyObject* module);
PyObject* create_parse_static_packages_py(PyObject* module);

}  // namespace pyvek
