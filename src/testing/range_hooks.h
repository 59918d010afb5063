// File: range_hooks.h
//
// Test hooks of the version-range and requirement units, added to the
// `_pyvek_testing` module: `Range`, `Requirement`, `requirement_list`,
// `range_syntax` (which form of the range syntax reads a piece and what it
// captures), the fault types, and the micro-benchmark loops of bench/micro.py.
#pragma once

#include <nanobind/nanobind.h>

namespace vek::testing {

void register_range_hooks(nanobind::module_& m);
void register_range_bench(nanobind::module_& m);

}  // namespace vek::testing
