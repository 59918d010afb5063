// File: trailing.h
//
// Some shared values keep their arrays in their own allocation, right after
// the object: a requirement list, a variant slice, a version entry's
// variants, a range's intervals, a version record. One allocation instead of
// two or more, and the arrays sit next to the fields that describe them.
// Such a class makes its objects with `::operator new` and placement new,
// declares a class-specific `operator delete` (which its handles then use),
// and places its first array at `offset_after<Self, Item>()`.
#pragma once

#include <cstddef>

namespace vek {

// The first offset past an object of `Header` at which an `Item` may sit.
template <class Header, class Item>
constexpr size_t offset_after() noexcept {
  return (sizeof(Header) + alignof(Item) - 1) / alignof(Item) * alignof(Item);
}

}  // namespace vek
