// File: preference.h
//
// The preference order among the variants of one version, most preferred
// first. Five rules, each a named step of the comparison, tried in turn; the
// first that tells two variants apart decides:
//   1. `requests_more_families`: under "intersection_priority", the one
//      requiring more requested families;
//   2. `ranks_higher_on_requests`: the one whose requirements on requested
//      families rank higher (request by request in request order: requiring
//      an earlier request wins, then the range reaching higher versions);
//   3. `fewer_additional_requirements`: fewer additional (non-requested,
//      non-conflict) requirements;
//   4. `higher_additional_ranges`: the higher additional ranges, then names;
//   5. `higher_index`: the higher variant index.
//
// Example (requests: python, app; version_priority):
//   variants [app-1], [python-3]  ->  order: [python-3] (index 1), [app-1] (index 0)
//
// The order is worked out here and nowhere else; entries (entry.h) apply it.
#pragma once

#include <compare>
#include <cstdint>
#include <memory_resource>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "base/rc.h"
#include "base/shared_str.h"
#include "resolver/context.h"
#include "resolver/variant.h"
#include "version/range.h"

namespace vek {

// VariantKey: the sort key of a variant (ascending; the greatest is preferred).
// Ranges are compared through their interval keys: lower end (below-all <
// version < above-all, then inclusive before exclusive), then upper end (same
// order of ends, exclusive before inclusive); an absent range is the empty key.
// Its arrays come from the memory resource it is made with (see
// `variant_sort_key`), and point into the variant, which must outlive it.
struct VariantKey {
  // Rule 1: the number of requested families required (0 under
  // "version_priority").
  int32_t requested_count = 0;
  // Rule 2: (minus the request's position, the variant's range on that
  // family), in request order.
  std::pmr::vector<std::pair<int32_t, const std::optional<VersionRange>*>> requested;
  // Rule 3: minus the number of the other non-conflict requirements.
  int32_t additional_count = 0;
  // Rule 4: (range, family) of those requirements, in the variant's order.
  std::pmr::vector<std::pair<const std::optional<VersionRange>*, const SharedStr*>> additional;
  // Rule 5.
  std::optional<uint32_t> index;

  friend std::strong_ordering operator<=>(const VariantKey& a, const VariantKey& b) noexcept;
};

// Lexicographic comparison of two range keys (absent = empty key).
std::strong_ordering compare_range_keys(const std::optional<VersionRange>& a,
                                        const std::optional<VersionRange>& b) noexcept;

// The key of `variant` under the requests and selection mode of `context`,
// or, when `context` is null, for a solve with no request on any family the
// variant has requirements on. Its arrays come from `memory`.
VariantKey variant_sort_key(const PackageVariant& variant, const SolverContext* context,
                            std::pmr::memory_resource* memory);

// Writes to `order` (as long as `variants`) the positions of `variants` in
// preference order, most preferred first; `context` as for `variant_sort_key`.
void preference_order(std::span<const Rc<PackageVariant>> variants, const SolverContext* context,
                      std::span<uint32_t> order);

}  // namespace vek
