// File: reader_hooks.h
//
// Test hooks of the package-file reader and its thread pool, registered into
// `_pyvek_testing`.
#pragma once

#include <nanobind/nanobind.h>

namespace pyvek_testing {

void register_reader_hooks(nanobind::module_& m);

}  // namespace pyvek_testing
