/*
 * Hands out the solve's variant list for a family number, building it on the first ask and, for a
 * loaded family, asking the repository again on each later ask; slices over a range are then cut
 * from that list into the caller's search memory.
 */
#include "resolver/variant_cache.h"

#include "resolver/slice.h"

namespace vek {

const PackageVariantList* PackageVariantCache::get_or_build(const SolverContext& context, uint32_t number,
                                                            const SharedStr& name,
                                                            const std::optional<VersionRange>& range) {
  // Grows to the context's family count rather than number + 1, so families numbered since the
  // last growth get entries in one step.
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
    // The repository returned the same family object, so the list built from it still holds.
    if (known.list && known.list->family() == family.get()) return known.list;
    // Reloaded, or found again after it was missing: rebuild below.
  }
  known.asked = true;
  known.list = PackageVariantList::create(context, number, name, range);
  return known.list;
}

PackageVariantSlice* PackageVariantCache::get_variant_slice(const SolverContext& context, uint32_t number,
                                                            const SharedStr& name, const VersionRange& range,
                                                            SearchMemory& memory) {
  const PackageVariantList* list = get_or_build(context, number, name, range);
  if (!list) return nullptr;
  return PackageVariantSlice::create(memory, context, *list, range);
}

}  // namespace vek
