/*
 * Runs FamilySet's index with linear probing over the members' precomputed hashes, masked by the
 * power-of-two table size. Insert grows the table before it would pass half full, so every probe
 * meets a free slot and ends.
 */
#include "resolver/family_set.h"

namespace vek {

size_t FamilySet::probe(const SharedStr& family) const noexcept {
  const size_t mask = slots_.size() - 1;
  for (size_t i = family.hash() & mask;; i = (i + 1) & mask) {
    const uint32_t slot = slots_[i];
    if (slot == 0 || members_[slot - 1] == family) return i;
  }
}

void FamilySet::insert(const SharedStr& family) {
  // Growing first also sizes the empty index (16 slots) before the first probe.
  if ((members_.size() + 1) * 2 > slots_.size()) grow();
  const size_t i = probe(family);
  if (slots_[i] != 0) return;
  members_.push_back(family);
  slots_[i] = static_cast<uint32_t>(members_.size());
}

bool FamilySet::contains(const SharedStr& family) const noexcept {
  // An empty index has no mask to probe with.
  return !slots_.empty() && slots_[probe(family)] != 0;
}

void FamilySet::grow() {
  slots_.assign(slots_.empty() ? 16 : slots_.size() * 2, 0);
  const size_t mask = slots_.size() - 1;
  for (size_t m = 0; m < members_.size(); ++m) {
    size_t i = members_[m].hash() & mask;
    while (slots_[i] != 0) i = (i + 1) & mask;
    slots_[i] = static_cast<uint32_t>(m + 1);
  }
}

}  // namespace vek
