/*
 * Builds the words of bits by which a family's variant list checks its variants' requirements on
 * another family. `admitted_by` turns a range into the set of ranked positions it admits.
 * `catch_up` groups each new variant's requirement on the family with its equals in `distinct` and
 * records the group in `of_variant`. `measure` then computes a mask for each group and folds them
 * into `admitted_by_all` and `forbidden_by_any`, so it is run after `catch_up`.
 */
#include "resolver/dependency_index.h"

#include <algorithm>

namespace vek {

namespace {

// Where a bounded interval end falls among `keys` (ascending dotted keys):
// the position of the first key past it, a key equal to the end's version
// counting as past an inclusive upper or exclusive lower end. Nothing when
// the version has no key.
std::optional<size_t> position_of_end(const Bound& end, std::span<const uint64_t> keys, bool upper) {
  const uint64_t key = end.version.dotted_key();
  // A key of 0 means the version has no dotted key, so no position can be given.
  if (key == 0) return std::nullopt;
  // An inclusive upper end or an exclusive lower end gives true and uses upper_bound; the other
  // two cases use lower_bound.
  const bool equal_is_past = (end.kind == BoundKind::Inclusive) == upper;
  const auto at = equal_is_past ? std::upper_bound(keys.begin(), keys.end(), key)
                                : std::lower_bound(keys.begin(), keys.end(), key);
  return static_cast<size_t>(at - keys.begin());
}

}  // namespace

std::optional<uint64_t> admitted_by(const VersionRange& range, std::span<const uint64_t> keys) {
  uint64_t mask = 0;
  // Each interval sets the bits of positions from..to-1. For keys [k1,k2,k3] and an interval of k2
  // inclusive to k3 exclusive, from is 1 and to is 2, giving 0b010. A span of exactly 64 takes a
  // full word, because a shift by 64 is undefined.
  for (const Interval& interval : range.intervals()) {
    size_t from = 0, to = keys.size();
    if (interval.lower.kind != BoundKind::Unbounded) {
      const std::optional<size_t> at = position_of_end(interval.lower, keys, false);
      if (!at) return std::nullopt;
      from = *at;
    }
    if (interval.upper.kind != BoundKind::Unbounded) {
      const std::optional<size_t> at = position_of_end(interval.upper, keys, true);
      if (!at) return std::nullopt;
      to = *at;
    }
    // Positions from..to-1, of at most 64.
    if (from < to) mask |= (to - from == 64 ? ~uint64_t{0} : ((uint64_t{1} << (to - from)) - 1)) << from;
  }
  return mask;
}

bool DependencyIndex::catch_up(uint32_t number, const SharedStr& family,
                               std::span<const PackageVariant* const> variants) {
  const size_t caught_up = of_variant.size();
  // New ordinals start at 0, so variants skipped below keep "no requirement".
  of_variant.resize(variants.size());  // 0: no requirement on the family
  for (size_t ordinal = caught_up; ordinal < variants.size(); ++ordinal) {
    const PackageVariant& variant = *variants[ordinal];
    if (!variant.family_bits().test(number)) continue;
    const Requirement* dependency = variant.requirements().find(family);
    if (!dependency) continue;
    // Requirements are grouped when both their kind and their range are equal.
    const auto same = std::find_if(distinct.begin(), distinct.end(), [&](const Requirement* seen) {
      return seen->conflict() == dependency->conflict() && seen->range() == dependency->range();
    });
    const auto position = static_cast<size_t>(same - distinct.begin());
    if (position == distinct.size()) {
      // Assigning an empty index also clears `too_varied`, so the flag is set after the reset.
      if (distinct.size() == kMaxDistinct) {
        *this = DependencyIndex{};
        too_varied = true;
        return false;
      }
      const uint64_t bit = uint64_t{1} << position;
      if (dependency->conflict()) conflicts |= bit;
      if (!dependency->range()) rangeless |= bit;
      distinct.push_back(dependency);
    }
    // The position is below 64, so 1 + position fits in a byte.
    of_variant[ordinal] = static_cast<uint8_t>(1 + position);
  }
  return true;
}

void DependencyIndex::measure(const Rc<const RankedKeys>& keys) {
  // Masks hold only for the key object they were measured against, so a different object starts
  // them afresh.
  if (admitted_of.get() != keys.get()) {
    admitted_of = keys;
    admitted.clear();
    admitted_keyed = true;
    admitted_by_all = ~uint64_t{0};
    forbidden_by_any = 0;
  }
  admitted.reserve(distinct.capacity());
  // The loop resumes after the masks already measured and stops after the first range with a
  // key-less bound, which is stored as 0.
  for (size_t k = admitted.size(); admitted_keyed && k < distinct.size(); ++k) {
    const std::optional<VersionRange>& range = distinct[k]->range();
    // A requirement without a range gets mask 0 and adds nothing to `admitted_by_all` or
    // `forbidden_by_any`.
    const std::optional<uint64_t> mask = range ? admitted_by(*range, admitted_of->keys) : uint64_t{0};
    admitted_keyed = mask.has_value();
    admitted.push_back(mask.value_or(0));
    if (!range) continue;
    if (distinct[k]->conflict()) {
      forbidden_by_any |= admitted.back();
    } else {
      admitted_by_all &= admitted.back();
    }
  }
}

}  // namespace vek
