/*
 * Writes to the search state and undoes them. Each overwrite first saves the old slot on the
 * trail. Each new package scope links its slot at the head of a chain for every family it
 * requires. undo_to_mark unwinds the trail, then the links, slots and memory, back to the last
 * mark.
 */
#include "resolver/search_state.h"

namespace vek {

uint8_t SearchState::bits_of(const PackageScope& scope) {
  // Conflict and ephemeral scopes are settled at once; a solved scope also gets the second bit
  // only if its variant has no family conflicts.
  if (scope.is_conflict() || scope.is_ephemeral()) return kSettled;
  const PackageVariant* solved = scope.solved_variant();
  if (!solved) return 0;
  return solved->has_fam_conflicts() ? kSettled : kSettled | kSolvedWithoutConflicts;
}

void SearchState::set(uint32_t slot, PackageScope scope) {
  Slot& at = slots_[slot];
  // Saved before the overwrite, so undo_to_mark restores the old scope and bits.
  trail_.save(slot, at);
  at.bits = bits_of(scope);
  at.scope = std::move(scope);
}

void SearchState::append(PackageScope scope, uint32_t id) {
  const uint32_t slot = size();
  // Grows families_ first, since `id` may be newer than its size.
  known_size(id);
  families_[id].slot = slot;
  const uint8_t bits = bits_of(scope);
  slots_.push_back(Slot{std::move(scope), id, trail_.depth(), bits});
  record_dependencies(slot);
}

void SearchState::record_dependencies(uint32_t slot) {
  const PackageScope& scope = slots_[slot].scope;
  if (!scope.slice() || scope.is_conflict()) return;
  const PackageVariantList& list = scope.slice()->list();
  scope.slice()->fam_requires().for_each([&](uint32_t number) {
    const uint32_t id = family_id(list, number);
    const auto at = static_cast<uint32_t>(links_.size());
    // Becomes the chain's new head, and `next` keeps the old one.
    links_.push_back(Link{Dependant{slot, number, &list}, id, families_[id].first_dependant});
    families_[id].first_dependant = at;
  });
}

void SearchState::undo_to_mark() {
  const Sizes sizes = trail_.undo([&](uint32_t slot, Slot&& kept) { slots_[slot] = std::move(kept); });
  while (links_.size() > sizes.links) {
    // Newest first, each link gives its family's chain back its previous head.
    families_[links_.back().family].first_dependant = links_.back().next;
    links_.pop_back();
  }
  for (uint32_t slot = sizes.slots; slot < slots_.size(); ++slot) families_[slots_[slot].family_id].slot = kNone;
  slots_.erase(slots_.begin() + sizes.slots, slots_.end());
  memory_->arena.release_to(sizes.memory);
  // The mark is dropped, so the trail's depth is now the restored level.
  memory_->level = trail_.depth();
}

}  // namespace vek
