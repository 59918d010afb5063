#include "resolver/phase_solve.h"

#include <algorithm>
#include <optional>

#include "base/fault.h"

namespace vek {

namespace {

// The working state of one solve. The moves, repeated to a fixed point:
//
//   sweep:
//     1. extraction pass: every scope not marked done, in slot order, gives
//        up the requirements that all its variants share, until it has none
//        (a scope that a merge opens gives them up as it is opened, while
//        what it reads is in cache, and the next pass takes them in its
//        place: such scopes come after every other scope of the pass);
//     2. merge them into one list (a conflicting pair fails the phase);
//     3. narrow the scopes of the families named (in slot order), and open
//        scopes for the families not met before (in list order);
//     4. back to 1 while anything was extracted;
//     5. fixed point when the sweep opened, narrowed and promoted (turned
//        from conflict scope into package scope) nothing;
//     6. reduction pass: reduce each scope by the request of every changed
//        scope it depends on, chasing the consequences of each change first;
//   then a new sweep.
//
// Every visiting order is by slot, or by the merged list's order, as if
// every scope were asked in turn; but only the scopes that a move can affect
// are reached: the not-done scopes, the scopes of the families named, the
// dependants of a changed scope.
class PhaseSolve {
 public:
  PhaseSolve(SearchState& state, Touched touched, PhaseBuffers& buffers);
  PhaseSolve(const PhaseSolve&) = delete;
  PhaseSolve& operator=(const PhaseSolve&) = delete;
  PhaseOutcome run();

 private:
  // Fills `extracted_`.
  void extraction_pass();
  // Merges `extracted_` in place into one requirement per family, in order
  // of first appearance, as a `RequirementList` merges them but by family id
  // (`extracted_ids_` goes along); the first pair that cannot both hold
  // (merged so far, incoming), if any.
  std::optional<std::pair<Requirement, Requirement>> merge_extracted();
  std::optional<PhaseOutcome> merge_narrow_open();
  std::optional<PhaseOutcome> reduction_pass();
  // Fills `work_`.
  void reduction_pairs();
  // Appends the pairs (j, x), ascending, for each j != x such that scope j
  // depends on scope x and may be reduced by it.
  void append_dependants_of(uint32_t x, std::vector<ReductionPair>& pairs) const;
  // Whether reducing scope x by scope y may change x. A pair that surely
  // would not is left out of the pass: until the pair's turn, x can only
  // lose variants, and a change of y queues the pair again. `known`: y's
  // family as numbered by a list, when the caller has it.
  bool may_reduce(uint32_t x, uint32_t y, ListedFamily known) const {
    return state_[x].may_be_reduced_by(state_[y], known);
  }
  // Whether no reduction can change scope x: a solved scope without
  // conflict requirements. Its variant's requirements were all extracted, so
  // the scope of each family it requires holds only versions they admit,
  // and only loses versions from then on.
  bool beyond_reduction(uint32_t x) const { return state_.solved_without_conflicts(x); }

  // Appends a scope that a merge opens, and extracts its requirements into
  // `opened_` (see `extraction_pass`).
  void open(PackageScope scope, uint32_t family_id);
  // Makes the `numbers` from `from` on, numbered by `list`, family ids.
  void number_extracted(const PackageVariantList& list, std::vector<uint32_t>& numbers, size_t from);
  void touch(uint32_t i);
  void clear_done(uint32_t i);

  PhaseOutcome finish();
  static PhaseOutcome fail(FailureReason reason) { return {SolverStatus::Failed, std::move(reason)}; }

  SearchState& state_;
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
};

// Every flag starts clear except the extraction-done flags, which are set for
// every scope outside the touched range: a phase made by a split holds the
// scopes of a phase that reached its fixed point (so none of them has
// anything left to extract) except the split scope, which is the one touched
// scope; a first phase touches every scope. Asking the others would yield
// nothing.
PhaseSolve::PhaseSolve(SearchState& state, Touched touched, PhaseBuffers& buffers)
    : state_(state), buffers_(buffers) {
  flags_.assign(state_.size(), kDone);
  touched_.clear();
  not_done_.clear();
  promoted_.clear();
  opened_.clear();
  opened_ids_.clear();
  for (uint32_t i = touched.from; i < touched.to; ++i) {
    touch(i);
    clear_done(i);
  }
}

PhaseOutcome PhaseSolve::run() {
  for (;;) {
    sweep_start_ = state_.size();
    for (uint32_t i : promoted_) flags_[i] &= ~kPromoted;
    promoted_.clear();
    if (!state_.empty()) {
      for (;;) {
        extraction_pass();
        if (extracted_.empty()) break;
        if (auto failed = merge_narrow_open()) return std::move(*failed);
      }
      // Nothing refers to the requirements made for opened scopes any more.
      opened_.clear();
    }
    if (state_.size() == sweep_start_ && touched_.empty() && promoted_.empty()) return finish();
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
    if (std::optional<PackageScope> narrowed = state_[i].extract_all(extracted_, extracted_ids_)) {
      state_.set(i, *std::move(narrowed));
      number_extracted(state_[i].slice()->list(), extracted_ids_, from);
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
  for (size_t k = from; k < numbers.size(); ++k) numbers[k] = state_.family_id(list, numbers[k]);
}

std::optional<std::pair<Requirement, Requirement>> PhaseSolve::merge_extracted() {
  std::vector<uint32_t>& at_of = buffers_.merged_at;
  const uint32_t num_families = state_.context()->num_families();
  if (at_of.size() < num_families) at_of.resize(num_families, SearchState::kNone);
  uint32_t kept = 0;
  std::optional<std::pair<Requirement, Requirement>> conflict;
  for (size_t i = 0; i < extracted_.size(); ++i) {
    const uint32_t id = extracted_ids_[i];
    const uint32_t at = at_of[id];
    if (at == SearchState::kNone) {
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
  for (const uint32_t id : extracted_ids_) at_of[id] = SearchState::kNone;
  return conflict;
}

std::optional<PhaseOutcome> PhaseSolve::merge_narrow_open() {
  if (auto conflict = merge_extracted()) return fail(FailureReason::conflict(conflict->first, conflict->second));

  // Narrow the scopes of families met before, in slot order.
  const RequirementRefs& requirements = extracted_;
  const std::vector<uint32_t>& ids = extracted_ids_;
  std::vector<std::pair<uint32_t, uint32_t>>& to_narrow = buffers_.to_narrow;
  std::vector<std::pair<uint32_t, uint32_t>>& to_open = buffers_.to_open;
  to_narrow.clear();
  to_open.clear();
  for (uint32_t k = 0; k < requirements.size(); ++k) {
    const uint32_t id = ids[k];
    if (const auto i = state_.slot_of(id)) {
      to_narrow.emplace_back(*i, k);
    } else {
      to_open.emplace_back(k, id);
    }
  }
  std::sort(to_narrow.begin(), to_narrow.end());
  for (const auto& [i, k] : to_narrow) {
    const Requirement& requirement = requirements[k];
    VEK_CHECK(requirement.range(), "an extracted requirement always has a range");
    NarrowedScope result = state_[i].intersect(*requirement.range(), *state_.context(), state_.memory());
    if (result.outcome == Narrowing::Emptied) {
      const auto& request = state_[i].package_request();
      VEK_CHECK(request, "scope has a package request");
      return fail(FailureReason::conflict(requirement, *request));
    }
    if (result.outcome != Narrowing::Changed) continue;
    const bool promoted = state_[i].is_conflict() && !result.value->is_conflict();
    state_.set(i, *std::move(result.value));
    touch(i);
    clear_done(i);
    if (promoted && !has(i, kPromoted)) {
      flags_[i] |= kPromoted;
      promoted_.push_back(i);
      state_.record_dependencies(i);
      state_.settled_prefix = std::min(state_.settled_prefix, i);
    }
  }

  // Open scopes for the families not met before, in list order.
  for (const auto& [k, family_id] : to_open) {
    auto scope = PackageScope::create(requirements[k], family_id, *state_.context(), state_.memory());
    if (auto* error = std::get_if<ScopeError>(&scope)) {
      Requirement family = Requirement::parse(error->family());
      if (error->kind() == ScopeError::Kind::FamilyNotFound) return fail(FailureReason::conflict(family, family));
      return fail(FailureReason::conflict(std::move(family), *error->request()));
    }
    open(std::move(std::get<PackageScope>(scope)), family_id);
  }
  return std::nullopt;
}

std::optional<PhaseOutcome> PhaseSolve::reduction_pass() {
  reduction_pairs();
  // Taken from the back: pairs appended for a change are chased before the
  // older ones, the last appended first.
  while (!work_.empty()) {
    const auto [x, y, known] = work_.back();
    work_.pop_back();
    ReducedScope result = state_[x].reduce_by(state_[y], known, state_.memory());
    if (result.outcome == Narrowing::Unchanged) continue;
    if (result.outcome == Narrowing::Emptied) {
      return fail(FailureReason(FailureReason::CompleteReduction{std::move(result.reductions)}));
    }
    state_.set(x, *std::move(result.value));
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
  const uint32_t n = state_.size();
  std::vector<ReductionPair>& pairs = work_;
  pairs.clear();
  auto dependants_among_old = [&](uint32_t y) {
    state_.for_each_dependant(state_.family_id(y), [&](const SearchState::Dependant& x) {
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
    const PackageScope& scope = state_[x];
    if (!scope.slice() || scope.is_conflict()) return;
    const PackageVariantList& list = scope.slice()->list();
    scope.slice()->fam_requires().for_each([&](uint32_t number) {
      const std::optional<uint32_t> id = state_.find_family(list, number);
      const auto y = id ? state_.slot_of(*id) : std::nullopt;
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
  state_.for_each_dependant(state_.family_id(x), [&](const SearchState::Dependant& j) {
    if (j.slot != x && !beyond_reduction(j.slot) && may_reduce(j.slot, x, j.family())) {
      pairs.push_back({j.slot, x, j.family()});
    }
  });
  std::sort(pairs.begin() + from, pairs.end());
  pairs.erase(std::unique(pairs.begin() + from, pairs.end()), pairs.end());
}

void PhaseSolve::open(PackageScope scope, uint32_t family_id) {
  const size_t from = opened_ids_.size();
  if (std::optional<PackageScope> extracted = scope.extract_all(opened_, opened_ids_)) {
    scope = *std::move(extracted);
    number_extracted(scope.slice()->list(), opened_ids_, from);
  }
  state_.append(std::move(scope), family_id);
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
PhaseOutcome PhaseSolve::finish() {
  uint32_t i = state_.settled_prefix;
  while (i < state_.size() && state_.settled(i)) ++i;
  state_.settled_prefix = i;
  return {i == state_.size() ? SolverStatus::Solved : SolverStatus::Exhausted, std::nullopt};
}

}  // namespace

PhaseOutcome solve_phase(SearchState& state, Touched touched, PhaseBuffers& buffers) {
  return PhaseSolve(state, touched, buffers).run();
}

}  // namespace vek
