// File: family_bits.h
//
// `FamilyBits` is a set of small numbers: the numbers that one family's variant
// list gives the families its variants have requirements on (see
// `PackageVariantList::family_number`). Each variant holds the set of the
// families it requires, and a slice's summary ("does any variant here require
// foo?") is the union of its variants' sets: a few words OR-ed together rather
// than a hash set filled name by name. A list seldom numbers more than 128
// families; those bits sit inline, and only the rest cost an allocation.
//
// Example:
//   FamilyBits a;  a.set(3);  FamilyBits b;  b.set(200);
//   a |= b;  a.test(200);  // true; for_each visits 3, then 200
//   a &= b;  a.test(3);    // false
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <vector>

namespace vek {

class FamilyBits {
 public:
  void set(uint32_t n) { word(n) |= uint64_t{1} << (n % 64); }

  bool test(uint32_t n) const noexcept {
    const size_t w = n / 64;
    const uint64_t bits = w < kInline ? inline_[w] : w - kInline < more_.size() ? more_[w - kInline] : 0;
    return (bits >> (n % 64)) & 1;
  }

  // Whether the two sets share a member.
  bool intersects(const FamilyBits& other) const noexcept {
    for (size_t w = 0; w < kInline; ++w) {
      if (inline_[w] & other.inline_[w]) return true;
    }
    for (size_t w = 0; w < std::min(more_.size(), other.more_.size()); ++w) {
      if (more_[w] & other.more_[w]) return true;
    }
    return false;
  }

  // Most sets fit the inline words: the others' words are looked at only
  // where there are any.
  FamilyBits& operator|=(const FamilyBits& other) {
    for (size_t w = 0; w < kInline; ++w) inline_[w] |= other.inline_[w];
    if (!other.more_.empty()) {
      if (more_.size() < other.more_.size()) more_.resize(other.more_.size(), 0);
      for (size_t w = 0; w < other.more_.size(); ++w) more_[w] |= other.more_[w];
    }
    return *this;
  }

  FamilyBits& operator&=(const FamilyBits& other) {
    for (size_t w = 0; w < kInline; ++w) inline_[w] &= other.inline_[w];
    if (!more_.empty()) {
      if (more_.size() > other.more_.size()) more_.resize(other.more_.size());
      for (size_t w = 0; w < more_.size(); ++w) more_[w] &= other.more_[w];
    }
    return *this;
  }

  // Whether the set holds memory beyond the object (a member of 128 or
  // more).
  bool spills() const noexcept { return !more_.empty(); }

  // Calls `visit(n)` for every member, ascending.
  template <class Visit>
  void for_each(Visit&& visit) const {
    auto visit_word = [&](uint64_t bits, uint32_t base) {
      for (; bits != 0; bits &= bits - 1) visit(base + static_cast<uint32_t>(std::countr_zero(bits)));
    };
    for (size_t w = 0; w < kInline; ++w) visit_word(inline_[w], static_cast<uint32_t>(64 * w));
    for (size_t w = 0; w < more_.size(); ++w) visit_word(more_[w], static_cast<uint32_t>(64 * (kInline + w)));
  }

 private:
  static constexpr size_t kInline = 2;

  uint64_t& word(uint32_t n) {
    const size_t w = n / 64;
    if (w < kInline) return inline_[w];
    if (w - kInline >= more_.size()) more_.resize(w - kInline + 1, 0);
    return more_[w - kInline];
  }

  std::array<uint64_t, kInline> inline_{};
  std::vector<uint64_t> more_;  // the words from kInline on
};

}  // namespace vek
