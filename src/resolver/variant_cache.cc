#include "resolver/variant_cache.h"

#include "resolver/slice.h"

namespace vek {

Rc<PackageVariantCache> make_shared_cache() { return make_rc<PackageVariantCache>(); }

Rc<PackageVariantList> PackageVariantCache::get_or_build(const SolverContext& context, const SharedStr& name,
                                                         const std::optional<VersionRange>& range) {
  const auto [number, fresh] = numbers_.insert(static_cast<uint32_t>(name.hash()),
                                               static_cast<uint32_t>(families_.size()),
                                               [&](uint32_t n) { return families_[n].name == name; });
  if (fresh) {
    families_.push_back(Family{name, nullptr});
  } else {
    Rc<PackageVariantList>& known = families_[number].list;
    // A supplied family never changes; a loaded one may be reloaded.
    if (known && !known->family()) return known;
    Rc<FamilyVersions> family = context.repo().get_family(name.view(), range);
    if (!family) {
      known = nullptr;
      return nullptr;
    }
    if (known && known->family() == family.get()) return known;
    // Reloaded, or found again after it was missing: rebuild below.
  }
  Rc<PackageVariantList> list = PackageVariantList::create(context, name, range);
  families_[number].list = list;
  return list;
}

Rc<PackageVariantSlice> PackageVariantCache::get_variant_slice(const Rc<SolverContext>& context,
                                                               const SharedStr& name, const VersionRange& range) {
  Rc<PackageVariantList> list = get_or_build(*context, name, range);
  if (!list) return nullptr;
  return PackageVariantSlice::create(context, std::move(list), range);
}

}  // namespace vek
