/*
 * Builds the Python objects that report a solve. A `SolveResult` stores its `SolveResultData`
 * inline after the object header; the data is constructed by placement new and destroyed in
 * `dealloc_record`. `ResolvedVariants` packs every resolved variant's name and version into one
 * text buffer. It either keeps a pointer to a kept variant, whose requirements are printed on
 * demand, or prints the requirements at add time into a shared list. A `ResolvedVariant` holds a
 * reference to its result and an index into it, so it reads without copying and keeps the result
 * alive. Neither class can be constructed from Python; results come only from `new_solve_result`.
 */
#include "python/results.h"

#include <charconv>
#include <cstring>
#include <new>
#include <utility>

#include "python/convert.h"
#include "resolver/variant.h"

namespace pyvek {

double elapsed_ms(Clock::time_point start) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
  // Nanoseconds to milliseconds: 2,500,000 ns gives 0.0025 s, which gives 2.5 ms.
  return static_cast<double>(ns) / 1e9 * 1000.0;
}

// Only status, message and time are set; every other field keeps its default, such as no resolved
// packages.
SolveResultData SolveResultData::error(std::string message, Clock::time_point start) {
  SolveResultData r;
  r.status = "error";
  r.failure_description = std::move(message);
  r.solve_time_ms = elapsed_ms(start);
  return r;
}

namespace {

void print_requirements(const vek::PackageVariant& variant, std::vector<std::string>& into) {
  for (const vek::Requirement& req : variant.requirements().requirements()) into.push_back(req.to_string());
}

}  // namespace

void ResolvedVariants::reserve(size_t count) {
  // `items_` and `kept_` grow together, one entry per `add`, so an index valid in one is valid in
  // the other.
  items_.reserve(count);
  kept_.reserve(count);
}

void ResolvedVariants::add(const vek::PackageVariant& variant) {
  Item item{};
  // Name and version are appended back to back. "foo" with version 1.2 at offset 10 gives
  // `text_at` 10, `name_size` 3 and `version_size` 3; the version's size is measured by how much
  // the buffer grew.
  item.text_at = text_.size();
  const std::string_view name = variant.name().view();
  text_ += name;
  item.name_size = static_cast<uint32_t>(name.size());
  variant.version().append_to(text_);
  item.version_size = static_cast<uint32_t>(text_.size() - item.text_at - name.size());
  item.variant_index = variant.index();
  if (variant.kept()) {
    // Only a pointer is stored, and `requires_texts` reads it later, so a kept variant must
    // outlive this block.
    kept_.emplace_back(&variant);
  } else {
    // A variant that is not kept is printed now, into its own range of `printed_`. An empty entry
    // in `kept_` keeps the indices aligned.
    item.printed_at = static_cast<uint32_t>(printed_.size());
    print_requirements(variant, printed_);
    item.printed_size = static_cast<uint32_t>(printed_.size() - item.printed_at);
    kept_.emplace_back();
  }
  items_.push_back(item);
}

std::vector<std::string> ResolvedVariants::requires_texts(size_t i) const {
  std::vector<std::string> texts;
  // The stored pointer decides which path applies: print it afresh, or copy the range saved at add
  // time.
  if (kept_[i]) {
    print_requirements(*kept_[i], texts);
  } else {
    const auto first = printed_.begin() + items_[i].printed_at;
    texts.assign(first, first + items_[i].printed_size);
  }
  return texts;
}

std::string ResolvedVariants::uri(size_t i) const {
  std::string uri;
  // For example "foo/1.2/package.py[0]", or "foo/1.2/package.py" for a package without variants.
  uri.append(name(i)).append("/").append(version(i)).append("/package.py");
  if (const auto index = variant_index(i)) uri += "[" + std::to_string(*index) + "]";
  return uri;
}

namespace {

PyTypeObject* g_variant_type = nullptr;  // set once when the module initialises
PyTypeObject* g_result_type = nullptr;

// A `SolveResult` object: the Python header followed by its record.
template <class Data>
struct RecordObject {
  // The record follows the header directly, so `data_of` reaches it by a cast.
  PyObject_HEAD
  Data data;
};

template <class Data>
Data& data_of(PyObject* self) {
  return reinterpret_cast<RecordObject<Data>*>(self)->data;
}

template <class Data>
PyObject* alloc_record(PyTypeObject* type, Data data) {
  PyObject* self = type->tp_alloc(type, 0);
  if (!self) return nullptr;
  // `tp_alloc` gives raw memory; the data is moved in by placement new, and `dealloc_record` must
  // run its destructor.
  new (&data_of<Data>(self)) Data(std::move(data));
  return self;
}

template <class Data>
void dealloc_record(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  data_of<Data>(self).~Data();
  type->tp_free(self);
  // Drops the instance's reference to its heap type.
  Py_DECREF(type);
}

PyObject* no_constructor(PyTypeObject* type, PyObject*, PyObject*) {
  const char* name = type->tp_name;
  // Strips the module prefix, so "pyvek.ResolvedVariant" prints as "ResolvedVariant".
  if (const char* dot = std::strrchr(name, '.')) name = dot + 1;
  PyErr_Format(PyExc_TypeError, "No constructor defined for %s", name);
  return nullptr;
}

PyObject* py_str(std::string_view s) {
  return PyUnicode_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size()));
}

PyObject* py_optional_index(const std::optional<uint32_t>& index) {
  // `None` for a package without variants.
  if (!index) Py_RETURN_NONE;
  return PyLong_FromUnsignedLong(*index);
}

PyObject* py_str_list(const std::vector<std::string>& texts) {
  // Guarded because appending to a nanobind list may throw.
  return call_guarded([&] {
    nb::list out;
    for (const std::string& t : texts) out.append(nb::steal(py_str(t)));
    return out.release().ptr();
  });
}

// ResolvedVariant: its result and its position in the result's block.
struct VariantObject {
  PyObject_HEAD
  PyObject* result;
  size_t at;
};

VariantObject& variant_of(PyObject* self) { return *reinterpret_cast<VariantObject*>(self); }
const ResolvedVariants& block_of(const VariantObject& v) { return data_of<SolveResultData>(v.result).resolved_packages; }

// The object is freed before its result and its type are released.
void rv_dealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  PyObject* result = variant_of(self).result;
  type->tp_free(self);
  Py_DECREF(result);
  Py_DECREF(type);
}

PyObject* rv_name(PyObject* self, void*) {
  const VariantObject& v = variant_of(self);
  return py_str(block_of(v).name(v.at));
}
PyObject* rv_version(PyObject* self, void*) {
  const VariantObject& v = variant_of(self);
  return py_str(block_of(v).version(v.at));
}
PyObject* rv_index(PyObject* self, void*) {
  const VariantObject& v = variant_of(self);
  return py_optional_index(block_of(v).variant_index(v.at));
}
PyObject* rv_requires(PyObject* self, void*) {
  const VariantObject& v = variant_of(self);
  // Rebuilt on every access; a kept variant's requirements are printed again each time.
  return call_guarded([&] { return py_str_list(block_of(v).requires_texts(v.at)); });
}
PyObject* rv_uri(PyObject* self, void*) {
  const VariantObject& v = variant_of(self);
  return call_guarded([&] { return py_str(block_of(v).uri(v.at)); });
}

// For example "ResolvedVariant(foo-1.2[0])", with empty brackets when there is no index.
PyObject* rv_repr(PyObject* self) {
  const VariantObject& v = variant_of(self);
  const ResolvedVariants& block = block_of(v);
  return call_guarded([&] {
    std::string text = "ResolvedVariant(";
    text.append(block.name(v.at)).append("-").append(block.version(v.at)).append("[");
    if (const auto index = block.variant_index(v.at)) text += std::to_string(*index);
    text += "])";
    return py_str(text);
  });
}

PyGetSetDef rv_getset[] = {
    {"name", rv_name, nullptr, nullptr, nullptr},
    {"version", rv_version, nullptr, nullptr, nullptr},
    {"variant_index", rv_index, nullptr, "`None` for a package with no variants defined.", nullptr},
    {"requires", rv_requires, nullptr,
     "The variant's merged requirement list (base + variant-specific),\nrendered as the strings that produced them.",
     nullptr},
    {"uri", rv_uri, nullptr, "mox-style identifier; mirrors `Variant.uri` shape (not a real path).", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

const char rv_doc[] =
    "One resolved variant, as Python sees it.\n\n"
    "Its attributes match the package system's variant objects closely enough for\n"
    "downstream consumers to read `name`, `version`, `variant_index`, `requires`\n"
    "and `uri` directly. `uri` is a stable identifier in the package system's\n"
    "shape, not a file-system path.";

PyType_Slot rv_slots[] = {
    {Py_tp_doc, const_cast<char*>(rv_doc)},
    {Py_tp_new, reinterpret_cast<void*>(no_constructor)},
    {Py_tp_dealloc, reinterpret_cast<void*>(rv_dealloc)},
    {Py_tp_repr, reinterpret_cast<void*>(rv_repr)},
    {Py_tp_getset, rv_getset},
    {0, nullptr},
};

PyType_Spec rv_spec = {
    "pyvek.ResolvedVariant", sizeof(VariantObject), 0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE, rv_slots,
};

// SolveResult

SolveResultData& result_of(PyObject* self) { return data_of<SolveResultData>(self); }

PyObject* sr_status(PyObject* self, void*) { return py_str(result_of(self).status); }

// Both lists are made at their full length and filled in place.
PyObject* sr_packages(PyObject* self, void*) {
  // Every access makes new `ResolvedVariant` objects, each holding a reference to this result.
  const size_t count = result_of(self).resolved_packages.size();
  PyObject* list = PyList_New(static_cast<Py_ssize_t>(count));
  if (!list) return nullptr;
  for (size_t i = 0; i < count; ++i) {
    // `PyObject_New` bypasses `tp_new`, so `no_constructor` does not apply, and both fields are
    // set directly. On failure, disposing of the partly filled list skips its still-null slots.
    VariantObject* v = PyObject_New(VariantObject, g_variant_type);
    if (!v) {
      Py_DECREF(list);
      return nullptr;
    }
    v->result = Py_NewRef(self);
    v->at = i;
    // `PyList_SET_ITEM` takes over the new reference.
    PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), reinterpret_cast<PyObject*>(v));
  }
  return list;
}

PyObject* sr_resolved(PyObject* self, void*) {
  const ResolvedVariants& block = result_of(self).resolved_packages;
  PyObject* list = PyList_New(static_cast<Py_ssize_t>(block.size()));
  if (!list) return nullptr;
  for (size_t i = 0; i < block.size(); ++i) {
    PyObject* name = py_str(block.name(i));
    // Each step runs only if the one before succeeded, so a single cleanup block releases
    // whichever objects were made.
    PyObject* version = name ? py_str(block.version(i)) : nullptr;
    PyObject* index = version ? py_optional_index(block.variant_index(i)) : nullptr;
    PyObject* tuple = index ? PyTuple_New(3) : nullptr;
    if (!tuple) {
      Py_XDECREF(name);
      Py_XDECREF(version);
      Py_XDECREF(index);
      Py_DECREF(list);
      return nullptr;
    }
    // The tuple takes over all three references.
    PyTuple_SET_ITEM(tuple, 0, name);
    PyTuple_SET_ITEM(tuple, 1, version);
    PyTuple_SET_ITEM(tuple, 2, index);
    PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), tuple);
  }
  return list;
}

PyObject* sr_failure(PyObject* self, void*) {
  const auto& text = result_of(self).failure_description;
  // A solved result has no description and reads as `None`.
  if (!text) Py_RETURN_NONE;
  return py_str(*text);
}

PyObject* sr_time(PyObject* self, void*) { return PyFloat_FromDouble(result_of(self).solve_time_ms); }
PyObject* sr_iterations(PyObject* self, void*) {
  return PyLong_FromUnsignedLongLong(result_of(self).num_iterations);
}
PyObject* sr_ephemerals(PyObject* self, void*) { return py_str_list(result_of(self).resolved_ephemerals); }
PyObject* sr_failure_kind(PyObject* self, void*) {
  const std::string_view kind = result_of(self).failure.kind;
  // An empty kind, as in "solved" and "error" results, reads as `None`.
  if (kind.empty()) Py_RETURN_NONE;
  return py_str(kind);
}
PyObject* sr_failure_families(PyObject* self, void*) { return py_str_list(result_of(self).failure.families); }
PyObject* sr_failure_requirements(PyObject* self, void*) {
  return py_str_list(result_of(self).failure.requirements);
}

PyObject* sr_repr(PyObject* self) {
  const SolveResultData& d = result_of(self);
  // to_chars, unlike printf, ignores the C locale: a program that called
  // setlocale() still reads a decimal point here.
  char time[64];
  // Fixed notation with two decimals, so 12.3456 prints as "12.35". `to_chars` writes no
  // terminator; `printed.ptr` marks the end.
  const auto printed = std::to_chars(time, time + sizeof time, d.solve_time_ms, std::chars_format::fixed, 2);
  return py_str("SolveResult(status='" + d.status + "', resolved_packages=" +
                std::to_string(d.resolved_packages.size()) + " packages, solve_time_ms=" +
                std::string(time, printed.ptr) + ")");
}

// Every attribute is read-only, because no setters are given.
PyGetSetDef sr_getset[] = {
    {"status", sr_status, nullptr, "Outcome of the resolve: \"solved\", \"failed\" or \"error\".", nullptr},
    {"resolved_packages", sr_packages, nullptr, "Resolved variants as rich [`ResolvedVariant`] objects.", nullptr},
    {"resolved", sr_resolved, nullptr,
     "The same resolution as (name, version, variant_index) tuples.\n\n"
     "Kept for compatibility with an earlier form of the result; new code should\n"
     "prefer `resolved_packages`.",
     nullptr},
    {"failure_description", sr_failure, nullptr, "Human-readable failure or error description, if any.", nullptr},
    {"solve_time_ms", sr_time, nullptr, "Wall-clock solve time in milliseconds.", nullptr},
    {"num_iterations", sr_iterations, nullptr, "Number of solve steps the solver performed.", nullptr},
    {"resolved_ephemerals", sr_ephemerals, nullptr,
     "Resolved ephemerals as requirement strings.\n\n"
     "Each is the intersected range of every ephemeral (\".foo\") requirement of the\n"
     "solve. Empty when no ephemerals were involved, and always empty for \"failed\"\n"
     "and \"error\" results.",
     nullptr},
    {"failure_kind", sr_failure_kind, nullptr,
     "What a \"failed\" resolve ran into; `None` for \"solved\" and \"error\".\n\n"
     "\"conflict\" (two requirements on one family cannot both hold),\n"
     "\"family_not_found\", \"version_not_found\", \"reduction\" (every variant of a\n"
     "package was ruled out) or \"cycle\" (the chosen packages require each other).",
     nullptr},
    {"failure_families", sr_failure_families, nullptr,
     "The families the failure involves, the one at stake first.\n\n"
     "For \"conflict\" and \"reduction\" the family the requirements clash on (then,\n"
     "for \"reduction\", the family whose variants were all ruled out); for the\n"
     "\"not_found\" kinds the missing family; for \"cycle\" the families along the\n"
     "cycle. Empty unless \"failed\".",
     nullptr},
    {"failure_requirements", sr_failure_requirements, nullptr,
     "The failure's requirements as requirement strings.\n\n"
     "For \"conflict\" the two that clash; for \"reduction\" each ruled-out variant's\n"
     "requirement followed by the one it conflicts with; for \"family_not_found\"\n"
     "the family name; for \"version_not_found\" the request that matched no\n"
     "version; for \"cycle\" each package of the cycle as \"name==version\". Empty\n"
     "unless \"failed\".",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

const char sr_doc[] =
    "Result of a package resolve operation.\n\n"
    "`status` is \"solved\" (the resolution is in `resolved_packages`), \"failed\"\n"
    "(no valid choice exists; `failure_description` says why) or \"error\" (bad\n"
    "input, a loader failure or an internal fault; `failure_description` says which).";

PyType_Slot sr_slots[] = {
    {Py_tp_doc, const_cast<char*>(sr_doc)},
    {Py_tp_new, reinterpret_cast<void*>(no_constructor)},
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc_record<SolveResultData>)},
    {Py_tp_repr, reinterpret_cast<void*>(sr_repr)},
    {Py_tp_getset, sr_getset},
    {0, nullptr},
};

// Created as builtins.SolveResult so that `__module__` reads builtins (a type
// name without a dot is deprecated), then renamed to the bare `SolveResult`.
PyType_Spec sr_spec = {
    "builtins.SolveResult", sizeof(RecordObject<SolveResultData>), 0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE, sr_slots,
};

// The slot is set only when the type was made.
PyObject* create_type(PyType_Spec& spec, PyTypeObject*& slot) {
  PyObject* type = PyType_FromSpec(&spec);
  if (type) slot = reinterpret_cast<PyTypeObject*>(type);
  return type;
}

}  // namespace

PyObject* create_resolved_variant_type() { return create_type(rv_spec, g_variant_type); }
PyObject* create_solve_result_type() {
  PyObject* type = create_type(sr_spec, g_result_type);
  // `__module__` was already taken from the "builtins." prefix at creation, so only the displayed
  // name changes.
  if (type) g_result_type->tp_name = "SolveResult";
  return type;
}

// `g_result_type` must already be made; the data is moved into the new object.
PyObject* new_solve_result(SolveResultData data) { return alloc_record(g_result_type, std::move(data)); }

}  // namespace pyvek
