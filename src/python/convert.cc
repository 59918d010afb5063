/*
 * Converts Python arguments into the core's plain text values, and renders texts for messages. The
 * strict converters accept only `str` items and raise TypeError naming the argument. The
 * duck-typed readers take anything iterable, pass each item through `str()`, and read `None` as
 * empty. Every failure leaves a Python exception set and throws `nb::python_error`, so callers run
 * these conversions inside `call_guarded`.
 */
#include "python/convert.h"

#include <algorithm>
#include <cstdio>

#include "base/utf8.h"

namespace pyvek {

void raise(PyObject* type, const std::string& message) {
  PyErr_SetString(type, message.c_str());
  // The thrown error takes up the exception just set, which lets `call_guarded` restore it
  // unchanged however deep the conversion was.
  throw nb::python_error();
}

std::string type_name_of(PyObject* value) { return Py_TYPE(value)->tp_name; }

std::string_view utf8_view(PyObject* str) {
  Py_ssize_t size = 0;
  // The returned buffer is cached inside the str object, so the view stays valid only while that
  // str is alive.
  const char* data = PyUnicode_AsUTF8AndSize(str, &size);
  if (!data) throw nb::python_error();
  return std::string_view(data, static_cast<size_t>(size));
}

std::string strict_str(PyObject* value, const char* what) {
  if (!PyUnicode_Check(value)) {
    raise(PyExc_TypeError, std::string("argument '") + what + "': expected str, got " + type_name_of(value));
  }
  // Copied, because the view borrows from `value`.
  return std::string(utf8_view(value));
}

void refuse_str_as_list(const char* what) {
  raise(PyExc_TypeError, std::string("argument '") + what + "': " + kStrAsListRefusal);
}

namespace {

// A new reference to a list or tuple holding the items of `value`, after the
// sequence test (a str is refused although it passes it).
nb::object fast_sequence(PyObject* value, const char* what) {
  // A str passes the sequence test, so it is refused first; otherwise "abc" would be read as ["a",
  // "b", "c"].
  if (PyUnicode_Check(value)) refuse_str_as_list(what);
  if (!PySequence_Check(value)) {
    raise(PyExc_TypeError, std::string("argument '") + what + "': expected a sequence, got " + type_name_of(value));
  }
  // Gives a new reference to `value` itself when it is a list or tuple, and otherwise a new list
  // built by iterating it.
  PyObject* fast = PySequence_Fast(value, "expected a sequence");
  if (!fast) throw nb::python_error();
  return nb::steal(fast);
}

std::string str_of(PyObject* item) {
  nb::object text = nb::steal(PyObject_Str(item));
  if (!text.is_valid()) throw nb::python_error();
  return std::string(utf8_view(text.ptr()));
}

}  // namespace

vek::RequirementTexts strict_str_list(PyObject* value, const char* what) {
  nb::object seq = fast_sequence(value, what);
  const Py_ssize_t n = PySequence_Fast_GET_SIZE(seq.ptr());
  // The saved array is walked with no Python code run in the loop, so the list cannot change under
  // it. The outer walk of `strict_str_list_list` uses `for_each_item` instead, because it calls
  // this function.
  PyObject** items = PySequence_Fast_ITEMS(seq.ptr());
  vek::RequirementTexts out;
  out.reserve(static_cast<size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) {
    if (!PyUnicode_Check(items[i])) {
      raise(PyExc_TypeError, std::string("argument '") + what + "': expected a sequence of str, item " +
                                 std::to_string(i) + " is " + type_name_of(items[i]));
    }
    out.emplace_back(utf8_view(items[i]));
  }
  return out;
}

vek::VariantTexts strict_str_list_list(PyObject* value, const char* what) {
  nb::object seq = fast_sequence(value, what);
  vek::VariantTexts out;
  out.reserve(static_cast<size_t>(PySequence_Fast_GET_SIZE(seq.ptr())));
  // An inner sequence that is neither list nor tuple is iterated by Python code.
  for_each_item(seq, [&](PyObject* item, Py_ssize_t) { out.push_back(strict_str_list(item, what)); });
  return out;
}

vek::RequirementTexts read_requirement_list(PyObject* value) {
  vek::RequirementTexts out;
  // `None` reads as an empty list, so that `pkg.requires` set to `None` reaches here as nothing.
  if (value == Py_None) return out;
  nb::object it = nb::steal(PyObject_GetIter(value));
  if (!it.is_valid()) throw nb::python_error();
  // `PyIter_Next` returns null both at the end and on an error; the check after the loop tells
  // them apart.
  while (PyObject* raw = PyIter_Next(it.ptr())) {
    nb::object item = nb::steal(raw);
    out.push_back(str_of(item.ptr()));
  }
  if (PyErr_Occurred()) throw nb::python_error();
  return out;
}

vek::VariantTexts read_variants_list(PyObject* value) {
  vek::VariantTexts out;
  if (value == Py_None) return out;
  nb::object it = nb::steal(PyObject_GetIter(value));
  if (!it.is_valid()) throw nb::python_error();
  while (PyObject* raw = PyIter_Next(it.ptr())) {
    nb::object item = nb::steal(raw);
    // Each item is read with the same duck-typed rules, so an inner `None` becomes an empty
    // variant.
    out.push_back(read_requirement_list(item.ptr()));
  }
  if (PyErr_Occurred()) throw nb::python_error();
  return out;
}

std::string quoted_literal(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (size_t i = 0; i < text.size();) {
    // The length that the lead byte announces is capped by the bytes left. For example, a
    // three-byte lead with only two bytes remaining takes length 2, so the decode never reads past
    // the text.
    const size_t length = std::min(vek::utf8::sequence_length(static_cast<unsigned char>(text[i])), text.size() - i);
    const char32_t c = vek::utf8::decode_first(text.substr(i, length));
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '\0': out += "\\0"; break;
      default:
        // Python's notion of printable: everything but controls, format
        // characters, separators other than the space, and unassigned or
        // private-use code points.
        if (Py_UNICODE_ISPRINTABLE(static_cast<Py_UCS4>(c))) {
          // A printable character is copied as its original bytes, not re-encoded.
          out.append(text.substr(i, length));
        } else {
          char buf[16];
          std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
          out += buf;
        }
    }
    i += length;
  }
  out.push_back('"');
  return out;
}

}  // namespace pyvek
