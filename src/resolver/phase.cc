#include "resolver/phase.h"

#include <algorithm>
#include <optional>

#include "base/fault.h"
#include "resolver/graph.h"

namespace vek {

// ---- ScopeList --------------------------------------------------------------

void ScopeList::Chunk::operator delete(Chunk* chunk, std::destroying_delete_t) noexcept {
  end_in(*chunk->memory, chunk);
}

ScopeList::Chunk& ScopeList::own_chunk(size_t i) {
  Rc<Chunk>& chunk = chunks_[i / kChunk];
  if (!chunk.unique()) chunk = make_recycled<Chunk>(*memory_, *chunk);
  return *chunk;
}

uint8_t ScopeList::marks_of(const PackageScope& scope) {
  if (scope.is_conflict() || scope.is_ephemeral()) return kSettled;
  const PackageVariant* solved = scope.solved_variant();
  if (!solved) return 0;
  return solved->has_fam_conflicts() ? kSettled : kSettled | kSolvedWithoutConflicts;
}

void ScopeList::set(size_t i, Rc<PackageScope> scope) {
  Chunk& chunk = own_chunk(i);
  chunk.marks[i % kChunk] = scope ? marks_of(*scope) : 0;
  chunk.items[i % kChunk] = std::move(scope);
}

void ScopeList::append(Rc<PackageScope> scope, uint32_t family_id, uint8_t marks) {
  if (size_ % kChunk == 0) chunks_.push_back(make_recycled<Chunk>(*memory_, *memory_));
  Chunk& chunk = own_chunk(size_);
  chunk.items[size_ % kChunk] = std::move(scope);
  chunk.family_ids[size_ % kChunk] = family_id;
  chunk.marks[size_ % kChunk] = marks;
  ++size_;
}

void ScopeList::push_back(Rc<PackageScope> scope, uint32_t family_id) {
  const uint8_t marks = marks_of(*scope);
  append(std::move(scope), family_id, marks);
}

void ScopeList::push_back(const ScopeList& other, size_t i) { append(other[i], other.family_id(i), other.marks(i)); }

void ScopeList::push_back_taken(ScopeList& other, size_t i) {
  Rc<Chunk>& from = other.chunks_[i / kChunk];
  if (!from.unique()) return push_back(other, i);
  append(std::move(from->items[i % kChunk]), from->family_ids[i % kChunk], from->marks[i % kChunk]);
}

// ---- ScopeHints -------------------------------------------------------------

uint32_t ScopeHints::family_id(const SharedStr& family) {
  const uint32_t id = context_->family_number(family);
  if (id >= families_.size()) families_.resize(context_->num_families());
  return id;
}

void ScopeHints::add_dependant(uint32_t id, Dependant dependant) {
  const auto at = static_cast<uint32_t>(dependants_.size());
  dependants_.push_back(DependantLink{std::move(dependant), kNone});
  Family& family = families_[id];
  if (family.last_dependant == kNone) {
    family.first_dependant = at;
  } else {
    dependants_[family.last_dependant].next = at;
  }
  family.last_dependant = at;
}

void ScopeHints::record(const PackageScope& scope, uint32_t own_id, uint32_t slot) {
  if (!any_slot_of(own_id, [&](uint32_t known) { return known == slot; })) {
    slots_.push_back(SlotLink{slot, families_[own_id].first_slot});
    families_[own_id].first_slot = static_cast<uint32_t>(slots_.size() - 1);
  }
  if (!scope.slice() || scope.is_conflict()) return;
  const PackageVariantList& list = scope.slice()->list();
  auto dependant = [&](uint32_t number) { return Dependant{slot, number, &list}; };
  if (slot >= slot_records_.size()) slot_records_.resize(slot + 1);
  SlotRecord& slot_record = slot_records_[slot];
  if (!slot_record.recorded) {
    // The slot's first record: none of its pairs can be there yet.
    slot_record = SlotRecord{static_cast<uint32_t>(first_ids_.size()), 0, true, false};
    scope.slice()->fam_requires().for_each([&](uint32_t number) {
      const uint32_t id = family_id(list, number);
      first_ids_.push_back(id);
      add_dependant(id, dependant(number));
    });
    slot_record.size = static_cast<uint32_t>(first_ids_.size() - slot_record.start);
    return;
  }
  if (!slot_record.in_set) {
    const uint32_t end = slot_record.start + slot_record.size;
    for (uint32_t k = slot_record.start; k < end; ++k) add_recorded(first_ids_[k], slot);
    slot_record.in_set = true;
  }
  scope.slice()->fam_requires().for_each([&](uint32_t number) {
    const uint32_t id = family_id(list.family_name(number));
    if (add_recorded(id, slot)) add_dependant(id, dependant(number));
  });
}

bool ScopeHints::add_recorded(uint32_t id, uint32_t slot) {
  const uint64_t key = (uint64_t{id} << 32) | slot;
  // Fibonacci hashing spreads the pairs of one family, which differ only in
  // their low bits.
  const auto hash = static_cast<uint32_t>((key * 0x9E3779B97F4A7C15ull) >> 32);
  const bool fresh = recorded_index_
                         .insert(hash, static_cast<uint32_t>(recorded_.size()),
                                 [&](uint32_t position) { return recorded_[position] == key; })
                         .second;
  if (fresh) recorded_.push_back(key);
  return fresh;
}

// ---- create -----------------------------------------------------------------

std::variant<ResolvePhase, ScopeError> ResolvePhase::create(const Rc<SolverContext>& context) {
  ScopeList scopes(context->recycler());
  auto hints = make_rc<ScopeHints>(context);
  for (const Requirement& request : context->request_list().requirements()) {
    const uint32_t family_id = hints->family_id(request.name());
    auto scope = PackageScope::create(request, family_id, context);
    if (auto* error = std::get_if<ScopeError>(&scope)) return std::move(*error);
    hints->record(*std::get<Rc<PackageScope>>(scope), family_id, static_cast<uint32_t>(scopes.size()));
    scopes.push_back(std::move(std::get<Rc<PackageScope>>(scope)), family_id);
  }
  // Every scope is touched.
  const Touched touched{0, static_cast<uint32_t>(scopes.size())};
  return ResolvePhase(context, std::move(hints), std::move(scopes), touched, SolverStatus::Pending, nullptr, 0);
}

ResolvePhase ResolvePhase::failed(Rc<SolverContext> context, Rc<const FailureReason> reason) {
  auto hints = make_rc<ScopeHints>(context);
  ScopeList none(context->recycler());
  return ResolvePhase(std::move(context), std::move(hints), std::move(none), {}, SolverStatus::Failed,
                      std::move(reason), 0);
}

// ---- solve ------------------------------------------------------------------

// The working state of one `solve`. The moves, repeated to a fixed point:
//
//   sweep:
//     1. extraction pass: every scope not marked done, in index order, gives
//        up the requirements that all its variants share, until it has none
//        (a scope that a merge opens gives them up as it is opened, while
//        what it reads is in cache, and the next pass takes them in its
//        place: such scopes come after every other scope of the pass);
//     2. merge them into one list (a conflicting pair fails the phase);
//     3. narrow the scopes of the families named (in index order), and open
//        scopes for the families not met before (in list order);
//     4. back to 1 while anything was extracted;
//     5. fixed point when the sweep opened, narrowed and promoted (turned
//        from conflict scope into package scope) nothing;
//     6. reduction pass: reduce each scope by the request of every changed
//        scope it depends on, chasing the consequences of each change first;
//   then a new sweep.
//
// Every visiting order is by scope index, or by the merged list's order, as
// if every scope were asked in turn; but only the scopes that a move can
// affect are reached: the not-done scopes, the scopes of the families named
// (through the search's hints), the dependants of a changed scope.
class PhaseSolve {
 public:
  // `lender`, when given, lends the arrays for the solve. Takes the phase's
  // scopes, hints and context.
  PhaseSolve(ResolvePhase&& phase, PhaseBuffers* lender);
  PhaseSolve(const PhaseSolve&) = delete;
  PhaseSolve& operator=(const PhaseSolve&) = delete;
  ResolvePhase run();

 private:
  // Fills `extracted_`.
  void extraction_pass();
  // Merges `extracted_` in place into one requirement per family, in order
  // of first appearance, as a `RequirementList` merges them but by family id
  // (`extracted_ids_` goes along); the first pair that cannot both hold
  // (merged so far, incoming), if any.
  std::optional<std::pair<Requirement, Requirement>> merge_extracted();
  std::optional<ResolvePhase> merge_narrow_open();
  std::optional<ResolvePhase> reduction_pass();
  // Fills `work_`.
  void reduction_pairs();
  // Appends the pairs (j, x), ascending, for each j != x such that scope j
  // depends on scope x and may be reduced by it.
  void append_dependants_of(uint32_t x, std::vector<ReductionPair>& pairs) const;
  // The index of the scope of family `id` (see `ScopeHints`) in this phase,
  // if any.
  std::optional<uint32_t> scope_of(uint32_t id) const;
  // Whether reducing scope x by scope y may change x. A pair that surely
  // would not is left out of the pass: until the pair's turn, x can only
  // lose variants, and a change of y queues the pair again. `known`: y's
  // family as numbered by a list, when the caller has it.
  bool may_reduce(uint32_t x, uint32_t y, ListedFamily known) const {
    return scopes_[x]->may_be_reduced_by(*scopes_[y], known);
  }
  // Whether no reduction can change scope x: a solved scope without
  // conflict requirements. Its variant's requirements were all extracted, so
  // the scope of each family it requires holds only versions they admit,
  // and only loses versions from then on.
  bool beyond_reduction(uint32_t x) const { return scopes_.solved_without_conflicts(x); }

  // Appends a scope that a merge opens, and extracts its requirements into
  // `opened_` (see `extraction_pass`).
  void open(Rc<PackageScope> scope, uint32_t family_id);
  // Makes the `numbers` from `from` on, numbered by `list`, family ids.
  void number_extracted(const PackageVariantList& list, std::vector<uint32_t>& numbers, size_t from);
  void touch(uint32_t i);
  void clear_done(uint32_t i);

  ResolvePhase finish();
  ResolvePhase fail(Rc<const FailureReason> reason);

  Rc<SolverContext> context_;
  Rc<ScopeHints> hints_;
  ScopeList scopes_;

  // The lender's arrays, used in place (moving them would move the
  // requirement stores, each of which allocates anew when moved from), or
  // the solve's own.
  std::optional<PhaseBuffers> own_buffers_;
  PhaseBuffers& buffers_;
  // Per scope: touched, extraction done, promoted in this sweep.
  enum Flag : uint8_t { kTouched = 1, kDone = 2, kPromoted = 4 };
  std::vector<uint8_t>& flags_ = buffers_.flags;
  bool has(uint32_t i, Flag flag) const { return (flags_[i] & flag) != 0; }
  std::vector<uint32_t>& touched_ = buffers_.touched;
  std::vector<uint32_t>& not_done_ = buffers_.not_done;  // indices whose done flag is clear
  size_t sweep_start_ = 0;
  std::vector<uint32_t>& promoted_ = buffers_.promoted;  // in this sweep
  RequirementRefs& extracted_ = buffers_.extracted;
  std::vector<uint32_t>& extracted_ids_ = buffers_.extracted_ids;
  RequirementRefs& opened_ = buffers_.opened;
  std::vector<uint32_t>& opened_ids_ = buffers_.opened_ids;
  // The reduction pass's pairs.
  std::vector<ReductionPair>& work_ = buffers_.work;
  // Settledness (see ResolvePhase) is known up to here: the input's prefix,
  // cut back to any scope promoted in this solve.
  uint32_t settled_;
};

// Every flag starts clear except the extraction-done flags, which are set for
// every scope outside the input's touched set: a phase made by a split holds
// the scopes of a phase that reached its fixed point (so none of them has
// anything left to extract) except the split scope, which is the one touched
// scope; a first phase touches every scope. Asking the others would yield
// nothing.
PhaseSolve::PhaseSolve(ResolvePhase&& phase, PhaseBuffers* lender)
    : context_(std::move(phase.context_)),
      hints_(std::move(phase.hints_)),
      scopes_(std::move(phase.scopes_)),
      own_buffers_(lender ? std::nullopt : std::optional<PhaseBuffers>(std::in_place)),
      buffers_(lender ? *lender : *own_buffers_),
      settled_(phase.settled_) {
  flags_.assign(scopes_.size(), kDone);
  touched_.clear();
  not_done_.clear();
  promoted_.clear();
  opened_.clear();
  opened_ids_.clear();
  for (uint32_t i = phase.touched_.from; i < phase.touched_.to; ++i) {
    touch(i);
    clear_done(i);
  }
}

ResolvePhase PhaseSolve::run() {
  for (;;) {
    sweep_start_ = scopes_.size();
    for (uint32_t i : promoted_) flags_[i] &= ~kPromoted;
    promoted_.clear();
    if (!scopes_.empty()) {
      for (;;) {
        extraction_pass();
        if (extracted_.empty()) break;
        if (auto failed = merge_narrow_open()) return std::move(*failed);
      }
      // Nothing refers to the requirements made for opened scopes any more.
      opened_.clear();
    }
    if (scopes_.size() == sweep_start_ && touched_.empty() && promoted_.empty()) return finish();
    if (auto failed = reduction_pass()) return std::move(*failed);
    for (uint32_t i : touched_) flags_[i] &= ~kTouched;
    touched_.clear();
  }
}

// The scopes that the last merge opened come after every scope not done:
// the merge narrowed or promoted those, which existed before it, and opened
// these last. Their requirements follow, in the order the merge opened them.
void PhaseSolve::extraction_pass() {
  extracted_.clear();
  extracted_ids_.clear();
  std::sort(not_done_.begin(), not_done_.end());
  for (uint32_t i : not_done_) {
    const size_t from = extracted_ids_.size();
    if (Rc<PackageScope> narrowed = scopes_[i]->extract_all(extracted_, extracted_ids_)) {
      scopes_.set(i, std::move(narrowed));
      number_extracted(scopes_[i]->slice()->list(), extracted_ids_, from);
    }
    flags_[i] |= kDone;
  }
  not_done_.clear();
  // The requirements made for them stay in `opened_` until the sweep ends.
  extracted_.append_borrowed(opened_);
  extracted_ids_.insert(extracted_ids_.end(), opened_ids_.begin(), opened_ids_.end());
  opened_.truncate(0);
  opened_ids_.clear();
}

void PhaseSolve::number_extracted(const PackageVariantList& list, std::vector<uint32_t>& numbers, size_t from) {
  for (size_t k = from; k < numbers.size(); ++k) numbers[k] = hints_->family_id(list, numbers[k]);
}

std::optional<std::pair<Requirement, Requirement>> PhaseSolve::merge_extracted() {
  std::vector<uint32_t>& at_of = buffers_.merged_at;
  if (at_of.size() < hints_->num_families()) at_of.resize(hints_->num_families(), ScopeHints::kNone);
  uint32_t kept = 0;
  std::optional<std::pair<Requirement, Requirement>> conflict;
  for (size_t i = 0; i < extracted_.size(); ++i) {
    const uint32_t id = extracted_ids_[i];
    const uint32_t at = at_of[id];
    if (at == ScopeHints::kNone) {
      at_of[id] = kept;
      if (i != kept) {
        extracted_.copy_within(i, kept);
        extracted_ids_[kept] = id;
      }
      ++kept;
      continue;
    }
    std::optional<Requirement> merged = Requirement::merged(extracted_[at], extracted_[i]);
    if (!merged) {
      conflict.emplace(extracted_[at], extracted_[i]);
      break;
    }
    extracted_.replace(at, *std::move(merged));
  }
  extracted_.truncate(kept);
  extracted_ids_.resize(kept);
  for (const uint32_t id : extracted_ids_) at_of[id] = ScopeHints::kNone;
  return conflict;
}

std::optional<ResolvePhase> PhaseSolve::merge_narrow_open() {
  if (auto conflict = merge_extracted()) return fail(FailureReason::conflict(conflict->first, conflict->second));

  // Narrow the scopes of families met before, in index order.
  const RequirementRefs& requirements = extracted_;
  const std::vector<uint32_t>& ids = extracted_ids_;
  std::vector<std::pair<uint32_t, uint32_t>>& to_narrow = buffers_.to_narrow;
  std::vector<std::pair<uint32_t, uint32_t>>& to_open = buffers_.to_open;
  to_narrow.clear();
  to_open.clear();
  for (uint32_t k = 0; k < requirements.size(); ++k) {
    const uint32_t id = ids[k];
    if (const auto i = scope_of(id)) {
      to_narrow.emplace_back(*i, k);
    } else {
      to_open.emplace_back(k, id);
    }
  }
  std::sort(to_narrow.begin(), to_narrow.end());
  for (const auto& [i, k] : to_narrow) {
    const Requirement& requirement = requirements[k];
    VEK_CHECK(requirement.range(), "an extracted requirement always has a range");
    Narrowed<PackageScope> result = scopes_[i]->intersect(*requirement.range());
    if (result.outcome == Narrowing::Emptied) {
      const auto& request = scopes_[i]->package_request();
      VEK_CHECK(request, "scope has a package request");
      return fail(FailureReason::conflict(requirement, *request));
    }
    if (result.outcome != Narrowing::Changed) continue;
    const bool promoted = scopes_[i]->is_conflict() && !result.value->is_conflict();
    scopes_.set(i, std::move(result.value));
    touch(i);
    clear_done(i);
    if (promoted && !has(i, kPromoted)) {
      flags_[i] |= kPromoted;
      promoted_.push_back(i);
      hints_->record(*scopes_[i], scopes_.family_id(i), i);
      settled_ = std::min(settled_, i);
    }
  }

  // Open scopes for the families not met before, in list order.
  for (const auto& [k, family_id] : to_open) {
    auto scope = PackageScope::create(requirements[k], family_id, context_);
    if (auto* error = std::get_if<ScopeError>(&scope)) {
      Requirement family = Requirement::parse(error->family());
      if (error->kind() == ScopeError::Kind::FamilyNotFound) return fail(FailureReason::conflict(family, family));
      return fail(FailureReason::conflict(std::move(family), *error->request()));
    }
    open(std::move(std::get<Rc<PackageScope>>(scope)), family_id);
  }
  return std::nullopt;
}

std::optional<ResolvePhase> PhaseSolve::reduction_pass() {
  reduction_pairs();
  // Taken from the back: pairs appended for a change are chased before the
  // older ones, the last appended first.
  while (!work_.empty()) {
    const auto [x, y, known] = work_.back();
    work_.pop_back();
    Reduced<PackageScope> result = scopes_[x]->reduce_by(*scopes_[y], known);
    if (result.outcome == Narrowing::Unchanged) continue;
    if (result.outcome == Narrowing::Emptied) {
      return fail(make_rc<const FailureReason>(FailureReason::CompleteReduction{std::move(result.reductions)}));
    }
    scopes_.set(x, std::move(result.value));
    clear_done(x);
    append_dependants_of(x, work_);
  }
  return std::nullopt;
}

// The pairs (x, y), x depending on y (see `may_reduce`), of the reduction
// pass, ascending:
//   x among the scopes that existed when the sweep began, y touched or new;
//   x new or promoted in this sweep, y any scope.
void PhaseSolve::reduction_pairs() {
  const uint32_t start = static_cast<uint32_t>(sweep_start_);
  const uint32_t n = static_cast<uint32_t>(scopes_.size());
  std::vector<ReductionPair>& pairs = work_;
  pairs.clear();
  auto dependants_among_old = [&](uint32_t y) {
    hints_->for_each_dependant(scopes_.family_id(y), [&](const ScopeHints::Dependant& x) {
      if (x.slot < start && x.slot != y && !beyond_reduction(x.slot) && may_reduce(x.slot, y, x.family())) {
        pairs.push_back({x.slot, y, x.family()});
      }
    });
  };
  for (uint32_t y : touched_) {
    if (y < start) dependants_among_old(y);
  }
  for (uint32_t y = start; y < n; ++y) dependants_among_old(y);

  auto all_dependencies = [&](uint32_t x) {
    if (beyond_reduction(x)) return;
    const PackageScope& scope = *scopes_[x];
    if (!scope.slice() || scope.is_conflict()) return;
    const PackageVariantList& list = scope.slice()->list();
    scope.slice()->fam_requires().for_each([&](uint32_t number) {
      const std::optional<uint32_t> id = hints_->find(list, number);
      const auto y = id ? scope_of(*id) : std::nullopt;
      if (y && *y != x && may_reduce(x, *y, {&list, number})) pairs.push_back({x, *y, {&list, number}});
    });
  };
  for (uint32_t x = start; x < n; ++x) all_dependencies(x);
  for (uint32_t x : promoted_) {
    if (x < start) all_dependencies(x);
  }
  std::sort(pairs.begin(), pairs.end());
  pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
}

void PhaseSolve::append_dependants_of(uint32_t x, std::vector<ReductionPair>& pairs) const {
  const auto from = static_cast<ptrdiff_t>(pairs.size());
  hints_->for_each_dependant(scopes_.family_id(x), [&](const ScopeHints::Dependant& j) {
    if (j.slot < scopes_.size() && j.slot != x && !beyond_reduction(j.slot) && may_reduce(j.slot, x, j.family())) {
      pairs.push_back({j.slot, x, j.family()});
    }
  });
  std::sort(pairs.begin() + from, pairs.end());
  pairs.erase(std::unique(pairs.begin() + from, pairs.end()), pairs.end());
}

std::optional<uint32_t> PhaseSolve::scope_of(uint32_t id) const {
  std::optional<uint32_t> found;
  hints_->any_slot_of(id, [&](uint32_t i) {
    if (i >= scopes_.size() || scopes_.family_id(i) != id) return false;
    found = i;
    return true;
  });
  return found;
}

void PhaseSolve::open(Rc<PackageScope> scope, uint32_t family_id) {
  const uint32_t i = static_cast<uint32_t>(scopes_.size());
  hints_->record(*scope, family_id, i);
  const size_t from = opened_ids_.size();
  if (Rc<PackageScope> extracted = scope->extract_all(opened_, opened_ids_)) {
    scope = std::move(extracted);
    number_extracted(scope->slice()->list(), opened_ids_, from);
  }
  scopes_.push_back(std::move(scope), family_id);
  flags_.push_back(kDone);
}

void PhaseSolve::touch(uint32_t i) {
  if (has(i, kTouched)) return;
  flags_[i] |= kTouched;
  touched_.push_back(i);
}

void PhaseSolve::clear_done(uint32_t i) {
  if (!has(i, kDone)) return;
  flags_[i] &= ~kDone;
  not_done_.push_back(i);
}

// Solved when every package scope is solved. Scopes below the settled prefix
// are known to be; the scan stops at the first that is not, which is where
// the split of an exhausted phase happens.
ResolvePhase PhaseSolve::finish() {
  uint32_t i = settled_;
  while (i < scopes_.size() && scopes_.settled(i)) ++i;
  const SolverStatus status = i == scopes_.size() ? SolverStatus::Solved : SolverStatus::Exhausted;
  return ResolvePhase(std::move(context_), std::move(hints_), std::move(scopes_), {}, status, nullptr, i);
}

ResolvePhase PhaseSolve::fail(Rc<const FailureReason> reason) {
  return ResolvePhase(std::move(context_), std::move(hints_), std::move(scopes_), {}, SolverStatus::Failed,
                      std::move(reason), settled_);
}

ResolvePhase ResolvePhase::solve(PhaseBuffers* buffers) && {
  if (status_ != SolverStatus::Pending) return std::move(*this);
  return PhaseSolve(std::move(*this), buffers).run();
}

// ---- split and finalise -----------------------------------------------------

// The first splittable scope is the first unsettled one: the scopes before the
// settled prefix are conflict or ephemeral scopes or hold one variant.
std::pair<ResolvePhase, ResolvePhase> ResolvePhase::split() && {
  for (uint32_t k = settled_; k < scopes_.size(); ++k) {
    auto halves = scopes_[k]->split();
    if (!halves) continue;
    // The second half takes this phase's list: once the first half has its
    // own copy of the split scope's chunk, the second's is its alone.
    ScopeList first = scopes_;
    first.set(k, std::move(halves->first));
    ScopeList second = std::move(scopes_);
    second.set(k, std::move(halves->second));
    return {ResolvePhase(context_, hints_, std::move(first), {k, k + 1}, SolverStatus::Pending, nullptr, k),
            ResolvePhase(std::move(context_), std::move(hints_), std::move(second), {k, k + 1},
                         SolverStatus::Pending, nullptr, k)};
  }
  VEK_UNREACHABLE("an exhausted phase always has a splittable scope");
}

// The graph's nodes are the families of the kept scopes and of their solved
// variants' requirements, numbered as met; families are told apart by their
// ids in the search's hints. Every such family has a scope, so its id was
// given during the search: the graph borrows the names the numbering holds,
// which no new number moves.
ResolvePhase ResolvePhase::finalise() && {
  constexpr uint32_t kNone = UINT32_MAX;
  const uint32_t families_before = context_->num_families();
  DepGraph graph;
  std::vector<uint32_t> node_of_family(hints_->num_families(), kNone);
  // By node, its family's scope; a node met first as a requirement's family
  // gets its scope when that scope comes.
  std::vector<uint32_t> scope_of_node;
  auto node_of = [&](uint32_t family_id) {
    if (family_id >= node_of_family.size()) node_of_family.resize(family_id + 1, kNone);
    uint32_t& node = node_of_family[family_id];
    if (node == kNone) {
      node = graph.add_node(context_->family_name(family_id), context_->family_order_key(family_id));
      scope_of_node.push_back(kNone);
    }
    return node;
  };
  std::vector<DepGraph::NodeId> targets;
  for (uint32_t i = 0; i < scopes_.size(); ++i) {
    const PackageScope& scope = *scopes_[i];
    if (scope.is_conflict()) continue;
    const DepGraph::NodeId node = node_of(scopes_.family_id(i));
    scope_of_node[node] = i;
    if (const PackageVariant* variant = scope.solved_variant()) {
      targets.clear();
      if (!variant->has_fam_conflicts()) {
        // Every family the variant names is one it requires: its list's
        // numbers give them without reading a requirement. The graph's
        // answers do not depend on the order of a node's edges.
        const PackageVariantList& list = scope.slice()->list();
        variant->family_bits().for_each([&](uint32_t number) {
          targets.push_back(node_of(hints_->family_id(list, number)));
        });
      } else {
        for (const Requirement& requirement : variant->requirements().requirements()) {
          if (!requirement.conflict()) {
            targets.push_back(node_of(hints_->family_id(requirement.name())));
          }
        }
      }
      graph.add_edges(node, targets);
    }
  }
  VEK_CHECK(context_->num_families() == families_before, "a solved phase names only families it has scopes for");

  const std::vector<DepGraph::NodeId> cycle = graph.find_cycle();
  if (!cycle.empty()) {
    FailureReason::CyclicDependency reason;
    for (const DepGraph::NodeId node : cycle) {
      VEK_CHECK(scope_of_node[node] != kNone, "no entry found for key");
      const PackageVariant* variant = scopes_[scope_of_node[node]]->solved_variant();
      VEK_CHECK(variant, "cycle node is a solved scope");
      reason.nodes.emplace_back(graph.name(node).str(), variant->version());
    }
    // A cyclic phase keeps its scopes but for the conflict scopes.
    ScopeList kept(context_->recycler());
    for (uint32_t i = 0; i < scopes_.size(); ++i) {
      if (!scopes_[i]->is_conflict()) kept.push_back_taken(scopes_, i);
    }
    return ResolvePhase(std::move(context_), std::move(hints_), std::move(kept), {}, SolverStatus::Cyclic,
                        make_rc<const FailureReason>(std::move(reason)), 0);
  }

  std::vector<DepGraph::NodeId> requested;
  for (const Requirement& request : context_->request_list().requirements()) {
    const std::optional<uint32_t> family_id = hints_->find(request.name());
    if (family_id && *family_id < node_of_family.size() && node_of_family[*family_id] != kNone) {
      requested.push_back(node_of_family[*family_id]);
    }
  }
  // Each node once, and each scope is one node's.
  ScopeList ordered(context_->recycler());
  for (const DepGraph::NodeId node : graph.dependency_order(requested)) {
    if (const uint32_t i = scope_of_node[node]; i != kNone) ordered.push_back_taken(scopes_, i);
  }
  return ResolvePhase(std::move(context_), std::move(hints_), std::move(ordered), {}, status_, nullptr, 0);
}

}  // namespace vek
