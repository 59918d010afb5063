// File: alloc_counter.h
//
// Counts the heap allocations made through the global `operator new` by code
// of the test-hook module (which includes the whole native core), so that tests
// and benchmarks can show that a hot operation allocates nothing.
//
// The count is kept by replacing the global allocation functions inside this
// module. Builds with AddressSanitizer keep the sanitizer's own allocator and
// count nothing; `allocation_counting()` then says so.
//
// Example:
//   const uint64_t before = allocation_count();
//   range.contains(v);
//   assert(allocation_count() == before);
#pragma once

#include <cstdint>

namespace vek::testing {

// Whether allocations are counted in this build.
bool allocation_counting() noexcept;
// Allocations made so far, on any thread.
uint64_t allocation_count() noexcept;

}  // namespace vek::testing
