// File: cache_hooks.h
//
// Test hooks of the per-thread requirement cache: its limit can be lowered so
// that a test can show the bound at work on a small input. The limit belongs
// to the calling thread's cache, like the cache itself. Also the numbering of
// names, whose numbers the name objects remember.
//
// Example (Python):
//   _pyvek_testing.set_parse_cache_limit(3)   # this thread's cache: 3 texts at most
//   _pyvek_testing.set_parse_cache_limit(_pyvek_testing.DEFAULT_PARSE_CACHE_LIMIT)
//   numbering = _pyvek_testing.NameNumbering()
//   numbering.number(_pyvek_testing.Name("foo"))   # 0
#pragma once

#include <nanobind/nanobind.h>

namespace vek::testing {

void register_cache_hooks(nanobind::module_& m);

}  // namespace vek::testing
