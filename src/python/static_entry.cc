/*
 * Exposes two Python functions that read package.py definitions without running them: one parses a
 * single source string, the other reads a sequence of paths on a thread pool with the interpreter
 * lock released. Each reader result becomes a new `PackageData` through `package_data_or_none`, or
 * None when the reader declines. The batched form converts every path to native bytes before any
 * file is opened, so a bad argument fails the call with nothing read. Both bodies run inside
 * `call_guarded`, and the module's create functions wrap the method definitions as function
 * objects of the given module.
 */
#include "python/static_entry.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/fault.h"
#include "base/thread_pool.h"
#include "package/batch_reader.h"
#include "package/static_reader.h"
#include "python/convert.h"
#include "python/package_data_type.h"

namespace pyvek {
namespace {

// Moves `value` into a block owned by a shared pointer to const, so a record's lists can be shared
// by reference rather than held inline.
template <class T>
std::shared_ptr<const T> share(T value) {
  return std::make_shared<const T>(std::move(value));
}

// A new `PackageData` holding the reader's fields, or None.
PyObject* package_data_or_none(std::optional<vek::PackageInfo>&& info) {
  // An empty optional means the reader declined the text; the caller gets None.
  if (!info) Py_RETURN_NONE;
  PackageRecord record(std::move(info->name), std::move(info->version), vek::PackageData::empty());
  // Empty lists keep whatever `PackageData::empty()` set, so only a non-empty list gets its own
  // shared block.
  if (!info->requires_.empty()) record.data.base_requires = share(std::move(info->requires_));
  if (!info->variants.empty()) record.data.variants = share(std::move(info->variants));
  return new_package_data(std::make_shared<const PackageRecord>(std::move(record)));
}

// The native form of one path: str (encoded as os.fsencode does), bytes, or
// an os.PathLike giving either.
std::string native_path(PyObject* item, Py_ssize_t index) {
  // `PyOS_FSPath` accepts str, bytes or an os.PathLike and returns str or bytes; anything else
  // fails with TypeError.
  nb::object fspath = nb::steal(PyOS_FSPath(item));
  if (!fspath.is_valid()) {
    // Only the TypeError is reworded with the item's index, chained to the original as its cause;
    // any other exception raised by `__fspath__` propagates unchanged.
    if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw nb::python_error();
    nb::python_error cause;
    nb::raise_from(cause, PyExc_TypeError, "argument 'paths': item %zd is not a path (str, bytes or os.PathLike): %s",
                   index, type_name_of(item).c_str());
  }
  // Bytes are used as given; a str is encoded with the file system encoding, as os.fsencode does.
  nb::object bytes = PyBytes_Check(fspath.ptr()) ? fspath : nb::steal(PyUnicode_EncodeFSDefault(fspath.ptr()));
  if (!bytes.is_valid()) throw nb::python_error();
  // Copies exactly `size` bytes, so the result does not depend on a terminating NUL.
  return std::string(PyBytes_AS_STRING(bytes.ptr()), static_cast<size_t>(PyBytes_GET_SIZE(bytes.ptr())));
}

// Every path of `paths`, converted before any file is touched.
std::vector<std::string> native_paths(PyObject* paths) {
  // A str is itself a sequence, and would otherwise be read as a list of one-character paths.
  if (PyUnicode_Check(paths)) refuse_str_as_list("paths");
  if (!PySequence_Check(paths)) {
    raise(PyExc_TypeError, "argument 'paths': expected a sequence of paths, got " + type_name_of(paths));
  }
  // A tuple of our own: __fspath__ runs Python code, which may change the
  // caller's list while we walk it.
  nb::object items = nb::steal(PySequence_Tuple(paths));
  if (!items.is_valid()) throw nb::python_error();
  const Py_ssize_t n = PyTuple_GET_SIZE(items.ptr());
  std::vector<std::string> out;
  out.reserve(static_cast<size_t>(n));
  // The first item that is not a path ends the call with an exception, before any file is read.
  for (Py_ssize_t i = 0; i < n; ++i) out.push_back(native_path(PyTuple_GET_ITEM(items.ptr(), i), i));
  return out;
}

// NULL-terminated keyword lists in the mutable `char*` form that `PyArg_ParseTupleAndKeywords`
// takes.
char kw_source[] = "source";
char kw_paths[] = "paths";
char* source_keywords[] = {kw_source, nullptr};
char* paths_keywords[] = {kw_paths, nullptr};

PyObject* parse_static_package_py(PyObject*, PyObject* args, PyObject* kwargs) {
  PyObject* source;
  // "O" stores one borrowed object; the text after the colon names the function in argument
  // errors.
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O:parse_static_package_py", source_keywords, &source)) {
    return nullptr;
  }
  return call_guarded([&]() -> PyObject* {
    if (!PyUnicode_Check(source)) {
      raise(PyExc_TypeError, "argument 'source': expected str, got " + type_name_of(source));
    }
    Py_ssize_t size = 0;
    // The UTF-8 buffer belongs to the str object, which the caller's arguments keep alive for the
    // whole call.
    const char* data = PyUnicode_AsUTF8AndSize(source, &size);
    if (!data) {
      // Lone surrogates: no source text Python could compile either.
      if (!PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) throw nb::python_error();
      PyErr_Clear();
      Py_RETURN_NONE;
    }
    return package_data_or_none(vek::parse_static_package_py(std::string_view(data, static_cast<size_t>(size))));
  });
}

PyObject* parse_static_packages_py(PyObject*, PyObject* args, PyObject* kwargs) {
  PyObject* paths_arg;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O:parse_static_packages_py", paths_keywords, &paths_arg)) {
    return nullptr;
  }
  return call_guarded([&]() -> PyObject* {
    const std::vector<std::string> paths = native_paths(paths_arg);
    // The pool reads the environment when it starts: do that under the lock,
    // where it cannot race with an update of os.environ.
    vek::ThreadPool::shared();
    std::vector<std::optional<vek::PackageInfo>> infos;
    {
      // No Python object is touched while the lock is released: `paths` and `infos` are C++ values
      // owned by this frame.
      nb::gil_scoped_release unlocked;
      infos = vek::read_static_package_files(paths);
    }
    // The list below is filled by position, so index i must answer `paths[i]`.
    VEK_CHECK(infos.size() == paths.size(), "the batch reader gives one result per path");
    // A new list's slots start as NULL; if an item fails, the list is freed with its remaining
    // slots still empty, which list deallocation allows.
    nb::object list = nb::steal(PyList_New(static_cast<Py_ssize_t>(infos.size())));
    if (!list.is_valid()) throw nb::python_error();
    for (size_t i = 0; i < infos.size(); ++i) {
      PyObject* item = package_data_or_none(std::move(infos[i]));
      if (!item) throw nb::python_error();
      // `PyList_SET_ITEM` takes over the new reference to `item`.
      PyList_SET_ITEM(list.ptr(), static_cast<Py_ssize_t>(i), item);
    }
    // Hands the list's only reference to the caller.
    return list.release().ptr();
  });
}

PyMethodDef parse_static_package_py_def = {
    "parse_static_package_py",
    reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(parse_static_package_py)),
    METH_VARARGS | METH_KEYWORDS,
    "parse_static_package_py(source)\n"
    "--\n"
    "\n"
    "Try to read `source`, the text of a package.py file, as a statically\n"
    "resolvable package definition.\n"
    "\n"
    "Returns the four solver-relevant fields (name, version, requires,\n"
    "variants) as a `PackageData`, or None when the file needs evaluation\n"
    "(late-bound fields, top-level conditionals or imports, ...). None is not\n"
    "an error: it signals the caller to fall back to the package system's own\n"
    "loading.\n"
    "\n"
    "Recognised patterns: literal `name`, `version`, `requires` and `variants`\n"
    "assignments; ignorable function bodies such as `commands` and\n"
    "`pre_commands`; ignorable scope blocks (a `with` statement on a call of\n"
    "`scope`, such as the configuration block). A file is accepted only where\n"
    "these literals mean exactly what evaluating the file would give.",
};

PyMethodDef parse_static_packages_py_def = {
    "parse_static_packages_py",
    reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(parse_static_packages_py)),
    METH_VARARGS | METH_KEYWORDS,
    "parse_static_packages_py(paths)\n"
    "--\n"
    "\n"
    "Batched form of `parse_static_package_py`: open and parse every path of\n"
    "`paths` (a sequence of str, bytes or os.PathLike) on a thread pool, and\n"
    "return a list aligned with `paths` holding a `PackageData` or None at\n"
    "each index.\n"
    "\n"
    "A missing file, a declined file and an unreadable file (no permission, a\n"
    "directory, contents that are not valid UTF-8) all give None at that\n"
    "index; no exception escapes for them. A path naming something other than\n"
    "a regular file (a FIFO, a device, a socket) or a file larger than 64 MiB\n"
    "also gives None, without being read.\n"
    "\n"
    "The interpreter lock is released for the whole batch. The pool size\n"
    "follows the pool's default: the PYVEK_NUM_THREADS environment setting,\n"
    "else the number of logical cores; there is no per-call setting.",
};

// Returns a new function object whose module is the given module's name, or NULL with an exception
// set when that name cannot be read.
PyObject* new_function(PyMethodDef* def, PyObject* module) {
  nb::object module_name = nb::steal(PyModule_GetNameObject(module));
  if (!module_name.is_valid()) return nullptr;
  return PyCFunction_NewEx(def, nullptr, module_name.ptr());
}

}  // namespace

PyObject* create_parse_static_package_py(PyObject* module) {
  return new_function(&parse_static_package_py_def, module);
}

PyObject* create_parse_static_packages_py(PyObject* module) {
  return new_function(&parse_static_packages_py_def, module);
}

}  // namespace pyvek
