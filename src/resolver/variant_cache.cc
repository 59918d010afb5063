#include "resolver/variant_cache.h"

#include "resolver/slice.h"

namespace vek {

Rc<PackageVariantCache> make_shared_cache() { return make_rc<PackageVariantCache>(); }

Rc<PackageVariantList> PackageVariantCache::get_or_build(const SolverContext& context, const SharedStr& name,
                                                         const std::optional<VersionRange>& range) {
  const auto it = lists_.find(name);
  if (it != lists_.end()) {
    Rc<FamilyVersions> family = context.repo().get_family(name.view(), range);
    if (!family) {
      it->second = nullptr;
      return nullptr;
    }
    if (it->second && it->second->family() == family) return it->second;
    // Reloaded, or found again after it was missing: rebuild below.
  }
  Rc<PackageVariantList> list = PackageVariantList::create(context, name, range);
  lists_.insert_or_assign(name, list);
  return list;
}

Rc<PackageVariantSlice> PackageVariantCache::get_variant_slice(const Rc<SolverContext>& context,
                                                               const SharedStr& name, const VersionRange& range) {
  Rc<PackageVariantList> list = get_or_build(*context, name, range);
  if (!list) return nullptr;
  return PackageVariantSlice::create(context, std::move(list), range);
}

}  // namespace vek
