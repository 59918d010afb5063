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

// The version text and requirements, as the resolver files them, plus the name.
struct PackageRecord : vek::PackageVersion {
  std::string name;
};
using RecordHandle = std::shared_ptr<const PackageRecord>;

// Creates the class; returns a new reference, or NULL with an exception set.
PyObject* create_package_data_type();

bool is_package_data(PyObject* obj);
// The record of a `PackageData` object (the caller checked the type).
const RecordHandle& record_of(PyObject* obj);
// How its record is filed (read from the object alone).
const vek::PackageTable::FilingKey& filing_of(PyObject* obj);
// A new `PackageData` object around `record`; NULL with an exception set on failure.
PyObject* new_package_data(RecordHandle record);

}  // namespace pyvek
