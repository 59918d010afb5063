// File: convert.h
//
// Conversions between Python values and the core's plain C++ values, and the
// error plumbing of the hand-written entry points.
//
// Every conversion either returns its value or leaves a Python exception set
// and throws `nb::python_error`; `call_guarded` turns that back into the
// C API convention (exception set, NULL returned).
#pragma once

#include <nanobind/nanobind.h>

#include <string>
#include <string_view>
#include <vector>

#include "resolver/package_data.h"

namespace pyvek {

namespace nb = nanobind;

// Sets `type` with `message` and throws, so that conversions can stop from any depth.
[[noreturn]] void raise(PyObject* type, const std::string& message);

// The UTF-8 text of a `str` (subclasses included). A str that cannot be
// encoded (lone surrogates) raises UnicodeEncodeError.
std::string_view utf8_view(PyObject* str);

// The text of `value`, which must be a str; otherwise TypeError naming `what`.
std::string strict_str(PyObject* value, const char* what);

// A sequence (not a str) of str, as PySequence_Check understands sequences.
vek::RequirementTexts strict_str_list(PyObject* value, const char* what);
// A sequence (not a str) of such sequences.
vek::VariantTexts strict_str_list_list(PyObject* value, const char* what);

// Duck-typed forms: anything iterable, each item through str().
vek::RequirementTexts read_requirement_list(PyObject* value);
vek::VariantTexts read_variants_list(PyObject* value);

// The refusal of a str where a list is expected, shared by every entry point.
inline constexpr const char* kStrAsListRefusal = "a str cannot be taken as a list";
[[noreturn]] void refuse_str_as_list(const char* what);

// Calls `visit(item, index)` on each item of `seq` (a list or tuple made by
// PySequence_Fast), holding a reference to the item meanwhile. For visitors
// that may run Python code: that code may change the list being walked, so the
// size and the item are read afresh at every step (a list that shrank ends the
// walk, as a Python for loop over it would) instead of through a saved array.
template <class Visit>
void for_each_item(const nb::object& seq, Visit&& visit) {
  for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(seq.ptr()); ++i) {
    nb::object item = nb::borrow(PySequence_Fast_GET_ITEM(seq.ptr(), i));
    visit(item.ptr(), i);
  }
}

// Python's name for the type of `value` (for messages).
std::string type_name_of(PyObject* value);

// A text written as a double-quoted literal with backslash escapes.
std::string quoted_literal(std::string_view text);

// Runs `body` (returning a new reference, or nullptr with an exception set)
// and maps C++ exceptions onto Python ones.
template <class Body>
PyObject* call_guarded(Body&& body) noexcept {
  try {
    return body();
  } catch (nb::python_error& e) {
    e.restore();
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (const std::exception& e) {
    PyErr_SetString(PyExc_SystemError, e.what());
  }
  return nullptr;
}

// As above for setters and other int-returning slots.
template <class Body>
int call_guarded_int(Body&& body) noexcept {
  try {
    body();
    return 0;
  } catch (nb::python_error& e) {
    e.restore();
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (const std::exception& e) {
    PyErr_SetString(PyExc_SystemError, e.what());
  }
  return -1;
}

}  // namespace pyvek
