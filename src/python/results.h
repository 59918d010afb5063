// File: results.h
//
// The result classes `SolveResult` and `ResolvedVariant`: plain read-only
// records built by `solve`. Nothing of the solver stays alive but the
// resolved variants whose parse is kept on their records: a result holds
// those and prints their requirement lists when asked, which most callers
// never do; of any other variant it holds a printed copy. Every attribute
// read builds a fresh Python value.
#pragma once

#include <Python.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/rc.h"
#include "resolver/variant.h"

namespace pyvek {

struct ResolvedVariantData {
  std::string name;
  std::string version;
  std::optional<uint32_t> variant_index;

  static ResolvedVariantData from_variant(const vek::Rc<vek::PackageVariant>& variant);
  // The merged requirement list, printed.
  std::vector<std::string> requires_texts() const;
  std::string uri() const;

 private:
  // A kept variant (see `PackageVariant::kept`); otherwise `printed_requires`.
  vek::Rc<const vek::PackageVariant> kept_variant;
  std::vector<std::string> printed_requires;
};

using Clock = std::chrono::steady_clock;

struct SolveResultData {
  std::string status;
  std::vector<ResolvedVariantData> resolved_packages;
  std::vector<std::string> resolved_ephemerals;
  std::optional<std::string> failure_description;
  double solve_time_ms = 0;
  uint64_t num_iterations = 0;

  // An "error" result: empty arrays, no iterations, time measured now.
  static SolveResultData error(std::string message, Clock::time_point start);
};

double elapsed_ms(Clock::time_point start);

// Create the classes; new references, or NULL with an exception set.
PyObject* create_resolved_variant_type();
PyObject* create_solve_result_type();

// A new `SolveResult` object taking over `data`.
PyObject* new_solve_result(SolveResultData data);

}  // namespace pyvek
