#include "resolver/variant_cache.h"

#include "resolver/slice.h"

namespace vek {

Rc<PackageVariantCache> make_shared_cache() { return make_rc<PackageVariantCache>(); }

Rc<PackageVariantList> PackageVariantCache::get_or_build(const SolverContext& context, const SharedStr& name,
                                                         const std::optional<VersionRange>& range) {
  const uint32_t number = context.family_number(name);
  if (number >= families_.size()) families_.resize(context.num_families());
  Family& known = families_[number];
  if (known.asked) {
    // A supplied family never changes; a loaded one may be reloaded.
    if (known.list && !known.list->family()) return known.list;
    Rc<FamilyVersions> family = context.repo().get_family(name.view(), range);
    if (!family) {
      if (known.list) replaced_.push_back(std::move(known.list));
      return nullptr;
    }
    if (known.list && known.list->family() == family.get()) return known.list;
    // Reloaded, or found again after it was missing: rebuild below.
    if (known.list) replaced_.push_back(std::move(known.list));
  }
  known.asked = true;
  Rc<PackageVariantList> list = PackageVariantList::create(context, name, range);
  known.list = list;
  return list;
}

Rc<PackageVariantSlice> PackageVariantCache::get_variant_slice(const Rc<SolverContext>& context,
                                                               const SharedStr& name, const VersionRange& range) {
  const Rc<PackageVariantList> list = get_or_build(*context, name, range);
  if (!list) return nullptr;
  return PackageVariantSlice::create(context, *list, range);
}

}  // namespace vek
