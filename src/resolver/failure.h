// File: failure.h
//
// Why a resolve could not go on, and how that reads (the texts are written
// in report.cc).
//
//   `SolverStatus`        the status of a phase, or of the whole search.
//   `DependencyConflict`  two requirements that cannot both hold:
//                         "c-1 <--!--> c-2".
//   `FailureReason`       one of three kinds, each with its text:
//     CompleteReduction   every variant of a scope was reduced away:
//                         "the following package conflicts caused a complete reduction:\n"
//                         then one `Reduction` text per line;
//     PackageConflicts    "the following package conflicts occurred:\n"
//                         then one conflict per line ("zlib <--!--> zlib" for
//                         a family that does not exist);
//     CyclicDependency    "a cyclic dependency was detected:\n"
//                         then "a-1.0 --> b-2.0" (the first is not repeated).
//   `FailureData`         the same failure as data, for callers that act on it
//                         rather than read it (also written in report.cc).
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "resolver/requirement.h"
#include "resolver/slice.h"
#include "version/version.h"

namespace vek {

enum class SolverStatus : uint8_t { Pending, Solved, Exhausted, Failed, Cyclic, Unsolved };

// "Pending", "Solved", ...
std::string_view status_text(SolverStatus status);

struct DependencyConflict {
  Requirement first;   // the requirement that was there first
  Requirement second;  // the one that cannot be reconciled with it

  std::string to_string() const;
};

// What a failure is about, as plain values:
//   kind          "conflict", "family_not_found", "version_not_found",
//                 "reduction" or "cycle";
//   families      the family at stake first ("conflict", "reduction": the
//                 family the requirements clash on, then the family whose
//                 variants were all ruled out), or the families along the cycle;
//   requirements  as texts: the clashing pairs one after the other (a
//                 reduction: each removed variant's requirement, then the one
//                 it conflicts with); the missing family or requested
//                 versions; each package of a cycle as "name==version".
// A conflict built for a required family or version that does not exist
// pairs the bare family name with the requirement that was not found, a
// pair that can never clash: that is how its kind is told.
struct FailureData {
  std::string_view kind;
  std::vector<std::string> families;
  std::vector<std::string> requirements;
};

class ScopeError;
// The data of a request that could not have a scope.
FailureData failure_data(const ScopeError& error);

class FailureReason {
 public:
  struct CompleteReduction {
    std::vector<Reduction> reductions;
  };
  struct PackageConflicts {
    std::vector<DependencyConflict> conflicts;
  };
  struct CyclicDependency {
    std::vector<std::pair<std::string, VekVersion>> nodes;  // (family, chosen version), along the cycle
  };
  using Kind = std::variant<CompleteReduction, PackageConflicts, CyclicDependency>;

  explicit FailureReason(Kind kind) : kind_(std::move(kind)) {}
  // The usual PackageConflicts: one conflict.
  static FailureReason conflict(Requirement first, Requirement second);

  const Kind& kind() const noexcept { return kind_; }
  std::string description() const;
  FailureData data() const;

 private:
  Kind kind_;
};

}  // namespace vek
