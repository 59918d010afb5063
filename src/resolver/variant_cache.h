// File: variant_cache.h
//
// `PackageVariantCache` keeps one variant list (variant_list.h) per family
// for a whole solve, and hands out fresh variant slices (slice.h) of a family
// over a range. Every list it makes lives as long as the solve's context (a
// list replaced by a reload too), so that slices and the search refer to
// lists by plain pointers, and no two lists of a solve share an address. The
// solve's context owns the cache, which files lists by the context's family
// numbers.
//
// Example:
//   auto* slice = cache.get_variant_slice(context, foo, "foo", range, memory);   // null: no such version
//   cache.get_or_build(context, foo, "foo", std::nullopt);                      // null: no such family
// where `foo` is the family's number in the solve (see
// `SolverContext::family_number`).
#pragma once

#include <optional>
#include <vector>

#include "base/in_use.h"
#include "base/rc.h"
#include "base/shared_str.h"
#include "resolver/context.h"
#include "resolver/search_memory.h"
#include "resolver/variant_list.h"
#include "version/range.h"

namespace vek {

class PackageVariantSlice;

class PackageVariantCache {
 public:
  PackageVariantCache() = default;
  PackageVariantCache(const PackageVariantCache&) = delete;
  PackageVariantCache& operator=(const PackageVariantCache&) = delete;

  // The family's list, rebuilt when the repository returns a different family
  // object; null when the family does not exist.
  const PackageVariantList* get_or_build(const SolverContext& context, uint32_t number, const SharedStr& name,
                                         const std::optional<VersionRange>& range);
  // A fresh slice over the family's versions in `range`; null when the family
  // does not exist or no version lies in the range.
  // The slice lives in `memory`.
  PackageVariantSlice* get_variant_slice(const SolverContext& context, uint32_t number, const SharedStr& name,
                                         const VersionRange& range, SearchMemory& memory);

  // Taken by each scope operation that uses the cache.
  InUseFlag& in_use() noexcept { return in_use_; }

 private:
  // By the context's family number: whether the family was asked for, and
  // its list (null: the family was not found).
  struct Family {
    bool asked = false;
    const PackageVariantList* list = nullptr;
  };
  std::vector<Family> families_;
  InUseFlag in_use_;
};

}  // namespace vek
