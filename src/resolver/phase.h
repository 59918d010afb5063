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
// Phases are values: copying one copies its array of scope handles, and the
// scopes themselves are shared until a move replaces one.
#pragma once

#include <cstdint>
#include <utility>
#include <variant>
#include <vector>

#include "base/rc.h"
#include "resolver/context.h"
#include "resolver/failure.h"
#include "resolver/scope.h"

namespace vek {

class ResolvePhase {
 public:
  static std::variant<ResolvePhase, ScopeError> create(const Rc<SolverContext>& context);
  // A "Failed" phase without scopes, for requests that cannot be merged.
  static ResolvePhase failed(Rc<SolverContext> context, Rc<const FailureReason> reason);

  [[nodiscard]] ResolvePhase solve() const;
  [[nodiscard]] std::pair<ResolvePhase, ResolvePhase> split() const;
  [[nodiscard]] ResolvePhase finalise() const;

  SolverStatus status() const noexcept { return status_; }
  // Present exactly in "Failed" and "Cyclic" phases.
  const Rc<const FailureReason>& failure_reason() const noexcept { return failure_reason_; }
  const std::vector<Rc<PackageScope>>& scopes() const noexcept { return scopes_; }
  // Ascending scope indices.
  const std::vector<uint32_t>& touched_scopes() const noexcept { return touched_; }
  const Rc<SolverContext>& context() const noexcept { return context_; }

 private:
  ResolvePhase(Rc<SolverContext> context, std::vector<Rc<PackageScope>> scopes, std::vector<uint32_t> touched,
               SolverStatus status, Rc<const FailureReason> failure_reason)
      : failure_reason_(std::move(failure_reason)),
        scopes_(std::move(scopes)),
        context_(std::move(context)),
        touched_(std::move(touched)),
        status_(status) {}
  friend class PhaseSolve;

  Rc<const FailureReason> failure_reason_;
  std::vector<Rc<PackageScope>> scopes_;
  Rc<SolverContext> context_;
  std::vector<uint32_t> touched_;
  SolverStatus status_;
};

}  // namespace vek
