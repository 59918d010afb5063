// File: entry.h
//
// `PackageEntry` is one version of a family as its variant list knows it:
// the version, its position in the list, and its possible variants in
// package order. Entries belong to the list's core (variant_list.h), which
// solves over the same kept records share; a slice (slice.h) copies the
// variants it keeps of an entry, and puts them in preference order in its
// own copy.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "base/rc.h"
#include "resolver/variant.h"
#include "version/version.h"

namespace vek {

struct PackageEntry {
  // The list core's own, which outlives the entry.
  const VekVersion* version = nullptr;
  // The version's position in its family's list (ascending).
  uint32_t rank = 0;
  std::vector<Rc<PackageVariant>> variants;

  // The preference order of the variants for a solve that has no request on
  // any family they have requirements on: it depends on the variants alone,
  // so an entry of up to kMaxRemembered variants works it out once, for
  // every such solve over the entry. Writes to `order` (as long as
  // `variants`) the positions in preference order, most preferred first.
  static constexpr size_t kMaxRemembered = 16;
  void order_without_requests(std::span<uint32_t> order) const;

 private:
  // Four bits per place in that order, the position of the variant that goes
  // there; 0 until worked out (two or more variants never give 0).
  mutable uint64_t order_without_requests_ = 0;
};

}  // namespace vek
