// Timed loops over the hot operations of versions, ranges and requirements,
// run in C++ so that the call overhead of Python does not hide them. Each
// returns (nanoseconds per operation, allocations per operation); the second is
// None where this build does not count allocations.
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nanobind/stl/optional.h>
#include <nanobind/stl/pair.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/string_view.h>
#include <nanobind/stl/vector.h>

#include "resolver/requirement.h"
#include "testing/alloc_counter.h"
#include "testing/range_hooks.h"

namespace nb = nanobind;

namespace vek::testing {
namespace {

using Figures = std::pair<double, std::optional<double>>;

// Keeps the compiler from dropping a result it can see is unused.
template <class T>
void keep(const T& value) {
  asm volatile("" : : "r"(&value) : "memory");
}

// Runs `op(i)` for i in [0, n) and measures the whole loop.
template <class Op>
Figures measure(size_t n, Op&& op) {
  const uint64_t allocations_before = allocation_count();
  const auto start = std::chrono::steady_clock::now();
  for (size_t i = 0; i < n; ++i) op(i);
  const auto stop = std::chrono::steady_clock::now();
  const uint64_t allocations = allocation_count() - allocations_before;
  const double ns = std::chrono::duration<double, std::nano>(stop - start).count();
  std::optional<double> per_op;
  if (allocation_counting()) per_op = static_cast<double>(allocations) / static_cast<double>(n);
  return {ns / static_cast<double>(n), per_op};
}

VekVersion version_of(std::string_view text) {
  auto v = VekVersion::parse_from_string(text);
  if (!v) throw nb::value_error("invalid version");
  return *std::move(v);
}

}  // namespace

void register_range_bench(nb::module_& m) {
  m.def("bench_version_compare", [](std::string_view a, std::string_view b, size_t n) {
    const VekVersion x = version_of(a), y = version_of(b);
    return measure(n, [&](size_t) { keep(x < y); });
  });
  m.def("bench_range_contains", [](std::string_view range, std::string_view version, size_t n) {
    const VersionRange r = VersionRange::parse(range);
    const VekVersion v = version_of(version);
    return measure(n, [&](size_t) { keep(r.contains(v)); });
  });
  m.def("bench_range_intersection", [](std::string_view a, std::string_view b, size_t n) {
    const VersionRange x = VersionRange::parse(a), y = VersionRange::parse(b);
    return measure(n, [&](size_t) { keep(x.intersection(y)); });
  });
  m.def("bench_range_union", [](std::string_view a, std::string_view b, size_t n) {
    const VersionRange x = VersionRange::parse(a), y = VersionRange::parse(b);
    return measure(n, [&](size_t) { keep(x.union_(y)); });
  });
  m.def("bench_requirement_merge", [](std::string_view a, std::string_view b, size_t n) {
    const Requirement x = Requirement::parse(a), y = Requirement::parse(b);
    return measure(n, [&](size_t) { keep(Requirement::merged(x, y)); });
  });
  // Cold: each text ("<stem><i>-1.2+<2") is new to this thread's cache as long
  // as the stem is (the texts are made before the clock starts), so every
  // operation parses and fills one entry.
  m.def("bench_requirement_parse_cold", [](std::string_view stem, size_t n) {
    std::vector<std::string> texts;
    texts.reserve(n);
    for (size_t i = 0; i < n; ++i) texts.push_back(std::string(stem) + std::to_string(i) + "-1.2+<2");
    return measure(n, [&](size_t i) { keep(Requirement::parse(texts[i])); });
  });
  m.def("bench_requirement_parse_warm", [](std::string_view text, size_t n) {
    keep(Requirement::parse(text));
    return measure(n, [&](size_t) { keep(Requirement::parse(text)); });
  });
  m.def("allocation_counting", &allocation_counting);
  m.def("allocation_count", &allocation_count);
}

}  // namespace vek::testing
