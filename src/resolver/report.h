// File: report.h
//
// Every sentence that a solve reports to its caller is written in report.cc:
// the descriptions of failures (`FailureReason::description`, with the texts
// of `DependencyConflict`, `Reduction` and `ScopeError`, declared with their
// records) and the texts below, which the Python boundary puts in a result's
// `failure_description`. (Messages of the exceptions that `solve` raises for
// bad arguments belong to the binding's argument conversion.) The search builds records; only this unit words
// them, so that the wording lives in one place and tests compare whole
// strings.
//
// Example:
//   report::duplicate_package("foo", "1.0")        "duplicate package: foo-1.0"
//   report::unexpected_status(SolverStatus::Pending) "unexpected solver status: Pending"
#pragma once

#include <string>
#include <string_view>

#include "resolver/failure.h"

namespace vek::report {

// A fault (unreadable request or version text, or a broken invariant) ended
// the solve.
inline constexpr std::string_view kSolverPanicked = "solver panicked (an invalid request string?)";
// A failed search whose phase carries no reason.
inline constexpr std::string_view kUnknownFailure = "solver failed with unknown reason";

// Two supplied packages with one family and version text.
std::string duplicate_package(std::string_view family, std::string_view version);
// The search ended in a status that is neither solved nor failed.
std::string unexpected_status(SolverStatus status);
// The loading callback raised for `quoted_family` (the family written as a
// quoted literal); `text` is the exception's text.
std::string loader_raised(std::string_view quoted_family, std::string_view text);
// What the callback returned is unusable; the loader raises these, so they
// reach the result through `loader_raised`. `type_name` is Python's name
// for the offending value's type; quoted texts are written as literals.
std::string loader_not_a_sequence(std::string_view type_name);
std::string loader_item_not_package(std::string_view type_name);
std::string loader_duplicate_version(std::string_view quoted_family, std::string_view quoted_version);

}  // namespace vek::report
