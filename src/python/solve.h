// File: solve.h
//
// The `solve` function: converts its arguments, files the caller's packages,
// builds the repository (with the family loader when a callback is given),
// runs the solver under a guard that turns internal faults into an "error"
// result, and returns one `SolveResult`.
#pragma once

#include <Python.h>

namespace pyvek {

// The function object to register; a new reference, or NULL with an exception set.
PyObject* create_solve_function(PyObject* module);

}  // namespace pyvek
