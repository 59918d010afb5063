// File: dependency_index.h
//
// What a family's variant list (variant_list.h) learns about its variants'
// requirements on one other family, so that a reduction by that family tests
// a few ranges, or a few words of bits, rather than every variant:
//
//   `RankedKeys`       the versions of a ranked list (at most 64, all dotted),
//                      so that a set of them is a word of bits by rank;
//   `admitted_by`      the ranked versions that a range admits, as such a word;
//   `DependencyIndex`  the different requirements on one family, and which
//                      one each variant has;
//   `RankSummary`      the two words of an index that settle most reductions.
//
// Example (variants of app requiring lib-1, lib-1, lib-2; lib ranked 1, 2, 3):
//   index.distinct      [lib-1, lib-2]
//   index.of_variant    [1, 1, 2]
//   index.admitted      [0b001, 0b010]  (by position in `distinct`)
//
// An index lives with its list's core, so solves over the same records reuse
// it; it points into the variants' requirement lists, which the core's
// variants keep alive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/inline_vector.h"
#include "base/rc.h"
#include "base/shared_str.h"
#include "resolver/requirement.h"
#include "resolver/variant.h"
#include "version/range.h"

namespace vek {

// RankedKeys: the dotted keys of a ranked list's versions, ascending.
struct RankedKeys : RcBase {
  static constexpr size_t kMaxRanked = 64;
  std::vector<uint64_t> keys;
};

// The versions among `keys` (ascending dotted keys) that `range` admits, as
// bits by position; nothing when a bound of the range has no key.
std::optional<uint64_t> admitted_by(const VersionRange& range, std::span<const uint64_t> keys);

// DependencyIndex: the different requirements (by range and kind) that the
// variants built so far have on one family, and which one each variant has.
// The variants of a family mostly share a few ranges on another, so a
// reduction tests those few (as bits, see `admitted`) and looks at the
// variants only when one of them fails.
//
// A solve makes hundreds of indexes, most with one or two requirements over a
// few dozen variants: such an index's arrays lie inside it.
struct DependencyIndex {
  static constexpr size_t kMaxDistinct = 64;
  // Pointers into the variants' requirement lists.
  InlineVector<const Requirement*, 2> distinct;
  // By variant ordinal: 1 + position in `distinct`; 0 = no requirement.
  InlineVector<uint8_t, 64> of_variant;
  // More than kMaxDistinct different requirements: the index is not kept.
  bool too_varied = false;
  // The masks by position in `distinct`, for the versions ranked by
  // `admitted_of` (held: the masks depend on the keys alone, so they serve
  // any list with the same key object, in any solve).
  Rc<const RankedKeys> admitted_of;
  InlineVector<uint64_t, 2> admitted;
  bool admitted_keyed = true;  // every bound so far has a dotted key
  // Over those masks: the versions that every requirement with a range
  // admits, and those that some conflict forbids. A reduction by versions of
  // which one lies in the first and one outside the second finds that
  // nothing fails without testing each requirement.
  uint64_t admitted_by_all = ~uint64_t{0};
  uint64_t forbidden_by_any = 0;
  // By position in `distinct`, as bits: the conflicts, and the requirements
  // without a range (which hold with anything), so that a reduction by rank
  // reads the masks alone.
  uint64_t conflicts = 0;
  uint64_t rangeless = 0;

  // Whether the index covers the first `built` variants and is kept.
  bool current(size_t built) const noexcept { return !too_varied && of_variant.size() == built; }
  // Whether, besides, its masks are measured for every requirement.
  bool measured(size_t built) const noexcept {
    return current(built) && admitted_of && admitted_keyed && admitted.size() == distinct.size();
  }

  // Takes in the variants past those it covers (`variants` by ordinal: every
  // variant built so far) for the family `family`, numbered `number` in their
  // list. False when it gives up, too varied.
  bool catch_up(uint32_t number, const SharedStr& family, std::span<const PackageVariant* const> variants);
  // Brings the masks up to date for the versions ranked by `keys` (starting
  // afresh for other keys than before); stops at a bound without a key.
  void measure(const Rc<const RankedKeys>& keys);
};

// RankSummary: what settles most reductions by rank (an index's
// `admitted_by_all` and `forbidden_by_any`), kept for each family number in
// one flat array of the list, so that such a reduction reads that array
// rather than the index behind it, which lies out of cache. Valid for the
// list ranked by `keys`.
struct RankSummary {
  uint64_t admitted_by_all = 0;
  uint64_t forbidden_by_any = 0;
  const RankedKeys* keys = nullptr;  // held by the index (`admitted_of`)
};

}  // namespace vek
