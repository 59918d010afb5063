#include "resolver/solver.h"

#include <algorithm>

#include "base/fault.h"
#include "resolver/report.h"
#include "resolver/split_finalise.h"

namespace vek {

// The first phase: one scope per merged request, in the merged list's order.
std::variant<Solver, ScopeError> Solver::new_with_options(std::vector<Requirement> requests, Rc<PackageRepo> repo,
                                                          bool intersection_priority) {
  Solver solver(std::make_unique<SolverContext>(RequirementList::build(std::move(requests)), std::move(repo),
                                               intersection_priority));
  const SolverContext* context = solver.context_.get();
  // Requests that cannot both hold: the search is over before it starts, and
  // no family is loaded.
  if (const auto& conflict = context->request_list().conflict()) {
    solver.fail(FailureReason::conflict(conflict->first, conflict->second));
    return solver;
  }
  for (const Requirement& request : context->request_list().requirements()) {
    const uint32_t family_id = solver.state_.family_id(request.name());
    auto scope = PackageScope::create(request, family_id, *context, solver.state_.memory());
    if (auto* error = std::get_if<ScopeError>(&scope)) return std::move(*error);
    solver.state_.append(std::move(std::get<PackageScope>(scope)), family_id);
  }
  return solver;
}

void Solver::fail(FailureReason reason) {
  status_ = SolverStatus::Failed;
  failure_reason_ = std::move(reason);
}

// Depth first: the first half of a split is solved, its second half waits
// with a mark of the state. A failed branch takes the latest waiting half
// from the state undone to its mark; the last branch's failure, or a cycle
// in a solved phase, ends the search.
void Solver::solve() {
  if (status_ != SolverStatus::Unsolved) return;
  Touched touched{0, state_.size()};  // every scope of the first phase
  for (;;) {
    if (step_hook_) step_hook_();
    PhaseOutcome outcome = solve_phase(state_, touched, buffers_);
    ++num_iterations_;
    max_stack_depth_ = std::max(max_stack_depth_, waiting_.size() + 1);
    switch (outcome.status) {
      case SolverStatus::Solved: {
        Finalised finalised = finalise(state_);
        if (finalised.cycle) return fail(*std::move(finalised.cycle));
        status_ = SolverStatus::Solved;
        resolved_ = std::move(finalised.ordered);
        return;
      }
      case SolverStatus::Exhausted: {
        Split halves = split(state_);
        waiting_.push_back({halves.slot, halves.point});
        touched = {halves.slot, halves.slot + 1};
        break;
      }
      case SolverStatus::Failed: {
        if (waiting_.empty()) return fail(*std::move(outcome.failure_reason));
        ++num_failed_phases_;
        const Waiting next = waiting_.back();
        waiting_.pop_back();
        state_.undo_to_mark();
        state_.set(next.slot, state_[next.slot].tail(next.point, state_.memory()));
        state_.settled_prefix = next.slot;
        touched = {next.slot, next.slot + 1};
        break;
      }
      default:
        VEK_UNREACHABLE("internal error: entered unreachable code: solve() produced unexpected phase status " +
                        std::string(status_text(outcome.status)));
    }
  }
}

std::optional<std::string> Solver::failure_description() const {
  if (status_ != SolverStatus::Failed) return std::nullopt;
  if (!failure_reason_) return std::string(report::kUnknownFailure);
  return failure_reason_->description();
}

const std::vector<PackageScope>* Solver::resolved_packages() const {
  return status_ == SolverStatus::Solved ? &resolved_ : nullptr;
}

}  // namespace vek
