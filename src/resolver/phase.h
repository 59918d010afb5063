// File: phase.h
//
// `ResolvePhase` is one candidate state of a resolve: one scope per family met
// so far, a status, the failure reason of a failed or cyclic phase, and the
// scopes changed since their dependants were last reduced (`touched`).
//
//   create(context)   the first phase: one scope per merged request
//                     ("Pending"), or the scope error of the first request
//                     that cannot have a scope.
//   solve()           drives a "Pending" phase to a fixed point: "Solved"
//                     (every package scope down to one variant), "Exhausted"
//                     (nothing moves, but some scope holds several variants)
//                     or "Failed".
//   split()           an "Exhausted" phase as two "Pending" phases that
//                     divide the first splittable scope; the first is tried
//                     first.
//   finalise()        a "Solved" phase with its package scopes in dependency
//                     order, or "Cyclic".
//
// Example (a requires c-1, b requires c-2, disjoint):
//   create([a, b])->solve()  -> "Failed":
//     "the following package conflicts occurred:\nc-1 <--!--> c-2"
//
// Phases are values that share their scopes. A search keeps one phase per
// level of its depth, each with a scope per family, so the scope array is a
// `ScopeList`: copying one copies a handle per 16 scopes, and changing a scope
// copies the 16 handles around it. A phase also remembers what the phases it
// came from learnt (where its unsettled scopes start, which scopes may depend
// on which family), so that solving a phase made by a split costs what the
// split changes, not the number of families.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "base/position_index.h"
#include "base/rc.h"
#include "resolver/context.h"
#include "resolver/failure.h"
#include "resolver/scope.h"

namespace vek {

// ScopeList: an array of scope handles in shared chunks, copied on write.
// Each slot also holds its family's id in the search's `ScopeHints`, and
// whether its scope is settled or solved, so that finding a family's scope,
// or the scopes a pass can pass over, compares integers and touches no
// scope. The chunks and their array come from the solve's recycler, like the
// scopes: every pass walks the chunks, which then lie with the other
// objects of the solve rather than wherever the system allocator finds room.
class ScopeList {
 public:
  // An empty list over `memory`, which must outlive its chunks (the
  // recycler of the solve's context).
  explicit ScopeList(Recycler& memory) noexcept : memory_(&memory), chunks_(RecyclerAllocator<Rc<Chunk>>(memory)) {}

  size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  const Rc<PackageScope>& operator[](size_t i) const noexcept { return chunks_[i / kChunk]->items[i % kChunk]; }
  uint32_t family_id(size_t i) const noexcept { return chunks_[i / kChunk]->family_ids[i % kChunk]; }
  // Whether the scope at `i` is a conflict or ephemeral scope, or solved
  // (see `PackageScope::solved_variant`).
  bool settled(size_t i) const noexcept { return (marks(i) & kSettled) != 0; }
  // Whether the scope at `i` is solved and its variant has no conflict or
  // weak requirement.
  bool solved_without_conflicts(size_t i) const noexcept { return (marks(i) & kSolvedWithoutConflicts) != 0; }
  // Replaces the scope at `i` by one of the same family (or by null, to
  // drop it from a list that is being read out).
  void set(size_t i, Rc<PackageScope> scope);
  void push_back(Rc<PackageScope> scope, uint32_t family_id);
  // Appends the slot at `i` of `other`.
  void push_back(const ScopeList& other, size_t i);
  // The same, moving the handle out of `other` where `other` alone holds
  // that slot's chunk (the slot is left null), so that a list rebuilt in
  // another order counts nothing.
  void push_back_taken(ScopeList& other, size_t i);

 private:
  static constexpr size_t kChunk = 16;
  enum Mark : uint8_t { kSettled = 1, kSolvedWithoutConflicts = 2 };
  static uint8_t marks_of(const PackageScope& scope);
  uint8_t marks(size_t i) const noexcept { return chunks_[i / kChunk]->marks[i % kChunk]; }
  struct Chunk : RcBase {
    explicit Chunk(Recycler& memory) noexcept : memory(&memory) {}
    static void* operator new(size_t) = delete;
    static void operator delete(Chunk* chunk, std::destroying_delete_t) noexcept;

    Recycler* memory;
    std::array<Rc<PackageScope>, kChunk> items;
    std::array<uint32_t, kChunk> family_ids;
    std::array<uint8_t, kChunk> marks;
  };
  // The chunk of slot `i`, made private first.
  Chunk& own_chunk(size_t i);
  // Appends a slot.
  void append(Rc<PackageScope> scope, uint32_t family_id, uint8_t marks);

  Recycler* memory_;
  RecycledVector<Rc<Chunk>> chunks_;
  size_t size_ = 0;
};

// ScopeHints: for one search, a dense id for every family met, where each
// family's scope may sit and which scopes may depend on a family, over every
// phase of the search. Phases of different branches may hold different
// families at one index, so every hint is checked against the phase at hand;
// a hint is never missing, because every scope descends (losing variants
// only) from a scope that was recorded when it was opened or turned from a
// conflict scope into a package scope.
//
// A family's id is its number in the solve's context, and everything is kept
// in arrays indexed by id: a family's slots and dependants are chains in one
// pool each, so that a family costs no allocation of its own.
class ScopeHints : public RcBase {
 public:
  static constexpr uint32_t kNone = UINT32_MAX;

  explicit ScopeHints(Rc<const SolverContext> context) : context_(std::move(context)) {}

  // A slot that may depend on a family, with the family as numbered by the
  // variant list of the scope recorded there (see `ListedFamily`). Lists live
  // as long as the solve's variant cache, so no other list takes that address
  // during the search.
  struct Dependant {
    uint32_t slot;
    uint32_t number;
    const PackageVariantList* list;

    ListedFamily family() const noexcept { return {list, number}; }
  };

  // Records `scope`, whose family has the id `own_id`, at `slot`: where the
  // family sits, and the families it depends on.
  void record(const PackageScope& scope, uint32_t own_id, uint32_t slot);
  // The id of `family`, numbering it if it is new.
  uint32_t family_id(const SharedStr& family);
  // The same for the family that `list` numbers `number`.
  uint32_t family_id(const PackageVariantList& list, uint32_t number) {
    const uint32_t id = list.solve_number(number, *context_);
    if (id >= families_.size()) families_.resize(context_->num_families());
    return id;
  }
  // The id of `family`, if it has one.
  std::optional<uint32_t> find(const SharedStr& family) const {
    return known(context_->find_family_number(family));
  }
  // The same for the family that `list` numbers `number`.
  std::optional<uint32_t> find(const PackageVariantList& list, uint32_t number) const {
    return known(list.find_solve_number(number, *context_));
  }
  // Ids run from 0 to this, exclusive.
  uint32_t num_families() const noexcept { return static_cast<uint32_t>(families_.size()); }
  // Calls `visit(slot)` for each slot that may hold the scope of family `id`,
  // until it returns true; whether one did.
  template <class Visit>
  bool any_slot_of(uint32_t id, Visit&& visit) const {
    for (uint32_t at = families_[id].first_slot; at != kNone; at = slots_[at].next) {
      if (visit(slots_[at].slot)) return true;
    }
    return false;
  }
  // Calls `visit(dependant)` for each slot that may depend on family `id`.
  template <class Visit>
  void for_each_dependant(uint32_t id, Visit&& visit) const {
    for (uint32_t at = families_[id].first_dependant; at != kNone; at = dependants_[at].next) {
      visit(dependants_[at].dependant);
    }
  }

 private:
  // By id: the heads and tails of the family's chains in `slots_` and
  // `dependants_` (kNone: empty).
  struct Family {
    uint32_t first_slot = kNone;
    uint32_t first_dependant = kNone;
    uint32_t last_dependant = kNone;
  };
  struct SlotLink {
    uint32_t slot;
    uint32_t next;
  };
  struct DependantLink {
    Dependant dependant;
    uint32_t next;
  };
  void add_dependant(uint32_t id, Dependant dependant);
  // `id`, when the hints have numbered it.
  std::optional<uint32_t> known(std::optional<uint32_t> id) const noexcept {
    return id && *id < families_.size() ? id : std::nullopt;
  }
  // Adds the pair (family id, slot) to `recorded_`; false when it was there
  // already.
  bool add_recorded(uint32_t id, uint32_t slot);

  Rc<const SolverContext> context_;
  std::vector<Family> families_;
  std::vector<SlotLink> slots_;
  std::vector<DependantLink> dependants_;
  // The (family id, slot) pairs recorded as dependants. Most slots are
  // recorded once, and their first record needs no check: its families are
  // kept as a run of `first_ids_`. A slot recorded again (a promotion, or a
  // scope of another branch at the same index) moves its pairs into
  // `recorded_`, where each is checked.
  struct SlotRecord {
    uint32_t start = 0;  // the first record's run in `first_ids_`
    uint32_t size = 0;
    bool recorded = false;
    bool in_set = false;  // its pairs are in `recorded_`
  };
  std::vector<SlotRecord> slot_records_;  // by slot
  std::vector<uint32_t> first_ids_;
  // Pairs as id << 32 | slot, and their index.
  std::vector<uint64_t> recorded_;
  PositionIndex recorded_index_;
};

// ReductionPair: reduce scope x by scope y, in a phase's reduction pass.
// `known`: y's family as numbered by x's list, when whoever queued the pair
// had it (see `ListedFamily`). Its list pointer needs no count: a reduction
// pass makes and drops no list.
struct ReductionPair {
  uint32_t x;
  uint32_t y;
  ListedFamily known;

  friend bool operator<(const ReductionPair& a, const ReductionPair& b) noexcept {
    return a.x != b.x ? a.x < b.x : a.y < b.y;
  }
  // Equal pairs may know the family from different lists; either serves.
  friend bool operator==(const ReductionPair& a, const ReductionPair& b) noexcept { return a.x == b.x && a.y == b.y; }
};

// PhaseBuffers: the working arrays of a phase solve. A search keeps one set
// and lends it to each solve in turn, so that once the arrays have grown,
// solving a phase allocates nothing for them.
struct PhaseBuffers {
  std::vector<uint8_t> flags;
  std::vector<uint32_t> touched;
  std::vector<uint32_t> not_done;
  std::vector<uint32_t> promoted;
  RequirementRefs extracted;
  std::vector<uint32_t> extracted_ids;  // the family id of each
  // What the scopes that a merge opens give up as they are opened, for the
  // next extraction pass, and the family id of each.
  RequirementRefs opened;
  std::vector<uint32_t> opened_ids;
  // By family id, the position of its merged requirement during a merge
  // (kNone outside one).
  std::vector<uint32_t> merged_at;
  // A merge's (scope, requirement) pairs to narrow, and (requirement, family
  // id) pairs to open.
  std::vector<std::pair<uint32_t, uint32_t>> to_narrow;
  std::vector<std::pair<uint32_t, uint32_t>> to_open;
  std::vector<ReductionPair> work;
};

class ResolvePhase {
 public:
  static std::variant<ResolvePhase, ScopeError> create(const Rc<SolverContext>& context);
  // A "Failed" phase without scopes, for requests that cannot be merged.
  static ResolvePhase failed(Rc<SolverContext> context, Rc<const FailureReason> reason);

  // `buffers`, when given, lends the solve its working arrays. Consumes the
  // phase.
  [[nodiscard]] ResolvePhase solve(PhaseBuffers* buffers = nullptr) &&;
  // Consumes the phase.
  [[nodiscard]] std::pair<ResolvePhase, ResolvePhase> split() &&;
  // Consumes the phase.
  [[nodiscard]] ResolvePhase finalise() &&;

  SolverStatus status() const noexcept { return status_; }
  // Present exactly in "Failed" and "Cyclic" phases.
  const Rc<const FailureReason>& failure_reason() const noexcept { return failure_reason_; }
  const ScopeList& scopes() const noexcept { return scopes_; }
  // The scopes, taken from a phase that is done with (it keeps its status).
  ScopeList take_scopes() && { return std::exchange(scopes_, ScopeList(context_->recycler())); }
  const Rc<SolverContext>& context() const noexcept { return context_; }

 private:
  // The scopes touched since the phase was last solved, as a range of
  // indices [from, to): every scope of a first phase, the split scope of a
  // phase made by a split, none otherwise.
  struct Touched {
    uint32_t from = 0;
    uint32_t to = 0;
  };
  ResolvePhase(Rc<SolverContext> context, Rc<ScopeHints> hints, ScopeList scopes, Touched touched,
               SolverStatus status, Rc<const FailureReason> failure_reason, uint32_t settled)
      : context_(std::move(context)),
        failure_reason_(std::move(failure_reason)),
        scopes_(std::move(scopes)),
        hints_(std::move(hints)),
        touched_(touched),
        settled_(settled),
        status_(status) {}
  friend class PhaseSolve;

  // First, so that the recycler outlives the scope list's chunks.
  Rc<SolverContext> context_;
  Rc<const FailureReason> failure_reason_;
  ScopeList scopes_;
  Rc<ScopeHints> hints_;
  Touched touched_;
  // Scopes before this index are settled: conflict or ephemeral scopes, or
  // package scopes down to one variant, which stay so in every phase made
  // from this one (except when a conflict scope turns package scope).
  uint32_t settled_;
  SolverStatus status_;
};

}  // namespace vek
