// File: phase_solve.h
//
// Solving a phase: driving the search state (search_state.h) from a phase
// that is "Pending" to a fixed point, by repeating four moves until none of
// them changes anything: extract the requirements that every remaining
// variant of a scope shares, merge them, narrow the scopes of the families
// they name (or open scopes for families not met before), and reduce every
// scope whose variants depend on a changed family. It comes to:
//   "Solved"     every package scope is down to one variant;
//   "Exhausted"  nothing moves, but some scope holds several variants (the
//                driver splits it, split_finalise.h);
//   "Failed"     two demands on one family cannot both hold, a family or a
//                version cannot be found, or every variant of some scope was
//                reduced away; with the reason.
//
// Example (requests a, b; a requires c-1, b requires c-2, disjoint):
//   solve_phase(state, {0, 2}, buffers) -> "Failed":
//     "the following package conflicts occurred:\nc-1 <--!--> c-2"
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "base/rc.h"
#include "resolver/failure.h"
#include "resolver/requirement.h"
#include "resolver/search_state.h"

namespace vek {

// The slots changed since the state was last at a fixed point, [from, to):
// every slot of the first phase, the split slot after a split.
struct Touched {
  uint32_t from = 0;
  uint32_t to = 0;
};

struct PhaseOutcome {
  SolverStatus status;                    // "Solved", "Exhausted" or "Failed"
  std::optional<FailureReason> failure_reason;  // present exactly when "Failed"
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

// Solves the phase that `state` holds, in place; on "Solved" and
// "Exhausted", `state.settled_prefix` ends at the first unsettled slot.
PhaseOutcome solve_phase(SearchState& state, Touched touched, PhaseBuffers& buffers);

}  // namespace vek
