// File: solver.h
//
// `Solver` runs a whole resolve: it merges the requests, builds the first
// phase and searches depth first over a stack of phases. The phase on top is
// solved; an exhausted one is split and its second half waits below while the
// first is explored; a solved one is finalised (dependency order, or a cycle);
// a failed one is set aside and the alternative below it taken next.
//
// Example:
//   auto made = Solver::new_with_options({parse("app")}, repo, make_shared_cache(), false);
//   Solver& solver = std::get<Solver>(made);   // or a ScopeError: no such family
//   solver.solve();
//   solver.status();                // Solved, or Failed with failure_description()
//   *solver.resolved_packages();    // the scopes in dependency order
//   solver.take_resolved(read);     // or each of them once, freed as read
//
// Only what an answer needs is kept: the stack (as deep as the search) and a
// count of the phases set aside. Failed phases themselves are dropped, since
// no answer reads them and a hard search may fail millions.
//
// Exceptions from the loader or the step hook leave `solve` and construction
// as they are; the solver is then only fit to be dropped.
//
// Who owns what, and for how long:
//   - Package records (`PackageVersion`, package_data.h) belong to the caller:
//     the Python `PackageData` objects, or a loader's result. A supplied table
//     is lent the records of the caller's list, which holds them for the whole
//     call, and takes counts of its own only once Python code may run
//     (`PackageTable::keep_records`).
//   - A record that something besides the solve holds keeps its parse
//     (`ParsedPackage`, record_parse.h) for as long as the record lives, and
//     the first record of a family keeps the core of its variant list
//     (variant_list.h), with the variants built so far and their dependency
//     indexes; the solve's list reads such a core without a count. Solves
//     write these, so they run one at a time over shared records (the Python
//     module holds the interpreter lock throughout).
//   - Everything else lives for one solve. The `SolverContext` owns the
//     repository, the variant cache (and through it every family's list) and
//     the recycler from which those lists, phases' scopes and the chunks
//     of their scope lists, slices and the entries made for them come; each
//     scope and slice holds the context, a phase holds it past its scope
//     list, and the lists go with the cache before the recycler goes, so
//     the memory outlives them. A list of a supplied family holds pointers to
//     the table's records, which the table keeps alive for the solve.
//     The parts of a scope or a slice made only when first asked for (a
//     scope's request, a slice's covered range and common families) come
//     from the same recycler and go with their owner, and so do a list's
//     solve numbers. Phases share scopes, scopes slices, slices entries,
//     entries variants, all by plain (non-atomic) counts. Lists are the
//     cache's alone, and live as long as it (a list replaced by a reload
//     too): slices and the search's hints point at them without a count, and
//     scopes and lists borrow their family's name from the list's core. A
//     list that holds nothing but its memory goes with the recycler without
//     being destroyed (see variant_cache.h). A variant lives as long as its
//     family's list (the list's core holds its entries): the requirements a
//     sweep extracts are mostly lent by the variants of the phase's scopes,
//     which outlive the sweep (`RequirementRefs`).
//   - Per thread, for the thread's life: the cache of parsed requirement
//     texts (`Requirement::parse`) and the names it holds.
//   - The answer is read through `take_resolved`, which drops each resolved
//     scope (and with it, mostly, its slice and entries) as soon as it is
//     read: most of a solve's objects go in that pass, the rest (the hints,
//     the variant cache and its lists, the context with its recycler) when
//     the solver goes.
//   - A result keeps only copies, but for the resolved variants whose parse
//     is kept on their records (`PackageVariant::kept`), which it holds.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/rc.h"
#include "resolver/context.h"
#include "resolver/failure.h"
#include "resolver/phase.h"
#include "resolver/requirement.h"
#include "resolver/scope.h"

namespace vek {

class Solver {
 public:
  // The ScopeError of the first request that cannot have a scope; requests
  // that cannot be merged give a solver that has failed already.
  static std::variant<Solver, ScopeError> new_with_options(std::vector<Requirement> requests,
                                                           Rc<PackageRepo> repo, Rc<PackageVariantCache> cache,
                                                           bool intersection_priority);

  // Called once before every phase solve step; may throw (for example to stop
  // on a pending signal), which ends `solve` with that exception.
  void set_step_hook(std::function<void()> hook) { step_hook_ = std::move(hook); }

  // Runs the search to its end.
  void solve();

  // Solved or Failed once the search is over; Unsolved while it is not.
  SolverStatus status() const;
  // The text of the failure that ended the search, when it failed.
  std::optional<std::string> failure_description() const;
  // The record behind that text; null when the search did not fail or the
  // failed phase kept no reason.
  const FailureReason* failure_reason() const;
  // The top phase's scopes (dependency order) when solved; null otherwise.
  // Package scopes give the resolved variants, ephemeral scopes the resolved
  // ephemerals.
  // The top phase holds the scopes, which last as long as the solver (or
  // until `take_resolved`).
  const std::vector<const PackageScope*>* resolved_packages() const;
  const std::vector<const PackageScope*>* resolved_ephemerals() const { return resolved_packages(); }
  // Hands `take` each scope of `resolved_packages`, in order, and drops the
  // top phase's handle on it right after, while what `take` read of it is
  // still in cache: the answer of a large solve is read, and most of the
  // solve's objects freed, in one pass. Nothing when not solved; afterwards
  // the resolved scopes are none.
  template <class Take>
  void take_resolved(Take&& take);

  // Phase solve steps performed.
  uint64_t num_iterations() const noexcept { return num_iterations_; }
  // Failed phases set aside during the search.
  uint64_t num_failed_phases() const noexcept { return num_failed_phases_; }
  // The deepest the phase stack has been.
  size_t max_stack_depth() const noexcept { return max_stack_depth_; }

 private:
  Solver(Rc<SolverContext> context, ResolvePhase first);
  bool requests_conflict() const { return context_->request_list().conflict() != nullptr; }
  // Whether the search failed in a way that is described to the caller.
  bool failure_reported() const;
  const ResolvePhase& top() const { return phase_stack_.back(); }
  ResolvePhase pop();

  Rc<SolverContext> context_;
  std::vector<ResolvePhase> phase_stack_;  // never empty; the last is the top
  PhaseBuffers buffers_;  // lent to each phase solve
  uint64_t num_iterations_ = 0;
  uint64_t num_failed_phases_ = 0;
  size_t max_stack_depth_ = 1;
  std::function<void()> step_hook_;
  // The top phase's scopes as an array, once the search is solved.
  std::vector<const PackageScope*> resolved_;
};

template <class Take>
void Solver::take_resolved(Take&& take) {
  if (!resolved_packages()) return;
  resolved_.clear();
  ScopeList scopes = std::move(phase_stack_.back()).take_scopes();
  for (size_t i = 0; i < scopes.size(); ++i) {
    take(*scopes[i]);
    scopes.set(i, nullptr);
  }
}

}  // namespace vek
