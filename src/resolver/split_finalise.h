// File: split_finalise.h
//
// The two ends of a phase solve (phase_solve.h), which turn its outcome into
// the search's next step:
//
//   split(state)     an "Exhausted" phase: marks the state and gives the
//                    first splittable scope (the first of the unsettled
//                    slots that `PackageScope::split_point` divides) its
//                    first half; returns the slot and the split point, from
//                    which the search takes the second half of the slot's
//                    scope, after undoing to the mark, if the first half's
//                    branch fails.
//   finalise(state)  a "Solved" phase: the dependency graph of the chosen
//                    variants (graph.h); the scopes but for conflict scopes,
//                    in dependency order, or the cycle among them.
//
// Example (requests app; app requires lib, lib requires base):
//   finalise(state).ordered -> the scopes of base, lib, app
#pragma once

#include <cstdint>
#include <vector>

#include "base/rc.h"
#include "resolver/failure.h"
#include "resolver/scope.h"
#include "resolver/search_state.h"

namespace vek {

struct Split {
  uint32_t slot;
  SplitPoint point;
};
Split split(SearchState& state);

struct Finalised {
  // In dependency order when there is no cycle; empty otherwise.
  std::vector<PackageScope> ordered;
  // The `CyclicDependency` of the cycle, if any.
  std::optional<FailureReason> cycle;
};
// Takes the scopes out of `state`, which is done with.
Finalised finalise(SearchState& state);

}  // namespace vek
