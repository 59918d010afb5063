#include "resolver/preference.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <numeric>

#include "base/fault.h"

namespace vek {

namespace {

// Where an end of an interval sits among versions: the unbounded lower end
// below every version, the unbounded upper end above every version.
enum class EndPlace : int8_t { BelowAll = 0, AtVersion = 1, AboveAll = 2 };

// Compares one interval end: place, then the version, then the flag. Lower
// ends have flags inclusive -2 / exclusive -1, upper ends exclusive 1 /
// inclusive 2, and the unbounded ends -2 and 2.
std::strong_ordering compare_ends(const Bound& a, const Bound& b, bool upper) noexcept {
  auto place = [upper](const Bound& e) {
    if (e.kind != BoundKind::Unbounded) return EndPlace::AtVersion;
    return upper ? EndPlace::AboveAll : EndPlace::BelowAll;
  };
  auto flag = [upper](const Bound& e) -> int8_t {
    if (upper) return e.kind == BoundKind::Exclusive ? 1 : 2;
    return e.kind == BoundKind::Exclusive ? -1 : -2;
  };
  const EndPlace pa = place(a), pb = place(b);
  if (pa != pb) return pa <=> pb;
  if (pa == EndPlace::AtVersion) {
    if (const auto c = a.version <=> b.version; c != 0) return c;
  }
  return flag(a) <=> flag(b);
}

// The five rules, as comparisons of keys: the greater is preferred.

std::strong_ordering requests_more_families(const VariantKey& a, const VariantKey& b) noexcept {
  return a.requested_count <=> b.requested_count;
}

std::strong_ordering ranks_higher_on_requests(const VariantKey& a, const VariantKey& b) noexcept {
  const size_t n = std::min(a.requested.size(), b.requested.size());
  for (size_t i = 0; i < n; ++i) {
    if (const auto c = a.requested[i].first <=> b.requested[i].first; c != 0) return c;
    if (const auto c = compare_range_keys(*a.requested[i].second, *b.requested[i].second); c != 0) return c;
  }
  return a.requested.size() <=> b.requested.size();
}

std::strong_ordering fewer_additional_requirements(const VariantKey& a, const VariantKey& b) noexcept {
  return a.additional_count <=> b.additional_count;
}

std::strong_ordering higher_additional_ranges(const VariantKey& a, const VariantKey& b) noexcept {
  const size_t n = std::min(a.additional.size(), b.additional.size());
  for (size_t i = 0; i < n; ++i) {
    if (const auto c = compare_range_keys(*a.additional[i].first, *b.additional[i].first); c != 0) return c;
    if (const auto c = *a.additional[i].second <=> *b.additional[i].second; c != 0) return c;
  }
  return a.additional.size() <=> b.additional.size();
}

std::strong_ordering higher_index(const VariantKey& a, const VariantKey& b) noexcept {
  return a.index <=> b.index;  // absent before present
}

}  // namespace

std::strong_ordering compare_range_keys(const std::optional<VersionRange>& a,
                                        const std::optional<VersionRange>& b) noexcept {
  const std::span<const Interval> ia = a ? a->intervals() : std::span<const Interval>();
  const std::span<const Interval> ib = b ? b->intervals() : std::span<const Interval>();
  const size_t n = std::min(ia.size(), ib.size());
  for (size_t i = 0; i < n; ++i) {
    if (const auto c = compare_ends(ia[i].lower, ib[i].lower, false); c != 0) return c;
    if (const auto c = compare_ends(ia[i].upper, ib[i].upper, true); c != 0) return c;
  }
  return ia.size() <=> ib.size();
}

std::strong_ordering operator<=>(const VariantKey& a, const VariantKey& b) noexcept {
  if (const auto c = requests_more_families(a, b); c != 0) return c;
  if (const auto c = ranks_higher_on_requests(a, b); c != 0) return c;
  if (const auto c = fewer_additional_requirements(a, b); c != 0) return c;
  if (const auto c = higher_additional_ranges(a, b); c != 0) return c;
  return higher_index(a, b);
}

VariantKey variant_sort_key(const PackageVariant& variant, const SolverContext* context,
                            std::pmr::memory_resource* memory) {
  VariantKey key{0, std::pmr::vector<std::pair<int32_t, const std::optional<VersionRange>*>>(memory), 0,
                 std::pmr::vector<std::pair<const std::optional<VersionRange>*, const SharedStr*>>(memory),
                 std::nullopt};
  // The variant's requirements on requested families (of any kind), in
  // request order; the others that are not conflicts, in their own order.
  // Walking the variant's requirements rather than the requests keeps this
  // cheap when there are thousands of requests.
  const std::span<const Requirement> requirements = variant.requirements().requirements();
  key.additional.reserve(requirements.size());
  for (const Requirement& r : requirements) {
    if (const std::optional<uint32_t> position =
            context ? context->package_request_position(r.name()) : std::nullopt) {
      key.requested.emplace_back(-static_cast<int32_t>(*position), &r.range());
    } else if (!r.conflict()) {
      key.additional.emplace_back(&r.range(), &r.name());
    }
  }
  // In request order: the negated positions descending (a family is
  // requested once).
  std::sort(key.requested.begin(), key.requested.end(),
            [](const auto& a, const auto& b) { return a.first > b.first; });
  const bool intersection_priority = context && context->intersection_priority();
  key.requested_count = intersection_priority ? static_cast<int32_t>(key.requested.size()) : 0;
  key.additional_count = -static_cast<int32_t>(key.additional.size());
  key.index = variant.index();
  return key;
}

void preference_order(std::span<const Rc<PackageVariant>> variants, const SolverContext* context,
                      std::span<uint32_t> order) {
  VEK_CHECK(order.size() == variants.size(), "one place in the order per variant");
  // Keys are arrays, costly to compare and to move: each is computed once,
  // and the positions are sorted by (key, position), which is unique. The
  // arrays of a few variants fit on the stack.
  std::array<std::byte, 4096> buffer;
  std::pmr::monotonic_buffer_resource memory(buffer.data(), buffer.size());
  std::pmr::vector<VariantKey> keys(&memory);
  keys.reserve(variants.size());
  for (const Rc<PackageVariant>& variant : variants) keys.push_back(variant_sort_key(*variant, context, &memory));
  std::iota(order.begin(), order.end(), 0);
  // Descending: the greatest key first, and among equal keys the later
  // position first.
  std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    const std::strong_ordering c = keys[a] <=> keys[b];
    return c != 0 ? c > 0 : a > b;
  });
}

}  // namespace vek
