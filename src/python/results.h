// File: results.h
//
// The result classes `SolveResult` and `ResolvedVariant`: plain read-only
// records built by `solve`. Nothing of the solver stays alive but the
// resolved variants whose parse is kept on their records: a result holds
// those and prints their requirement lists when asked, which most callers
// never do; of any other variant it holds a printed copy. Every attribute
// read builds a fresh Python value.
//
// A result keeps its resolved variants in one block (`ResolvedVariants`),
// and each `ResolvedVariant` object is a handle on its result and a position
// in that block: a large answer is a few allocations, and reading it makes
// one small object per package and copies nothing. A `ResolvedVariant` kept
// by the caller keeps its whole result alive.
#pragma once

#include <Python.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/rc.h"
#include "resolver/failure.h"
#include "resolver/variant.h"

namespace pyvek {

// The resolved variants of one solve, in dependency order: their names and
// versions in one text, and what `requires` needs, by position.
class ResolvedVariants {
 public:
  void reserve(size_t count);
  void add(const vek::PackageVariant& variant);

  size_t size() const noexcept { return items_.size(); }
  std::string_view name(size_t i) const noexcept {
    return std::string_view(text_).substr(items_[i].text_at, items_[i].name_size);
  }
  std::string_view version(size_t i) const noexcept {
    return std::string_view(text_).substr(items_[i].text_at + items_[i].name_size, items_[i].version_size);
  }
  std::optional<uint32_t> variant_index(size_t i) const noexcept { return items_[i].variant_index; }
  // The merged requirement list of variant `i`, printed.
  std::vector<std::string> requires_texts(size_t i) const;
  std::string uri(size_t i) const;

 private:
  struct Item {
    size_t text_at;  // the name, then the version, in `text_`
    uint32_t name_size;
    uint32_t version_size;
    std::optional<uint32_t> variant_index;
    // A variant that is not kept: its printed requirements are
    // `printed_[printed_at, printed_at + printed_size)`.
    uint32_t printed_at;
    uint32_t printed_size;
  };

  std::string text_;
  std::vector<Item> items_;
  // By position: the variant when it is kept (see `PackageVariant::kept`),
  // else null and its requirements are in `printed_`.
  std::vector<vek::Rc<const vek::PackageVariant>> kept_;
  std::vector<std::string> printed_;
};

using Clock = std::chrono::steady_clock;

struct SolveResultData {
  std::string status;
  ResolvedVariants resolved_packages;
  std::vector<std::string> resolved_ephemerals;
  std::optional<std::string> failure_description;
  // A "failed" result's reason as data; its kind is empty otherwise.
  vek::FailureData failure;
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
