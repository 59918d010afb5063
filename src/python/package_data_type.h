// File: package_data_type.h
//
// The Python class `pyvek.PackageData`: one package version as text (family
// name, version, base requirements, per-variant requirements), unparsed.
//
// An object holds a handle on an immutable `PackageRecord`; a setter builds a
// new record rather than editing the shared one, so a solve that took the
// handle keeps seeing the values it started with, and taking the handle costs
// one reference count instead of a copy of every text.
#pragma once

#include <Python.h>

#include <memory>
#include <string>

#include "resolver/package_data.h"
#include "resolver/package_table.h"

namespace pyvek {

// The name, version text and requirements, as the resolver files them.
using PackageRecord = vek::PackageVersion;
using RecordHandle = vek::PackageVersionHandle;

// Creates the class; returns a new reference, or NULL with an exception set.
PyObject* create_package_data_type();

// The object behind a `PackageData`: 32 bytes, so that a long list's objects
// stream past `solve` two to a cache line.
struct PackageDataObject {
  PyObject_HEAD
  // The record, owned as one of its plain owners (see `PackageVersion`), and
  // how it is filed: `solve` files every object of a long list by this pair
  // without reading the records.
  vek::PackageTable::Lent lent;
};

// The class, once the module has made it (null before). It is final: an
// object is a PackageData exactly when its type is this one (`Py_IS_TYPE`).
PyTypeObject* package_data_type();
// The record of a `PackageData` object (the caller checked the type), which
// lives as long as the object; `shared_from_this()` gives a handle on it.
inline const PackageRecord& record_of(PyObject* obj) { return *reinterpret_cast<PackageDataObject*>(obj)->lent.record; }
// Its record and how it is filed.
inline const vek::PackageTable::Lent& lent_of(PyObject* obj) { return reinterpret_cast<PackageDataObject*>(obj)->lent; }
// A new `PackageData` object around `record`; NULL with an exception set on failure.
PyObject* new_package_data(RecordHandle record);

}  // namespace pyvek
