// File: variant_cache.h
//
// `PackageVariantCache` keeps one variant list (variant_list.h) per family
// for a whole solve, and hands out fresh variant slices (slice.h) of a family
// over a range. Every list it makes lives as long as the cache, a list
// replaced by a reload too, so that slices and the search's hints refer to
// lists by plain pointers, and no two lists of a solve share an address.
// Most lists hold nothing but their memory in the recycler, and go with it
// unvisited: the cache destroys only the others. The solve's context owns it, and it must go with that context:
// its lists live in the context's recycler, and it files them by the
// context's family numbers.
//
// Example:
//   auto slice = cache.get_variant_slice(context, foo, "foo", range);   // null: no such version
//   cache.get_or_build(*context, foo, "foo", std::nullopt);             // null: no such family
// where `foo` is the family's number in the solve (see
// `SolverContext::family_number`).
#pragma once

#include <optional>
#include <vector>

#include "base/in_use.h"
#include "base/rc.h"
#include "base/shared_str.h"
#include "resolver/context.h"
#include "resolver/variant_list.h"
#include "version/range.h"

namespace vek {

class PackageVariantSlice;

class PackageVariantCache : public RcBase {
 public:
  PackageVariantCache() = default;
  ~PackageVariantCache();
  PackageVariantCache(const PackageVariantCache&) = delete;
  PackageVariantCache& operator=(const PackageVariantCache&) = delete;

  // The family's list, rebuilt when the repository returns a different family
  // object; null when the family does not exist.
  const PackageVariantList* get_or_build(const SolverContext& context, uint32_t number, const SharedStr& name,
                                         const std::optional<VersionRange>& range);
  // A fresh slice over the family's versions in `range`; null when the family
  // does not exist or no version lies in the range.
  Rc<PackageVariantSlice> get_variant_slice(const Rc<SolverContext>& context, uint32_t number, const SharedStr& name,
                                            const VersionRange& range);

  // Taken by each scope operation that uses the cache.
  InUseFlag& in_use() noexcept { return in_use_; }
  // For a list of this cache that comes to hold more than its memory after
  // it was made (see `PackageVariantList::holds_more_than_memory`).
  void destroy_with_cache(const PackageVariantList& list) { to_destroy_.push_back(&list); }

 private:
  // By the context's family number: whether the family was asked for, and
  // its list (null: the family was not found).
  struct Family {
    bool asked = false;
    const PackageVariantList* list = nullptr;
  };
  std::vector<Family> families_;
  // The lists that hold more than their memory, replaced ones too.
  std::vector<const PackageVariantList*> to_destroy_;
  InUseFlag in_use_;
};

}  // namespace vek
