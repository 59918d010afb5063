#include "testing/alloc_counter.h"

#include <atomic>
#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define VEK_COUNT_ALLOCATIONS 0
#else
#define VEK_COUNT_ALLOCATIONS 1
#endif

namespace vek::testing {
namespace {
std::atomic<uint64_t> allocations{0};
}  // namespace

bool allocation_counting() noexcept { return VEK_COUNT_ALLOCATIONS; }
uint64_t allocation_count() noexcept { return allocations.load(std::memory_order_relaxed); }

}  // namespace vek::testing

#if VEK_COUNT_ALLOCATIONS
// Replacements of the plain allocation functions, on malloc and free like the
// standard ones, so memory may still be released by code outside this module.
// The aligned and nothrow forms are left to the library (the core uses none).
namespace {
void* counted_malloc(std::size_t size) {
  vek::testing::allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
}  // namespace

void* operator new(std::size_t size) { return counted_malloc(size); }
void* operator new[](std::size_t size) { return counted_malloc(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
#endif
