// The `pyvek` extension module: creates the module and registers its names in
// their fixed order. Each name is built by its own unit; this file only wires
// them together.
#include <nanobind/nanobind.h>

#include "python/package_data_type.h"
#include "python/results.h"
#include "python/solve.h"
#include "python/static_entry.h"

namespace nb = nanobind;

namespace {

// Adds `obj` (a new reference, or NULL with an exception set) under `name`;
// a failure stops the import with the exception of the failing step.
void register_object(nb::module_& m, const char* name, PyObject* obj) {
  if (!obj) throw nb::python_error();
  nb::object owned = nb::steal(obj);
  if (PyModule_AddObjectRef(m.ptr(), name, owned.ptr()) < 0) throw nb::python_error();
}

}  // namespace

NB_MODULE(pyvek, m) {
  // Thrown as a C++ exception so that the import's ImportError carries this
  // text itself, rather than a generic one with this as its cause.
  if (PyInterpreterState_Get() != PyInterpreterState_Main()) {
    throw nb::import_error("pyvek supports only the main interpreter");
  }
  m.doc() = "The `pyvek` Python module \u2014 Mox-compatible package resolver.";
  register_object(m, "solve", pyvek::create_solve_function(m.ptr()));
  register_object(m, "parse_static_package_py", pyvek::create_parse_static_package_py(m.ptr()));
  register_object(m, "parse_static_packages_py", pyvek::create_parse_static_packages_py(m.ptr()));
  register_object(m, "PackageData", pyvek::create_package_data_type());
  register_object(m, "ResolvedVariant", pyvek::create_resolved_variant_type());
  register_object(m, "SolveResult", pyvek::create_solve_result_type());
}
