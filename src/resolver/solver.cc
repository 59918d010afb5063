#include "resolver/solver.h"

#include <algorithm>

#include "base/fault.h"
#include "resolver/report.h"

namespace vek {

Solver::Solver(Rc<SolverContext> context, ResolvePhase first) : context_(std::move(context)) {
  phase_stack_.push_back(std::move(first));
}

std::variant<Solver, ScopeError> Solver::new_with_options(std::vector<Requirement> requests, Rc<PackageRepo> repo,
                                                          Rc<PackageVariantCache> cache, bool intersection_priority) {
  auto context = make_rc<SolverContext>(RequirementList::build(std::move(requests)), std::move(repo),
                                        std::move(cache), intersection_priority);
  // Requests that cannot both hold: the search is over before it starts, and
  // no family is loaded.
  if (const auto& conflict = context->request_list().conflict()) {
    ResolvePhase failed = ResolvePhase::failed(context, FailureReason::conflict(conflict->first, conflict->second));
    return Solver(std::move(context), std::move(failed));
  }
  auto first = ResolvePhase::create(context);
  if (auto* error = std::get_if<ScopeError>(&first)) return std::move(*error);
  return Solver(std::move(context), std::move(std::get<ResolvePhase>(first)));
}

ResolvePhase Solver::pop() {
  VEK_CHECK(!phase_stack_.empty(), "the phase stack is never empty");
  ResolvePhase phase = std::move(phase_stack_.back());
  phase_stack_.pop_back();
  return phase;
}

void Solver::solve() {
  if (requests_conflict()) return;
  while (status() == SolverStatus::Unsolved) {
    ResolvePhase phase = pop();
    if (phase.status() == SolverStatus::Failed) {
      // Set aside: the alternative waiting below is next.
      ++num_failed_phases_;
      phase = pop();
    }
    if (phase.status() == SolverStatus::Exhausted) {
      auto [first, second] = std::move(phase).split();
      phase_stack_.push_back(std::move(second));
      phase = std::move(first);
    }
    if (step_hook_) step_hook_();
    ResolvePhase solved = std::move(phase).solve(&buffers_);
    ++num_iterations_;
    switch (solved.status()) {
      case SolverStatus::Solved:
        phase_stack_.push_back(std::move(solved).finalise());
        break;
      case SolverStatus::Exhausted:
      case SolverStatus::Failed:
        phase_stack_.push_back(std::move(solved));
        break;
      default:
        VEK_UNREACHABLE("internal error: entered unreachable code: solve() produced unexpected phase status " +
                        std::string(status_text(solved.status())));
    }
    max_stack_depth_ = std::max(max_stack_depth_, phase_stack_.size());
  }
  if (top().status() == SolverStatus::Solved) {
    const ScopeList& scopes = top().scopes();
    resolved_.reserve(scopes.size());
    for (size_t i = 0; i < scopes.size(); ++i) resolved_.push_back(scopes[i].get());
  }
}

SolverStatus Solver::status() const {
  if (requests_conflict()) return SolverStatus::Failed;
  const SolverStatus top_status = top().status();
  if (top_status == SolverStatus::Cyclic) return SolverStatus::Failed;
  if (phase_stack_.size() > 1) return top_status == SolverStatus::Solved ? SolverStatus::Solved : SolverStatus::Unsolved;
  if (top_status == SolverStatus::Pending || top_status == SolverStatus::Exhausted) return SolverStatus::Unsolved;
  return top_status;
}

bool Solver::failure_reported() const {
  const ResolvePhase& phase = top();
  return requests_conflict() || phase.status() == SolverStatus::Cyclic ||
         (phase_stack_.size() == 1 && phase.status() == SolverStatus::Failed);
}

std::optional<std::string> Solver::failure_description() const {
  if (!failure_reported()) return std::nullopt;
  const FailureReason* reason = failure_reason();
  if (!reason) return std::string(report::kUnknownFailure);
  return reason->description();
}

const FailureReason* Solver::failure_reason() const {
  return failure_reported() ? top().failure_reason().get() : nullptr;
}

const std::vector<const PackageScope*>* Solver::resolved_packages() const {
  if (requests_conflict() || top().status() != SolverStatus::Solved) return nullptr;
  return &resolved_;
}

}  // namespace vek
