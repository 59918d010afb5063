// File: family_set.h
//
// `FamilySet` is a set of family names for the per-slice summaries that the
// search builds for nearly every slice it makes and probes constantly ("does
// any variant here require foo?"). It is flat: the names in insertion order
// plus an open-addressed index over their precomputed hashes, so filling it
// allocates a couple of arrays rather than a node per name, and iteration
// order is the order of insertion.
//
// Example:
//   FamilySet s;  s.insert(SharedStr("b"));  s.insert(SharedStr("a"));  s.insert(SharedStr("b"));
//   s.size() == 2;  s.contains(SharedStr("a"));  // iterates b, a
#pragma once

#include <cstdint>
#include <vector>

#include "base/shared_str.h"

namespace vek {

class FamilySet {
 public:
  void insert(const SharedStr& family);
  template <class Iterator>
  void insert(Iterator first, Iterator last) {
    for (; first != last; ++first) insert(*first);
  }
  bool contains(const SharedStr& family) const noexcept;

  size_t size() const noexcept { return members_.size(); }
  bool empty() const noexcept { return members_.empty(); }
  std::vector<SharedStr>::const_iterator begin() const noexcept { return members_.begin(); }
  std::vector<SharedStr>::const_iterator end() const noexcept { return members_.end(); }

 private:
  // The slot holding `family`, or the free slot where it belongs.
  size_t probe(const SharedStr& family) const noexcept;
  // Doubles the index (at least 16 slots) and files every member again.
  void grow();

  std::vector<SharedStr> members_;
  // Member position + 1 (0 = free); a power of two in size, at most half full.
  std::vector<uint32_t> slots_;
};

}  // namespace vek
