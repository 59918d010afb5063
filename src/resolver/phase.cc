#include "resolver/phase.h"

#include <algorithm>
#include <optional>
#include <unordered_map>

#include "base/fault.h"
#include "resolver/graph.h"

namespace vek {

std::variant<ResolvePhase, ScopeError> ResolvePhase::create(const Rc<SolverContext>& context) {
  std::vector<Rc<PackageScope>> scopes;
  std::vector<uint32_t> touched;
  for (const Requirement& request : context->request_list().requirements()) {
    auto scope = PackageScope::create(request, context);
    if (auto* error = std::get_if<ScopeError>(&scope)) return std::move(*error);
    touched.push_back(static_cast<uint32_t>(scopes.size()));
    scopes.push_back(std::move(std::get<Rc<PackageScope>>(scope)));
  }
  return ResolvePhase(context, std::move(scopes), std::move(touched), SolverStatus::Pending, nullptr);
}

ResolvePhase ResolvePhase::failed(Rc<SolverContext> context, Rc<const FailureReason> reason) {
  return ResolvePhase(std::move(context), {}, {}, SolverStatus::Failed, std::move(reason));
}

// ---- solve ------------------------------------------------------------------

// The working state of one `solve`. The moves, repeated to a fixed point:
//
//   sweep:
//     1. extraction pass: every scope not marked done, in index order, gives
//        up the requirements that all its variants share, until it has none;
//     2. merge them into one list (a conflicting pair fails the phase);
//     3. narrow the scopes of the families named (in index order), and open
//        scopes for the families not met before (in list order);
//     4. back to 1 while anything was extracted;
//     5. fixed point when no scope was opened, narrowed, promoted (conflict
//        scope turned package scope) or reduced since the sweep began;
//     6. reduction pass: reduce each scope by the request of every changed
//        scope it depends on, chasing the consequences of each change first;
//   then a new sweep.
//
// Every visiting order is by scope index, or by the merged list's order; the
// indices to visit are kept in lists (not-done scopes, families by name,
// dependants by family), so a move costs what it touches rather than the
// number of scopes.
class PhaseSolve {
 public:
  explicit PhaseSolve(const ResolvePhase& phase);
  ResolvePhase run();

 private:
  std::vector<Requirement> extraction_pass();
  std::optional<ResolvePhase> merge_narrow_open(std::vector<Requirement> extracted);
  std::optional<ResolvePhase> reduction_pass();
  std::vector<std::pair<uint32_t, uint32_t>> reduction_pairs() const;
  // Ascending j != x such that scope j depends on scope x.
  std::vector<uint32_t> dependents_of(uint32_t x);
  // The index of the family's scope, if any.
  std::optional<uint32_t> scope_of(std::string_view family) const;

  void append(Rc<PackageScope> scope);
  void clear_done(uint32_t i);
  void index_dependencies(uint32_t i);

  ResolvePhase finish();
  ResolvePhase fail(Rc<const FailureReason> reason);

  Rc<SolverContext> context_;
  std::vector<Rc<PackageScope>> scopes_;
  std::unordered_map<SharedStr, uint32_t, SharedStrHash, SharedStrEq> index_of_;

  std::vector<bool> touched_flag_;
  std::vector<uint32_t> touched_;
  std::vector<bool> done_;
  std::vector<uint32_t> not_done_;  // indices whose done flag is clear
  size_t sweep_start_ = 0;
  std::vector<bool> promoted_flag_;
  std::vector<uint32_t> promoted_;

  // Family -> scopes whose variants may have a requirement on it (a superset:
  // scopes only lose variants, so entries are checked on use). Built on
  // demand, once a few reductions have asked for dependants.
  std::optional<std::unordered_map<SharedStr, std::vector<uint32_t>, SharedStrHash, SharedStrEq>> dependants_;
  size_t dependant_scans_ = 0;
};

PhaseSolve::PhaseSolve(const ResolvePhase& phase)
    : context_(phase.context_),
      scopes_(phase.scopes_),
      touched_flag_(phase.scopes_.size(), false),
      done_(phase.scopes_.size(), false),
      promoted_flag_(phase.scopes_.size(), false) {
  index_of_.reserve(scopes_.size());
  not_done_.reserve(scopes_.size());
  for (uint32_t i = 0; i < scopes_.size(); ++i) {
    index_of_.emplace(scopes_[i]->name(), i);
    not_done_.push_back(i);
  }
  for (uint32_t i : phase.touched_) {
    touched_flag_[i] = true;
    touched_.push_back(i);
  }
}

ResolvePhase PhaseSolve::run() {
  for (;;) {
    sweep_start_ = scopes_.size();
    for (uint32_t i : promoted_) promoted_flag_[i] = false;
    promoted_.clear();
    if (!scopes_.empty()) {
      for (;;) {
        std::vector<Requirement> extracted = extraction_pass();
        if (extracted.empty()) break;
        if (auto failed = merge_narrow_open(std::move(extracted))) return std::move(*failed);
      }
    }
    if (scopes_.size() == sweep_start_ && touched_.empty() && promoted_.empty()) return finish();
    if (auto failed = reduction_pass()) return std::move(*failed);
    for (uint32_t i : touched_) touched_flag_[i] = false;
    touched_.clear();
  }
}

std::vector<Requirement> PhaseSolve::extraction_pass() {
  std::vector<Requirement> extracted;
  std::sort(not_done_.begin(), not_done_.end());
  for (uint32_t i : not_done_) {
    while (auto step = scopes_[i]->extract()) {
      scopes_[i] = std::move(step->first);
      extracted.push_back(std::move(step->second));
    }
    done_[i] = true;
  }
  not_done_.clear();
  return extracted;
}

std::optional<ResolvePhase> PhaseSolve::merge_narrow_open(std::vector<Requirement> extracted) {
  const RequirementList merged = RequirementList::build(std::move(extracted));
  if (const auto& conflict = merged.conflict()) return fail(FailureReason::conflict(conflict->first, conflict->second));

  // Narrow the scopes of families met before, in index order.
  const std::vector<Requirement>& requirements = merged.requirements();
  std::vector<bool> matched(requirements.size(), false);
  std::vector<uint32_t> narrowed;
  for (size_t k = 0; k < requirements.size(); ++k) {
    if (const auto i = scope_of(requirements[k].name().view())) {
      matched[k] = true;
      narrowed.push_back(*i);
    }
  }
  std::sort(narrowed.begin(), narrowed.end());
  for (uint32_t i : narrowed) {
    const Requirement& requirement = *merged.find(scopes_[i]->name().view());
    VEK_CHECK(requirement.range(), "an extracted requirement always has a range");
    Narrowed<PackageScope> result = scopes_[i]->intersect(*requirement.range());
    if (result.outcome == Narrowing::Emptied) {
      const auto& request = scopes_[i]->package_request();
      VEK_CHECK(request, "scope has a package request");
      return fail(FailureReason::conflict(requirement, *request));
    }
    if (result.outcome != Narrowing::Changed) continue;
    const bool promoted = scopes_[i]->is_conflict() && !result.value->is_conflict();
    scopes_[i] = std::move(result.value);
    if (!touched_flag_[i]) {
      touched_flag_[i] = true;
      touched_.push_back(i);
    }
    clear_done(i);
    if (promoted && !promoted_flag_[i]) {
      promoted_flag_[i] = true;
      promoted_.push_back(i);
      index_dependencies(i);
    }
  }

  // Open scopes for the families not met before, in list order.
  for (size_t k = 0; k < requirements.size(); ++k) {
    if (matched[k]) continue;
    auto scope = PackageScope::create(requirements[k], context_);
    if (auto* error = std::get_if<ScopeError>(&scope)) {
      Requirement family = Requirement::parse(error->family());
      if (error->kind() == ScopeError::Kind::FamilyNotFound) return fail(FailureReason::conflict(family, family));
      return fail(FailureReason::conflict(std::move(family), *error->request()));
    }
    append(std::move(std::get<Rc<PackageScope>>(scope)));
  }
  return std::nullopt;
}

std::optional<ResolvePhase> PhaseSolve::reduction_pass() {
  std::vector<std::pair<uint32_t, uint32_t>> work = reduction_pairs();
  // Taken from the back: pairs appended for a change are chased before the
  // older ones, the last appended first.
  while (!work.empty()) {
    const auto [x, y] = work.back();
    work.pop_back();
    const auto& request = scopes_[y]->package_request();
    VEK_CHECK(request, "scope has a package request");
    Reduced<PackageScope> result = scopes_[x]->reduce_by(*request);
    if (result.outcome == Narrowing::Unchanged) continue;
    if (result.outcome == Narrowing::Emptied) {
      return fail(make_rc<const FailureReason>(FailureReason::CompleteReduction{std::move(result.reductions)}));
    }
    scopes_[x] = std::move(result.value);
    clear_done(x);
    for (uint32_t j : dependents_of(x)) work.emplace_back(j, x);
  }
  return std::nullopt;
}

// The pairs (x, y), x depending on y, of the reduction pass, ascending:
//   x among the scopes that existed when the sweep began, y touched or new;
//   x new or promoted in this sweep, y any scope.
std::vector<std::pair<uint32_t, uint32_t>> PhaseSolve::reduction_pairs() const {
  const uint32_t start = static_cast<uint32_t>(sweep_start_);
  const uint32_t n = static_cast<uint32_t>(scopes_.size());
  std::vector<uint32_t> changed(touched_);
  for (uint32_t y = start; y < n; ++y) {
    if (!touched_flag_[y]) changed.push_back(y);
  }

  std::vector<std::pair<uint32_t, uint32_t>> pairs;
  auto add_dependencies = [&](uint32_t x, auto&& wanted) {
    for (const SharedStr& family : scopes_[x]->slice()->fam_requires()) {
      if (const auto y = scope_of(family.view()); y && *y != x && wanted(*y)) pairs.emplace_back(x, *y);
    }
  };
  for (uint32_t x = 0; x < start; ++x) {
    const PackageScope& scope = *scopes_[x];
    if (!scope.slice() || scope.is_conflict()) continue;  // depends on nothing
    // Whichever side is shorter: the changed scopes, or x's families.
    if (changed.size() <= scope.slice()->fam_requires().size()) {
      for (uint32_t y : changed) {
        if (y != x && scope.fam_requires_contains(scopes_[y]->name().view())) pairs.emplace_back(x, y);
      }
    } else {
      add_dependencies(x, [&](uint32_t y) { return y >= start || touched_flag_[y]; });
    }
  }
  auto any = [](uint32_t) { return true; };
  for (uint32_t x = start; x < n; ++x) {
    if (scopes_[x]->slice()) add_dependencies(x, any);
  }
  for (uint32_t x : promoted_) {
    if (x < start && scopes_[x]->slice()) add_dependencies(x, any);
  }
  std::sort(pairs.begin(), pairs.end());
  pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
  return pairs;
}

std::vector<uint32_t> PhaseSolve::dependents_of(uint32_t x) {
  const std::string_view family = scopes_[x]->name().view();
  std::vector<uint32_t> found;
  // A few scans of every scope cost less than indexing them all; a solve that
  // keeps reducing builds the index.
  constexpr size_t kScansBeforeIndex = 4;
  if (!dependants_ && dependant_scans_ < kScansBeforeIndex) {
    ++dependant_scans_;
    for (uint32_t j = 0; j < scopes_.size(); ++j) {
      if (j != x && scopes_[j]->fam_requires_contains(family)) found.push_back(j);
    }
    return found;
  }
  if (!dependants_) {
    dependants_.emplace();
    for (uint32_t j = 0; j < scopes_.size(); ++j) index_dependencies(j);
  }
  const auto it = dependants_->find(family);
  if (it == dependants_->end()) return found;
  for (uint32_t j : it->second) {
    if (j != x && scopes_[j]->fam_requires_contains(family)) found.push_back(j);
  }
  std::sort(found.begin(), found.end());
  found.erase(std::unique(found.begin(), found.end()), found.end());
  return found;
}

void PhaseSolve::index_dependencies(uint32_t i) {
  if (!dependants_ || !scopes_[i]->slice() || scopes_[i]->is_conflict()) return;
  for (const SharedStr& family : scopes_[i]->slice()->fam_requires()) (*dependants_)[family].push_back(i);
}

std::optional<uint32_t> PhaseSolve::scope_of(std::string_view family) const {
  const auto it = index_of_.find(family);
  if (it == index_of_.end()) return std::nullopt;
  return it->second;
}

void PhaseSolve::append(Rc<PackageScope> scope) {
  const uint32_t i = static_cast<uint32_t>(scopes_.size());
  index_of_.emplace(scope->name(), i);
  scopes_.push_back(std::move(scope));
  touched_flag_.push_back(false);
  done_.push_back(false);
  not_done_.push_back(i);
  promoted_flag_.push_back(false);
  index_dependencies(i);
}

void PhaseSolve::clear_done(uint32_t i) {
  if (!done_[i]) return;
  done_[i] = false;
  not_done_.push_back(i);
}

ResolvePhase PhaseSolve::finish() {
  SolverStatus status = SolverStatus::Solved;
  for (const Rc<PackageScope>& scope : scopes_) {
    if (scope->is_conflict() || scope->is_ephemeral()) continue;
    VEK_CHECK(scope->slice(), "a package scope holds a variant slice");
    if (!scope->get_solved_variant()) {
      status = SolverStatus::Exhausted;
      break;
    }
  }
  return ResolvePhase(std::move(context_), std::move(scopes_), {}, status, nullptr);
}

ResolvePhase PhaseSolve::fail(Rc<const FailureReason> reason) {
  return ResolvePhase(std::move(context_), std::move(scopes_), {}, SolverStatus::Failed, std::move(reason));
}

ResolvePhase ResolvePhase::solve() const {
  if (status_ != SolverStatus::Pending) return *this;
  return PhaseSolve(*this).run();
}

// ---- split and finalise -----------------------------------------------------

std::pair<ResolvePhase, ResolvePhase> ResolvePhase::split() const {
  for (uint32_t k = 0; k < scopes_.size(); ++k) {
    auto halves = scopes_[k]->split();
    if (!halves) continue;
    std::vector<Rc<PackageScope>> first = scopes_;
    std::vector<Rc<PackageScope>> second = scopes_;
    first[k] = std::move(halves->first);
    second[k] = std::move(halves->second);
    return {ResolvePhase(context_, std::move(first), {k}, SolverStatus::Pending, nullptr),
            ResolvePhase(context_, std::move(second), {k}, SolverStatus::Pending, nullptr)};
  }
  VEK_UNREACHABLE("an exhausted phase always has a splittable scope");
}

ResolvePhase ResolvePhase::finalise() const {
  DepGraph graph;
  std::unordered_map<SharedStr, uint32_t, SharedStrHash, SharedStrEq> index_of;
  std::vector<Rc<PackageScope>> kept;
  for (uint32_t i = 0; i < scopes_.size(); ++i) {
    const PackageScope& scope = *scopes_[i];
    if (scope.is_conflict()) continue;
    kept.push_back(scopes_[i]);
    graph.add_node(scope.name());
    index_of.emplace(scope.name(), i);
    if (Rc<PackageVariant> variant = scope.get_solved_variant()) {
      for (const Requirement& requirement : variant->requirements().requirements()) {
        if (!requirement.conflict()) graph.add_edge(scope.name(), requirement.name());
      }
    }
  }

  const std::vector<SharedStr> cycle = graph.find_cycle();
  if (!cycle.empty()) {
    FailureReason::CyclicDependency reason;
    for (const SharedStr& family : cycle) {
      const auto it = index_of.find(family);
      VEK_CHECK(it != index_of.end(), "no entry found for key");
      Rc<PackageVariant> variant = scopes_[it->second]->get_solved_variant();
      VEK_CHECK(variant, "cycle node is a solved scope");
      reason.nodes.emplace_back(family.str(), variant->version());
    }
    return ResolvePhase(context_, std::move(kept), {}, SolverStatus::Cyclic,
                        make_rc<const FailureReason>(std::move(reason)));
  }

  std::vector<SharedStr> requested;
  for (const Requirement& request : context_->request_list().requirements()) requested.push_back(request.name());
  std::vector<Rc<PackageScope>> ordered;
  ordered.reserve(kept.size());
  std::vector<bool> taken(scopes_.size(), false);
  for (const SharedStr& family : graph.dependency_order(requested)) {
    const auto it = index_of.find(family);
    if (it == index_of.end() || taken[it->second]) continue;
    taken[it->second] = true;
    ordered.push_back(scopes_[it->second]);
  }
  return ResolvePhase(context_, std::move(ordered), {}, status_, nullptr);
}

}  // namespace vek
