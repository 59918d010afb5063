// The `pyvek` extension module: creates the module and registers its names in
// their fixed order. Each name is built by its own unit; this file only wires
// them together.
#include <nanobind/nanobind.h>

#include <iterator>

#include "python/package_data_type.h"
#include "python/results.h"
#include "python/solve.h"
#include "python/static_entry.h"

namespace nb = nanobind;

namespace {

// One registered name and the function that makes its object (a new
// reference, or NULL with an exception set).
struct Registration {
  const char* name;
  PyObject* (*make)(PyObject* module);
};

const Registration kRegistrations[] = {
    {"solve", pyvek::create_solve_function},
    {"parse_static_package_py", pyvek::create_parse_static_package_py},
    {"parse_static_packages_py", pyvek::create_parse_static_packages_py},
    {"PackageData", [](PyObject*) { return pyvek::create_package_data_type(); }},
    {"ResolvedVariant", [](PyObject*) { return pyvek::create_resolved_variant_type(); }},
    {"SolveResult", [](PyObject*) { return pyvek::create_solve_result_type(); }},
};

// The objects are made once per process and kept for its life. Importing the
// module again after it was removed from sys.modules runs the initialisation
// again on a new module; that module gets the same functions and classes, so
// that objects made through either import are accepted by both (the classes
// recognise their instances by type identity).
PyObject* g_made[std::size(kRegistrations)] = {};

}  // namespace

NB_MODULE(pyvek, m) {
  // Thrown as a C++ exception so that the import's ImportError carries this
  // text itself, rather than a generic one with this as its cause.
  if (PyInterpreterState_Get() != PyInterpreterState_Main()) {
    throw nb::import_error("pyvek supports only the main interpreter");
  }
  m.doc() = "The `pyvek` Python module \u2014 Mox-compatible package resolver.";
  // The version of the package that built this module (from pyproject.toml).
  m.attr("__version__") = PYVEK_VERSION;
  // A failing step stops the import, nothing after it is registered. (The
  // import's ImportError is nanobind's, with the step's exception as its cause.)
  for (size_t i = 0; i < std::size(kRegistrations); ++i) {
    if (!g_made[i] && !(g_made[i] = kRegistrations[i].make(m.ptr()))) throw nb::python_error();
    if (PyModule_AddObjectRef(m.ptr(), kRegistrations[i].name, g_made[i]) < 0) throw nb::python_error();
  }
}
