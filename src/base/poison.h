// File: poison.h
//
// Marking memory that nothing may touch, for AddressSanitizer: the memory
// pools of a resolve hand out and take back blocks of memory they keep, which
// the sanitizer would otherwise see as always in use.
#pragma once

#include <cstddef>

#if defined(__SANITIZE_ADDRESS__)
#define VEK_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VEK_ADDRESS_SANITIZER 1
#endif
#endif
#ifdef VEK_ADDRESS_SANITIZER
#include <sanitizer/asan_interface.h>
#endif

namespace vek {

// Under AddressSanitizer, marks memory that nothing may touch until it is
// marked usable again; nothing otherwise.
inline void poison_memory(const void* memory, size_t bytes) noexcept {
#ifdef VEK_ADDRESS_SANITIZER
  __asan_poison_memory_region(memory, bytes);
#else
  (void)memory, (void)bytes;
#endif
}
inline void unpoison_memory(const void* memory, size_t bytes) noexcept {
#ifdef VEK_ADDRESS_SANITIZER
  __asan_unpoison_memory_region(memory, bytes);
#else
  (void)memory, (void)bytes;
#endif
}

}  // namespace vek
