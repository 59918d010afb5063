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

std::string DependencyConflict::to_string() const {
  std::string out = first.to_string();
  out += " <--!--> ";
  second.append_to(out);
  return out;
}

Rc<const FailureReason> FailureReason::conflict(Requirement first, Requirement second) {
  return make_rc<const FailureReason>(
      PackageConflicts{{DependencyConflict{std::move(first), std::move(second)}}});
}

namespace {

// `header`, then the items' texts joined by `separator`.
template <class Items, class Text>
std::string join(std::string header, const Items& items, std::string_view separator, Text text) {
  bool first = true;
  for (const auto& item : items) {
    if (!first) header += separator;
    first = false;
    header += text(item);
  }
  return header;
}

}  // namespace

std::string FailureReason::description() const {
  struct Describe {
    std::string operator()(const CompleteReduction& r) const {
      return join("the following package conflicts caused a complete reduction:\n", r.reductions, "\n",
                  [](const Reduction& x) { return x.to_string(); });
    }
    std::string operator()(const PackageConflicts& c) const {
      return join("the following package conflicts occurred:\n", c.conflicts, "\n",
                  [](const DependencyConflict& x) { return x.to_string(); });
    }
    std::string operator()(const CyclicDependency& c) const {
      return join("a cyclic dependency was detected:\n", c.nodes, " --> ",
                  [](const std::pair<std::string, VekVersion>& node) { return node.first + "-" + node.second.to_string(); });
    }
  };
  return std::visit(Describe{}, kind_);
}

}  // namespace vek
