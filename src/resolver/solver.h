// File: solver.h
//
// `Solver` runs a whole resolve: it merges the requests, builds the first
// phase and searches depth first over a stack of phases. The phase on top is
// solved; an exhausted one is split and its second half waits below while the
// first is explored; a solved one is finalised (dependency order, or a cycle);
// a failed one is set aside and the alternative below it taken next.
//
// Example:
//   auto made = Solver::new_with_options({parse("app")}, repo, false);
//   Solver& solver = std::get<Solver>(made);   // or a ScopeError: no such family
//   solver.solve();
//   solver.status();                // Solved, or Failed with failure_description()
//   *solver.resolved_packages();    // the scopes in dependency order
//   solver.take_resolved(read);     // or each of them once, freed as read
//
// The search keeps one state (search_state.h): the stack of phases is the
// state, undone by a trail to the mark of each split whose second half
// waits, and the second halves themselves. Failed branches leave nothing
// behind but a count, since no answer reads them and a hard search may fail
// millions.
//
// Exceptions from the loader or the step hook leave `solve` and construction
// as they are; the solver is then only fit to be dropped.
//
// Who owns what, and for how long:
//   - Package records belong to the caller (the Python `PackageData` objects,
//     or a loader's result); a record that something besides the solve holds
//     keeps its parse, and a family's first record the core of its variant
//     list with the variants, for later solves (record_parse.h).
//   - Within a solve there is one owner, the solver: its context owns the
//     variant-list cache and the lists (and shares the repository with the
//     caller); its search state owns the scopes, by value, and in its memory
//     the slices, which a mark and its undo release. Everything else refers
//     to them by plain pointer until the solve ends.
//   - Per thread, for the thread's life: the cache of parsed requirement
//     texts (`Requirement::parse`).
//   - A result keeps copies, and holds the resolved variants.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/rc.h"
#include "resolver/context.h"
#include "resolver/failure.h"
#include "resolver/phase_solve.h"
#include "resolver/requirement.h"
#include "resolver/scope.h"
#include "resolver/search_state.h"

namespace vek {

class Solver {
 public:
  // The ScopeError of the first request that cannot have a scope; requests
  // that cannot be merged give a solver that has failed already.
  static std::variant<Solver, ScopeError> new_with_options(std::vector<Requirement> requests, Rc<PackageRepo> repo,
                                                           bool intersection_priority);

  // Called once before every phase solve step; may throw (for example to stop
  // on a pending signal), which ends `solve` with that exception.
  void set_step_hook(std::function<void()> hook) { step_hook_ = std::move(hook); }

  // Runs the search to its end.
  void solve();

  // Solved or Failed once the search is over; Unsolved while it is not.
  SolverStatus status() const noexcept { return status_; }
  // The text of the failure that ended the search, when it failed.
  std::optional<std::string> failure_description() const;
  // The why of the failure that ended the search, when it failed and the
  // reason is known.
  const FailureReason* failure_reason() const noexcept { return failure_reason_ ? &*failure_reason_ : nullptr; }
  // The solved phase's scopes in dependency order when solved; null
  // otherwise. Package scopes give the resolved variants, ephemeral scopes
  // the resolved ephemerals. They last as long as the solver (or until
  // `take_resolved`).
  const std::vector<PackageScope>* resolved_packages() const;
  const std::vector<PackageScope>* resolved_ephemerals() const { return resolved_packages(); }
  // Hands `take` each scope of `resolved_packages`, in order, and drops the
  // solver's handle on it right after, while what `take` read of it is still
  // in cache: the answer of a large solve is read, and most of the solve's
  // objects freed, in one pass. Nothing when not solved; afterwards the
  // resolved scopes are none.
  template <class Take>
  void take_resolved(Take&& take);

  // Phase solve steps performed.
  uint64_t num_iterations() const noexcept { return num_iterations_; }
  // Failed phases set aside during the search.
  uint64_t num_failed_phases() const noexcept { return num_failed_phases_; }
  // The deepest the phase stack has been: the second halves waiting, and the
  // phase being solved.
  size_t max_stack_depth() const noexcept { return max_stack_depth_; }

 private:
  explicit Solver(std::unique_ptr<SolverContext> context) : context_(std::move(context)), state_(*context_) {}
  bool requests_conflict() const { return context_->request_list().conflict() != nullptr; }
  // Ends the search as failed, for `reason` (the requests' own conflict, the
  // last branch's failure or a cycle).
  void fail(FailureReason reason);

  // The second half of a split, which waits for the branch of the first to
  // fail: the split slot's scope after the split point, once the state is
  // back at the split's mark.
  struct Waiting {
    uint32_t slot;
    SplitPoint point;
  };

  // At an address of its own, which the state keeps.
  std::unique_ptr<SolverContext> context_;
  SearchState state_;
  std::vector<Waiting> waiting_;  // the last is the latest split's
  PhaseBuffers buffers_;  // lent to each phase solve
  SolverStatus status_ = SolverStatus::Unsolved;
  std::optional<FailureReason> failure_reason_;
  uint64_t num_iterations_ = 0;
  uint64_t num_failed_phases_ = 0;
  size_t max_stack_depth_ = 1;
  std::function<void()> step_hook_;
  std::vector<PackageScope> resolved_;  // once solved
};

template <class Take>
void Solver::take_resolved(Take&& take) {
  for (PackageScope& scope : resolved_) {
    const PackageScope read = std::move(scope);  // and dropped right after
    take(read);
  }
  resolved_.clear();
}

}  // namespace vek
