/*
 * Defines the Python class `PackageData` as a heap type built from a `PyType_Spec`. Each object
 * holds a `Lent` (a record pointer and its key) and counts as one plain owner of its record.
 * `set_record` and `release_record` keep that count and the record's handle on itself, so the
 * record lives while any object refers to it. `tp_new` and `from_strings` convert their arguments
 * strictly through `record_from_strings`, while `from_mox` reads duck-typed attributes. Setters go
 * through `replace_record`, which swaps in a new record. `create_package_data_type` must run
 * before `new_package_data` or `package_data_type` yield a usable type.
 */
#include "python/package_data_type.h"

#include <new>
#include <utility>

#include "python/convert.h"

namespace pyvek {
namespace {

// `new_package_data` and the loader's type check both read this pointer.
PyTypeObject* g_type = nullptr;  // set once when the module initialises

// 32 bytes on the usual builds of Python, two objects to a cache line.
static_assert(sizeof(PackageDataObject) == sizeof(PyObject) + 16, "a record pointer and its key, nothing more");

// Valid only for objects whose type is this class.
PackageDataObject* as_object(PyObject* self) { return reinterpret_cast<PackageDataObject*>(self); }

// One plain owner of `record` fewer; the last one gone, the record's handle
// on itself goes, which may be its last.
void release_record(const PackageRecord& record) {
  // When the count reaches zero, the self-handle is moved into a local, which drops it at the end
  // of the statement. If no other handle remains, the record is destroyed.
  if (--record.plain_owners.count == 0) RecordHandle last = std::move(record.plain_owners.self);
}

// The object's record becomes `record` (of which it becomes a plain owner),
// and stops being the one it had, if any.
void set_record(PyObject* self, RecordHandle record) {
  // The first plain owner makes the record hold a handle on itself. A second object raises the
  // count from 1 to 2 without touching that handle.
  if (record->plain_owners.count++ == 0) record->plain_owners.self = record;
  const PackageRecord* old = as_object(self)->lent.record;
  as_object(self)->lent = vek::PackageTable::Lent::of(*record);
  // The old record is released only after the new one is counted. Setting an object's own record
  // again therefore goes 1 to 2 to 1, and the count never reaches zero.
  if (old) release_record(*old);
}

PyObject* alloc_with(PyTypeObject* type, RecordHandle record) {
  PyObject* self = type->tp_alloc(type, 0);
  // `tp_alloc` has set the exception; the record handle is dropped on return.
  if (!self) return nullptr;
  // Constructs the `Lent` in the raw memory, so `set_record` finds no old record to release.
  new (&as_object(self)->lent) vek::PackageTable::Lent();
  set_record(self, std::move(record));
  return self;
}

void dealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  // A record is released only if one was set.
  if (const PackageRecord* record = as_object(self)->lent.record) release_record(*record);
  type->tp_free(self);
  // Instances of a heap type hold a reference to their type, which is dropped last.
  Py_DECREF(type);
}

template <class T>
std::shared_ptr<const T> share(T value) {
  return std::make_shared<const T>(std::move(value));
}

// The strict conversion shared by the constructor and `from_strings`.
RecordHandle record_from_strings(PyObject* name, PyObject* version, PyObject* requires_arg, PyObject* variants) {
  PackageRecord r;
  r.family = strict_str(name, "name");
  r.version = strict_str(version, "version");
  // Starts from empty data, so an argument that is absent or `None` leaves its list empty.
  r.data = vek::PackageData::empty();
  // `requires_arg` stays null when the argument was not passed.
  if (requires_arg && requires_arg != Py_None) r.data.base_requires = share(strict_str_list(requires_arg, "requires"));
  if (variants && variants != Py_None) r.data.variants = share(strict_str_list_list(variants, "variants"));
  return std::make_shared<const PackageRecord>(std::move(r));
}

char kw_name[] = "name", kw_version[] = "version", kw_requires[] = "requires", kw_variants[] = "variants",
     kw_pkg[] = "pkg";
// `PyArg_ParseTupleAndKeywords` takes its keyword list as `char*[]`, hence these writable arrays.
char* ctor_keywords[] = {kw_name, kw_version, kw_requires, kw_variants, nullptr};
char* from_mox_keywords[] = {kw_pkg, nullptr};

PyObject* tp_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  PyObject *name, *version, *requires_arg = nullptr, *variants = nullptr;
  // Two required and two optional object arguments, all borrowed references.
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OO|OO:PackageData", ctor_keywords, &name, &version, &requires_arg,
                                   &variants)) {
    return nullptr;
  }
  // If the strict conversion raises, no object is allocated.
  return call_guarded([&] { return alloc_with(type, record_from_strings(name, version, requires_arg, variants)); });
}

PyObject* from_strings(PyObject* cls, PyObject* args, PyObject* kwargs) {
  PyObject *name, *version, *requires_arg = nullptr, *variants = nullptr;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OO|OO:from_strings", ctor_keywords, &name, &version, &requires_arg,
                                   &variants)) {
    return nullptr;
  }
  return call_guarded([&] {
    // `cls` is the class the method was called on, passed in because of `METH_CLASS`.
    return alloc_with(reinterpret_cast<PyTypeObject*>(cls), record_from_strings(name, version, requires_arg, variants));
  });
}

nb::object get_attr(PyObject* obj, const char* attr) {
  // A missing attribute raises AttributeError, which the guarded caller passes on.
  PyObject* value = PyObject_GetAttrString(obj, attr);
  if (!value) throw nb::python_error();
  return nb::steal(value);
}

PyObject* from_mox(PyObject* cls, PyObject* args, PyObject* kwargs) {
  PyObject* pkg;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O:from_mox", from_mox_keywords, &pkg)) return nullptr;
  return call_guarded([&] {
    PackageRecord r;
    nb::object name = get_attr(pkg, "name");
    if (!PyUnicode_Check(name.ptr())) {
      // `name` must already be a str. `version`, by contrast, goes through `str()`, so a version
      // object reads as its printed text.
      raise(PyExc_TypeError, "argument 'pkg': pkg.name must be str, not " + type_name_of(name.ptr()));
    }
    r.family = std::string(utf8_view(name.ptr()));
    nb::object version = nb::steal(PyObject_Str(get_attr(pkg, "version").ptr()));
    if (!version.is_valid()) throw nb::python_error();
    r.version = std::string(utf8_view(version.ptr()));
    // Both attributes are read duck-typed, with `None` read as empty and each item passed through
    // `str()`.
    r.data.base_requires = share(read_requirement_list(get_attr(pkg, "requires").ptr()));
    r.data.variants = share(read_variants_list(get_attr(pkg, "variants").ptr()));
    return alloc_with(reinterpret_cast<PyTypeObject*>(cls), std::make_shared<const PackageRecord>(std::move(r)));
  });
}

PyObject* str_list_to_python(const vek::RequirementTexts& texts) {
  nb::list out;
  for (const std::string& t : texts) out.append(nb::str(t.data(), t.size()));
  // Releasing hands the list's new reference to the caller.
  return out.release().ptr();
}

PyObject* get_name(PyObject* self, void*) {
  const std::string& s = record_of(self).family;
  return PyUnicode_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size()));
}
PyObject* get_version(PyObject* self, void*) {
  const std::string& s = record_of(self).version;
  return PyUnicode_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size()));
}
PyObject* get_requires(PyObject* self, void*) {
  // Guarded because building a nanobind list may throw.
  return call_guarded([&] { return str_list_to_python(*record_of(self).data.base_requires); });
}
PyObject* get_variants(PyObject* self, void*) {
  return call_guarded([&] {
    nb::list out;
    for (const auto& variant : *record_of(self).data.variants) {
      out.append(nb::steal(str_list_to_python(variant)));
    }
    return out.release().ptr();
  });
}

// Setters replace the record with an edited copy of its texts; the old record
// stays intact for whoever still holds it. (What a solve parsed out of the old
// one stays with it.)
template <class Edit>
int replace_record(PyObject* self, PyObject* value, Edit&& edit) {
  // A null value means `del obj.attr`.
  if (!value) {
    PyErr_SetString(PyExc_AttributeError, "can't delete attribute");
    return -1;
  }
  return call_guarded_int([&] {
    const PackageRecord& old = record_of(self);
    PackageRecord r;
    r.version = old.version;
    // Copying the data copies the shared pointers, so the requirement lists are shared with the
    // old record, not duplicated.
    r.data = old.data;
    r.family = old.family;
    // If the edit raises TypeError, `set_record` is never reached and the object keeps its old
    // record.
    edit(r);
    set_record(self, std::make_shared<const PackageRecord>(std::move(r)));
  });
}

int set_name(PyObject* self, PyObject* value, void*) {
  return replace_record(self, value, [&](PackageRecord& r) { r.family = strict_str(value, "name"); });
}
int set_version(PyObject* self, PyObject* value, void*) {
  return replace_record(self, value, [&](PackageRecord& r) { r.version = strict_str(value, "version"); });
}
int set_requires(PyObject* self, PyObject* value, void*) {
  return replace_record(self, value,
                        [&](PackageRecord& r) { r.data.base_requires = share(strict_str_list(value, "requires")); });
}
int set_variants(PyObject* self, PyObject* value, void*) {
  return replace_record(self, value,
                        [&](PackageRecord& r) { r.data.variants = share(strict_str_list_list(value, "variants")); });
}

PyObject* repr(PyObject* self) {
  const PackageRecord& r = record_of(self);
  // Shows only how many requirement lists there are. For example: PackageData(name='foo',
  // version='1.0', requires=2 reqs, variants=0 variants).
  const std::string text = "PackageData(name='" + r.family + "', version='" + r.version +
                           "', requires=" + std::to_string(r.data.base_requires->size()) +
                           " reqs, variants=" + std::to_string(r.data.variants->size()) + " variants)";
  return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
}

PyGetSetDef getset[] = {
    {"name", get_name, set_name, nullptr, nullptr},
    {"version", get_version, set_version, nullptr, nullptr},
    {"requires", get_requires, set_requires, nullptr, nullptr},
    {"variants", get_variants, set_variants, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyMethodDef methods[] = {
    {"from_strings", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(from_strings)),
     METH_VARARGS | METH_KEYWORDS | METH_CLASS,
     "from_strings($cls, name, version, requires=None, variants=None)\n--\n\n"
     "Build from raw strings, without resolving any package-system wrapper objects.\n\n"
     "`requires` and `variants` accept `None`, read as empty, to suit `dict.get(...)`.\n"
     "Functionally equivalent to the four-argument constructor. Raises `TypeError` for\n"
     "late-bound requirement data (anything that is not already a string); use\n"
     "`from_mox` as the fallback for those."},
    {"from_mox", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(from_mox)),
     METH_VARARGS | METH_KEYWORDS | METH_CLASS,
     "from_mox($cls, pkg)\n--\n\n"
     "Build from a package-system package, or any duck-typed object with the\n"
     "attributes `name`, `version`, `requires` and `variants`.\n\n"
     "Each requirement and the version are turned into text with `str()`; `None`\n"
     "for `requires` or `variants` is read as empty. The module itself does not\n"
     "import the package system. `from_strings` is the faster path for callers\n"
     "who already hold raw strings."},
    {nullptr, nullptr, 0, nullptr},
};

// The "name(signature)\n--\n\n" head becomes the class's text signature, which `inspect.signature`
// reads.
const char doc[] =
    "PackageData(name, version, requires=None, variants=None)\n--\n\n"
    "One package version's metadata, as Python sees it.\n\n"
    "The fields mirror what the package system's loaded package exposes to the\n"
    "solver: the family `name`, the `version` text, the base `requires` and the\n"
    "per-variant requirement lists in `variants`. Objects are built directly in\n"
    "Python, or from the package system's families, and passed straight to\n"
    "`solve`. Texts are stored as given; nothing is parsed until a solve runs.";

PyType_Slot slots[] = {
    {Py_tp_doc, const_cast<char*>(doc)},
    {Py_tp_new, reinterpret_cast<void*>(tp_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc)},
    {Py_tp_repr, reinterpret_cast<void*>(repr)},
    {Py_tp_getset, getset},
    {Py_tp_methods, methods},
    {0, nullptr},
};

// Without `Py_TPFLAGS_BASETYPE` the class cannot be subclassed, which makes the loader's
// exact-type test equal to an isinstance test.
PyType_Spec spec = {
    "pyvek.PackageData",
    sizeof(PackageDataObject),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE,
    slots,
};

}  // namespace

PyObject* create_package_data_type() {
  PyObject* type = PyType_FromSpec(&spec);
  // `g_type` is set only on success.
  if (type) g_type = reinterpret_cast<PyTypeObject*>(type);
  return type;
}

PyTypeObject* package_data_type() { return g_type; }

// `g_type` must already be set by `create_package_data_type`.
PyObject* new_package_data(RecordHandle record) { return alloc_with(g_type, std::move(record)); }

}  // namespace pyvek
