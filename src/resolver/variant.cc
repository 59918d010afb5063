/*
 * Builds a variant from its merged requirements, noting once whether any conflict family is named
 * so the bit-based family test can usually skip the lookup done here.
 */
#include "resolver/variant.h"

#include <utility>

namespace vek {

PackageVariant::PackageVariant(SharedStr name, VekVersion version, std::optional<uint32_t> index,
                               RequirementList requirements, FamilyBits family_bits, uint32_t ordinal, bool kept)
    : ordinal_(ordinal),
      has_fam_conflicts_(!requirements.conflict_names().empty()),
      kept_(kept),
      family_bits_(std::move(family_bits)),
      requires_(std::move(requirements)),
      name_(std::move(name)),
      version_(std::move(version)),
      index_(index) {}

bool PackageVariant::requires_family(const SharedStr& family) const {
  const Requirement* r = requires_.find(family);
  // A conflict requirement names its family without requiring it, so it answers false.
  return r && !r->conflict();
}

}  // namespace vek
