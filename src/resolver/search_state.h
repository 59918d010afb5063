// File: search_state.h
//
// `SearchState` is the one state of a solve's search: the scope of every
// family that the branch being explored has met, in slots numbered in the
// order the branch met the families, and what the search asks of them over
// and over, in arrays indexed by slot or by family id (the family's number
// in the solve, `SolverContext::family_number`):
//
//   by slot      the scope, its family's id, and whether it is settled
//                (a conflict or ephemeral scope, or solved) and solved
//                without conflict requirements, read without the scope;
//   by family    its slot in this branch, and the slots whose scopes may
//                depend on it (`for_each_dependant`).
//
// A phase of the search is this state at a moment: solving a phase changes
// slots and appends new ones; a split marks the state (`mark`) before it
// gives the split slot its first half, and `undo_to_mark` brings the state
// back to the mark for the second half (see trail.h). Undone: every slot's
// scope, the slots appended, which family sits where, the dependants
// recorded, and the memory (search_memory.h) of the slices and requests
// made since the mark. Not undone: the order in which a split puts a
// slice's versions and variants, in place (slice.h), on a slice that the
// state at the mark holds too, and which sees that order from then on.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "base/rc.h"
#include "resolver/context.h"
#include "resolver/scope.h"
#include "resolver/search_memory.h"
#include "resolver/trail.h"

namespace vek {

class SearchState {
 public:
  static constexpr uint32_t kNone = UINT32_MAX;

  // `context` outlives the state.
  explicit SearchState(const SolverContext& context) : context_(&context) {}

  const SolverContext* context() const noexcept { return context_; }
  uint32_t size() const noexcept { return static_cast<uint32_t>(slots_.size()); }
  bool empty() const noexcept { return slots_.empty(); }
  const PackageScope& operator[](uint32_t slot) const noexcept { return slots_[slot].scope; }
  uint32_t family_id(uint32_t slot) const noexcept { return slots_[slot].family_id; }
  // Whether the scope at `slot` is a conflict or ephemeral scope, or solved
  // (see `PackageScope::solved_variant`).
  bool settled(uint32_t slot) const noexcept { return (slots_[slot].bits & kSettled) != 0; }
  // Whether the scope at `slot` is solved and its variant has no conflict or
  // weak requirement.
  bool solved_without_conflicts(uint32_t slot) const noexcept {
    return (slots_[slot].bits & kSolvedWithoutConflicts) != 0;
  }

  // Replaces the scope at `slot` by one of the same family.
  void set(uint32_t slot, PackageScope scope);
  // Appends the scope of the family numbered `id`, which has no slot yet,
  // and records the families that it may depend on.
  void append(PackageScope scope, uint32_t id);
  // Records the families that the scope at `slot` may depend on, once it
  // has turned from conflict scope into package scope.
  void record_dependencies(uint32_t slot);
  // Moves the scope out of `slot`, for a state that is done with.
  PackageScope take(uint32_t slot) noexcept { return std::move(slots_[slot].scope); }
  // Where the scopes of this branch keep their slices and requests.
  SearchMemory& memory() noexcept { return *memory_; }

  // The id of `family`, numbering it if it is new.
  uint32_t family_id(const SharedStr& family) { return known_size(context_->family_number(family)); }
  // The same for the family that `list` numbers `number`.
  uint32_t family_id(const PackageVariantList& list, uint32_t number) {
    return known_size(list.solve_number(number, *context_));
  }
  // The id of `family`, if the solve has numbered it.
  std::optional<uint32_t> find_family(const SharedStr& family) const { return context_->find_family_number(family); }
  // The same for the family that `list` numbers `number`.
  std::optional<uint32_t> find_family(const PackageVariantList& list, uint32_t number) const {
    return list.find_solve_number(number, *context_);
  }
  // The slot of the family numbered `id`, if this branch has met it.
  std::optional<uint32_t> slot_of(uint32_t id) const noexcept {
    if (id >= families_.size() || families_[id].slot == kNone) return std::nullopt;
    return families_[id].slot;
  }

  // A slot whose scope may depend on a family, with the family as numbered
  // by the variant list of that scope (see `ListedFamily`). Lists live as
  // long as the solve's variant cache, so no other list takes that address
  // during the search.
  struct Dependant {
    uint32_t slot;
    uint32_t number;
    const PackageVariantList* list;

    ListedFamily family() const noexcept { return {list, number}; }
  };
  // Calls `visit(dependant)` for each slot that may depend on the family
  // numbered `id`: each slot whose scope had a requirement of any kind on
  // it when the slot was recorded. Scopes only lose variants, so some of
  // them may not depend on it any more.
  template <class Visit>
  void for_each_dependant(uint32_t id, Visit&& visit) const {
    if (id >= families_.size()) return;
    for (uint32_t at = families_[id].first_dependant; at != kNone; at = links_[at].next) visit(links_[at].dependant);
  }

  // The first slot that may be unsettled: slots before it are settled, and
  // stay so in every phase made from this one (except when a conflict scope
  // turns package scope, which moves it back). Kept by whoever changes the
  // state: the solve loop and the split.
  uint32_t settled_prefix = 0;

  // Marks the state, for `undo_to_mark` to bring it back.
  void mark() {
    trail_.mark(Sizes{size(), static_cast<uint32_t>(links_.size()), memory_->arena.mark()});
    memory_->level = trail_.depth();
  }
  // Brings the state back to the last mark and drops the mark.
  void undo_to_mark();

 private:
  enum Bit : uint8_t { kSettled = 1, kSolvedWithoutConflicts = 2 };
  static uint8_t bits_of(const PackageScope& scope);
  struct Slot {
    PackageScope scope;
    uint32_t family_id;
    uint32_t stamp;  // see trail.h
    uint8_t bits;  // `Bit`s
  };
  struct Family {
    uint32_t slot = kNone;
    uint32_t first_dependant = kNone;  // in `links_`
  };
  // A dependant of `family` in its chain, which runs from the newest link to
  // the oldest, so that undoing a link (the newest) puts its `next` back as
  // the chain's head.
  struct Link {
    Dependant dependant;
    uint32_t family;
    uint32_t next;
  };
  struct Sizes {
    uint32_t slots;
    uint32_t links;
    MarkArena::Mark memory;
  };
  // `id`, with `families_` grown to hold every id numbered so far.
  uint32_t known_size(uint32_t id) {
    if (id >= families_.size()) families_.resize(context_->num_families());
    return id;
  }

  const SolverContext* context_;
  std::vector<Slot> slots_;
  std::vector<Family> families_;  // by id
  std::vector<Link> links_;
  // At an address of its own, which the slices in it keep, and which stays
  // put when the state moves.
  std::unique_ptr<SearchMemory> memory_ = std::make_unique<SearchMemory>();
  Trail<Slot, Sizes> trail_;
};

}  // namespace vek
