// File: variant_cache.h
//
// `PackageVariantCache` keeps one variant list (variant_list.h) per family
// for a whole solve, and hands out fresh variant slices (slice.h) of a family
// over a range. Every list it makes lives as long as the cache, a list
// replaced by a reload too, so that slices and the search's hints refer to
// lists by plain pointers, and no two lists of a solve share an address. The solve's context owns it, and it must go with that context:
// its lists live in the context's recycler, and it files them by the
// context's family numbers.
//
// Example:
//   auto slice = cache.get_variant_slice(context, "foo", range);   // null: no such version
//   cache.get_or_build(*context, "foo", std::nullopt);             // null: no such family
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
  // The family's list, rebuilt when the repository returns a different family
  // object; null when the family does not exist.
  Rc<PackageVariantList> get_or_build(const SolverContext& context, const SharedStr& name,
                                      const std::optional<VersionRange>& range);
  // A fresh slice over the family's versions in `range`; null when the family
  // does not exist or no version lies in the range.
  Rc<PackageVariantSlice> get_variant_slice(const Rc<SolverContext>& context, const SharedStr& name,
                                            const VersionRange& range);

  // Taken by each scope operation that uses the cache.
  InUseFlag& in_use() noexcept { return in_use_; }

 private:
  // By the context's family number: whether the family was asked for, and
  // its list (null: the family was not found).
  struct Family {
    bool asked = false;
    Rc<PackageVariantList> list;
  };
  std::vector<Family> families_;
  // Lists replaced by a reload, or whose family went missing.
  std::vector<Rc<PackageVariantList>> replaced_;
  InUseFlag in_use_;
};

}  // namespace vek
