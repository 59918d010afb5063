// File: results.h
//
// The result classes `SolveResult` and `ResolvedVariant`: plain read-only
// records built by `solve`, holding their own copies of everything (nothing of
// the solver stays alive). Every attribute read builds a fresh Python value.
#pragma once

#include <Python.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vek {
class PackageVariant;
}

namespace pyvek {

struct ResolvedVariantData {
  std::string name;
  std::string version;
  std::optional<uint32_t> variant_index;
  std::vector<std::string> requires_texts;  // the merged requirement list, printed
  std::string uri;

  static ResolvedVariantData from_variant(const vek::PackageVariant& variant);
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
