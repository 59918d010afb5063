#include "resolver/failure.h"

#include "base/fault.h"

namespace vek {

std::string_view status_text(SolverStatus status) {
  switch (status) {
    case SolverStatus::Pending: return "Pending";
    case SolverStatus::Solved: return "Solved";
    case SolverStatus::Exhausted: return "Exhausted";
    case SolverStatus::Failed: return "Failed";
    case SolverStatus::Cyclic: return "Cyclic";
    case SolverStatus::Unsolved: return "Unsolved";
  }
  VEK_UNREACHABLE("unknown solver status");
}

Rc<const FailureReason> FailureReason::conflict(Requirement first, Requirement second) {
  return make_rc<const FailureReason>(
      PackageConflicts{{DependencyConflict{std::move(first), std::move(second)}}});
}

}  // namespace vek
