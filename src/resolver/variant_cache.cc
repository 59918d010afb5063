#include "resolver/variant_cache.h"

#include "resolver/slice.h"

namespace vek {

Rc<PackageVariantCache> make_shared_cache() { return make_rc<PackageVariantCache>(); }

PackageVariantCache::~PackageVariantCache() {
  for (const PackageVariantList* list : to_destroy_) delete const_cast<PackageVariantList*>(list);
}

const PackageVariantList* PackageVariantCache::get_or_build(const SolverContext& context, uint32_t number,
                                                            const SharedStr& name,
                                                            const std::optional<VersionRange>& range) {
  if (number >= families_.size()) families_.resize(context.num_families());
  Family& known = families_[number];
  if (known.asked) {
    // A supplied family never changes; a loaded one may be reloaded.
    if (known.list && !known.list->family()) return known.list;
    Rc<FamilyVersions> family = context.repo().get_family(name.view(), range);
    if (!family) {
      known.list = nullptr;
      return nullptr;
    }
    if (known.list && known.list->family() == family.get()) return known.list;
    // Reloaded, or found again after it was missing: rebuild below.
  }
  known.asked = true;
  PackageVariantList* list = PackageVariantList::create(context, number, name, range);
  if (list && list->holds_more_than_memory()) to_destroy_.push_back(list);
  known.list = list;
  return list;
}

Rc<PackageVariantSlice> PackageVariantCache::get_variant_slice(const Rc<SolverContext>& context, uint32_t number,
                                                               const SharedStr& name, const VersionRange& range) {
  const PackageVariantList* list = get_or_build(*context, number, name, range);
  if (!list) return nullptr;
  return PackageVariantSlice::create(context, *list, range);
}

}  // namespace vek
