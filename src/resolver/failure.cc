/*
 * Names solver statuses and turns a failure reason or scope error into FailureData.
 * FailureReason::data visits its variant with one overload per kind. A conflict pair that
 * names_missing recognises is reported as a missing family or version rather than as a conflict.
 */
#include "resolver/failure.h"

#include "base/fault.h"
#include "resolver/scope.h"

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

FailureReason FailureReason::conflict(Requirement first, Requirement second) {
  return FailureReason(
      PackageConflicts{{DependencyConflict{std::move(first), std::move(second)}}});
}

namespace {

// A linear scan keeps the first-seen order and drops repeats.
void add_family(std::vector<std::string>& families, std::string_view family) {
  for (const std::string& known : families) {
    if (known == family) return;
  }
  families.emplace_back(family);
}

bool plain(const Requirement& r) { return !r.conflict() && !r.weak(); }

// A conflict made for a family or version that does not exist: the bare
// family name first (see `FailureData`).
bool names_missing(const DependencyConflict& c) {
  // The first requirement is a plain any-range requirement of the second's own family, a pair that
  // cannot clash, so it marks a missing family or version.
  return plain(c.first) && plain(c.second) && c.first.range()->is_any() && c.first.name() == c.second.name();
}

}  // namespace

FailureData FailureReason::data() const {
  struct Read {
    FailureData operator()(const CompleteReduction& r) const {
      FailureData data{"reduction", {}, {}};
      // Conflicting families go in first, ahead of the families whose variants were reduced away.
      for (const Reduction& x : r.reductions) add_family(data.families, x.conflicting.name().view());
      for (const Reduction& x : r.reductions) {
        add_family(data.families, x.name.view());
        data.requirements.push_back(x.dependency.to_string());
        data.requirements.push_back(x.conflicting.to_string());
      }
      return data;
    }
    FailureData operator()(const PackageConflicts& c) const {
      if (!c.conflicts.empty() && names_missing(c.conflicts.front())) {
        const Requirement& missing = c.conflicts.front().second;
        // An any range means no version of the family was found at all; a narrower range means no
        // version matched it.
        return {missing.range()->is_any() ? "family_not_found" : "version_not_found",
                {std::string(missing.name().view())},
                {missing.to_string()}};
      }
      FailureData data{"conflict", {}, {}};
      for (const DependencyConflict& x : c.conflicts) {
        add_family(data.families, x.first.name().view());
        data.requirements.push_back(x.first.to_string());
        data.requirements.push_back(x.second.to_string());
      }
      return data;
    }
    FailureData operator()(const CyclicDependency& c) const {
      FailureData data{"cycle", {}, {}};
      // A cycle names each family once, and may name hundreds of thousands.
      for (const auto& [family, version] : c.nodes) {
        // This skips add_family, whose linear scan would make a long cycle cost quadratic time.
        data.families.push_back(family);
        data.requirements.push_back(family + "==" + version.to_string());
      }
      return data;
    }
  };
  return std::visit(Read{}, kind_);
}

FailureData failure_data(const ScopeError& error) {
  // A missing family has no request to print, so its name serves as the requirement text too.
  if (error.kind() == ScopeError::Kind::FamilyNotFound) return {"family_not_found", {error.family()}, {error.family()}};
  return {"version_not_found", {error.family()}, {error.request()->to_string()}};
}

}  // namespace vek
