/*
 * Bridges the resolver's family loader to a Python `load_family` callback. `accepts_range`
 * inspects the callback's signature once. `make_loader` then wraps the callback in a `vek::Loader`
 * closure, which calls it with the family name and, if that signature allows, the range text. The
 * closure checks the returned sequence through `convert_family` and keeps only the records of the
 * family asked for. The shared `LoadErrorSlot` carries state across calls: the first ordinary
 * exception or bad return value is stored there as a message. Every later call returns an empty
 * family without calling Python.
 */
#include "python/loader.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <memory_resource>
#include <unordered_set>
#include <utility>
#include <vector>

#include "python/convert.h"
#include "python/package_data_type.h"
#include "resolver/report.h"

namespace pyvek {

bool accepts_range(nb::handle callback) {
  // All of the inspection sits in one try block. Any failure, such as a builtin whose signature
  // cannot be read, ends in false with the error cleared.
  try {
    nb::object inspect = nb::module_::import_("inspect");
    nb::object parameters = inspect.attr("signature")(callback).attr("parameters");
    if (nb::len(parameters) == 0) return false;
    nb::object var_keyword;
    try {
      // If this lookup fails, `var_keyword` stays invalid and only the name test below can return
      // true.
      var_keyword = inspect.attr("Parameter").attr("VAR_KEYWORD");
    } catch (nb::python_error&) {
    }
    // Each entry should be a (name, Parameter) pair; an entry of any other shape is skipped rather
    // than treated as a failure.
    for (nb::handle pair : parameters.attr("items")()) {
      nb::object name, parameter;
      try {
        nb::tuple items = nb::cast<nb::tuple>(pair);
        if (items.size() != 2) continue;
        name = items[0];
        parameter = items[1];
      } catch (const std::exception&) {
        continue;
      }
      if (!PyUnicode_Check(name.ptr())) continue;
      // A parameter of this name returns true whatever its kind.
      if (utf8_view(name.ptr()) == "version_range") return true;
      nb::object kind;
      try {
        kind = parameter.attr("kind");
      } catch (nb::python_error&) {
        continue;
      }
      // A * parameter, and any parameter beyond the first, do not make the
      // callback take the range: it would get it only as a keyword it rejects.
      if (var_keyword.is_valid()) {
        // The comparison may run Python code. A failing comparison (-1) has its error cleared and
        // counts as not equal.
        const int equal = PyObject_RichCompareBool(kind.ptr(), var_keyword.ptr(), Py_EQ);
        if (equal < 0) PyErr_Clear();
        if (equal == 1) return true;
      }
    }
    return false;
  } catch (const std::exception&) {
    PyErr_Clear();
    return false;
  }
}

namespace {

bool is_ordinary_exception(const nb::python_error& e) {
  // Only subclasses of `Exception` are recorded. KeyboardInterrupt, SystemExit and other
  // `BaseException`s are rethrown by the loader.
  return PyErr_GivenExceptionMatches(e.type().ptr(), PyExc_Exception);
}

std::string exception_text(const nb::python_error& e) {
  // If `str()` of the exception fails, or its text cannot be encoded, the message becomes
  // "<unprintable T>" naming the exception type. The secondary error is cleared so it does not
  // leak.
  PyObject* text = PyObject_Str(e.value().ptr());
  if (!text) {
    PyErr_Clear();
    return "<unprintable " + std::string(reinterpret_cast<PyTypeObject*>(e.type().ptr())->tp_name) + ">";
  }
  nb::object owned = nb::steal(text);
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(text, &size);
  if (!data) {
    PyErr_Clear();
    return "<unprintable " + std::string(reinterpret_cast<PyTypeObject*>(e.type().ptr())->tp_name) + ">";
  }
  return std::string(data, static_cast<size_t>(size));
}

// The first record (in order) whose version text an earlier one has, or null.
// A loader is asked for every family a solve opens, so the common answer,
// none, is found by sorting the records' kept version hashes on the stack;
// only a family that has two equal hashes is walked again in order.
const PackageRecord* first_duplicate_version(const vek::LoadedFamily& records) {
  std::array<std::byte, 64 * sizeof(uint32_t)> buffer;
  // A 256-byte stack buffer holds up to 64 hashes. A larger family spills to the resource's
  // default upstream heap allocator.
  std::pmr::monotonic_buffer_resource memory(buffer.data(), buffer.size());
  std::pmr::vector<uint32_t> hashes(&memory);
  hashes.reserve(records.size());
  for (const vek::PackageVersionHandle& record : records) hashes.push_back(record->version_hash());
  std::sort(hashes.begin(), hashes.end());
  // After sorting, equal hashes sit side by side. No adjacent pair means no two records can share
  // a version text, provided that equal texts give equal hashes.
  if (std::adjacent_find(hashes.begin(), hashes.end()) == hashes.end()) return nullptr;
  std::unordered_set<std::string_view> seen;
  for (const vek::PackageVersionHandle& record : records) {
    // The exact walk compares the texts, so a collision of hashes alone raises nothing. For
    // versions "1.0", "2.0", "1.0", the third record is returned.
    if (!seen.insert(record->version).second) return record.get();
  }
  return nullptr;
}

// Checks and converts what the callback returned; a failure raises.
vek::LoadedFamily convert_family(std::string_view family, PyObject* returned) {
  // Uses the same refusal text as the argument converters.
  if (PyUnicode_Check(returned)) raise(PyExc_TypeError, kStrAsListRefusal);
  if (!PySequence_Check(returned)) {
    raise(PyExc_TypeError, vek::report::loader_not_a_sequence(type_name_of(returned)));
  }
  // Even after `PySequence_Check`, this can still fail, for example when iterating a non-list
  // sequence raises.
  nb::object seq = nb::steal(PySequence_Fast(returned, "load_family() must return a sequence of PackageData"));
  if (!seq.is_valid()) throw nb::python_error();
  const Py_ssize_t n = PySequence_Fast_GET_SIZE(seq.ptr());
  PyObject** items = PySequence_Fast_ITEMS(seq.ptr());
  PyTypeObject* const package_data = package_data_type();
  // Every item's exact type is checked before any record is taken, so a bad item anywhere rejects
  // the whole return value.
  for (Py_ssize_t i = 0; i < n; ++i) {
    if (!Py_IS_TYPE(items[i], package_data)) {
      raise(PyExc_TypeError, vek::report::loader_item_not_package(type_name_of(items[i])));
    }
  }
  vek::LoadedFamily out;
  out.reserve(static_cast<size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) {
    const PackageRecord& record = record_of(items[i]);
    // Records of other families are dropped silently. If "foo" is asked and foo 1.0 and bar 2.0
    // come back, the family holds only foo 1.0. The handle shares ownership, so the record
    // outlives the Python object.
    if (record.family == family) out.push_back(record.shared_from_this());
  }
  // Duplicates are sought only among the kept records of this family.
  if (const PackageRecord* duplicate = first_duplicate_version(out)) {
    raise(PyExc_ValueError,
          vek::report::loader_duplicate_version(quoted_literal(family), quoted_literal(duplicate->version)));
  }
  return out;
}

}  // namespace

vek::Loader make_loader(nb::object callback, bool accepts_range, LoadErrorSlot load_error) {
  return [callback = std::move(callback), accepts_range, load_error = std::move(load_error)](
             std::string_view family, const std::optional<vek::VersionRange>& range) -> vek::LoadedFamily {
    // Once a failure has been recorded, every family reads as empty, and the callback is not
    // called again.
    if (load_error->has_value()) return {};
    try {
      nb::str name(family.data(), family.size());
      nb::object returned;
      if (accepts_range) {
        // The keyword receives the range's text, or `None` when the resolver asks without a range.
        nb::object range_text = range ? nb::object(nb::str(range->to_string().c_str())) : nb::none();
        returned = callback(name, nb::arg("version_range") = range_text);
      } else {
        returned = callback(name);
      }
      return convert_family(family, returned.ptr());
    } catch (nb::python_error& e) {
      if (!is_ordinary_exception(e)) throw;  // KeyboardInterrupt and friends stop the solve
      *load_error = vek::report::loader_raised(quoted_literal(family), exception_text(e));
      // The resolver sees this family as absent. The stored message is what later reports the
      // failure.
      return {};
    }
  };
}

}  // namespace pyvek
