// File: variant.h
//
// The resolver's view of a package family, built lazily from the raw records
// of the repository:
//
//   `PackageVariant`      one variant of one version, with its merged
//                         requirements (base requirements, then the variant's).
//   `PackageEntry`        one version: its variants, put in preference order
//                         (`sort`) the first time someone needs that order.
//   `PackageVariantList`  every version of a family, ascending; each version's
//                         entry is built when a slice first includes it.
//   `PackageVariantCache` one list per family for a whole solve; hands out
//                         variant slices for a family and a range.
//
// Preference among the variants of one version, most preferred first:
//   1. under "intersection_priority", the one requiring more requested families;
//   2. the one whose requirements on requested families rank higher (request by
//      request in request order: requiring an earlier request wins, then the
//      range reaching higher versions);
//   3. fewer additional (non-requested, non-conflict) requirements;
//   4. the higher additional ranges, then names;
//   5. the higher variant index.
//
// Example (requests: python, app; version_priority):
//   variants [app-1], [python-3]  ->  order: [python-3] (index 1), [app-1] (index 0)
//
// A variant whose own requirements cannot all hold (["b-3", "~b<1"]), or that
// forbids its own version ("!a" in a package of a), could never be part of a
// solution; it is left out of its version, and a version left with no variant
// is left out of the list's slices altogether.
//
// Entries are shared between the list and any number of slices: an entry is
// only reordered by a holder that has made it private (`copy`) first.
#pragma once

#include <algorithm>
#include <compare>
#include <memory>
#include <memory_resource>
#include <new>
#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/fault.h"
#include "base/in_use.h"
#include "base/inline_vector.h"
#include "base/position_index.h"
#include "base/rc.h"
#include "base/recycler.h"
#include "base/shared_str.h"
#include "base/trailing.h"
#include "resolver/context.h"
#include "resolver/family_bits.h"
#include "resolver/requirement.h"
#include "version/range.h"
#include "version/version.h"

namespace vek {

class PackageVariant : public RcBase {
 public:
  PackageVariant(SharedStr name, VekVersion version, std::optional<uint32_t> index, RequirementList requirements,
                 FamilyBits family_bits, uint32_t ordinal, bool kept);

  // Position in the package's variants list; absent for a package without variants.
  std::optional<uint32_t> index() const noexcept { return index_; }
  const SharedStr& name() const noexcept { return name_; }
  const VekVersion& version() const noexcept { return version_; }
  // The merged requirements ("requires" is a keyword).
  const RequirementList& requirements() const noexcept { return requires_; }
  // Families of the non-conflict requirements, and of the conflict and weak ones.
  std::span<const SharedStr> fam_requires() const noexcept { return requires_.names(); }
  std::span<const SharedStr> fam_conflicts() const noexcept { return requires_.conflict_names(); }
  // Whether `fam_conflicts` is not empty, known without reading the list.
  bool has_fam_conflicts() const noexcept { return has_fam_conflicts_; }
  // Whether `family` is among `fam_requires`.
  bool requires_family(const SharedStr& family) const;
  // The same for the family that its list numbers `number`: mostly a bit test.
  bool requires_family(uint32_t number, const SharedStr& family) const {
    return family_bits_.test(number) && (!has_fam_conflicts_ || requires_family(family));
  }
  // The numbers (in its family's list) of the families of every requirement.
  const FamilyBits& family_bits() const noexcept { return family_bits_; }
  // Position among the variants that its family's list has built.
  uint32_t ordinal() const noexcept { return ordinal_; }
  // Whether its requirements are the parse kept on its record, which shares
  // no name or range with the thread's parse cache: such a variant may then
  // be held past the solve, and released on another thread (under the
  // interpreter lock, like every kept parse).
  bool kept() const noexcept { return kept_; }

 private:
  // What a reduction's walk over the variants reads comes first, on the
  // object's first cache line.
  uint32_t ordinal_;
  bool has_fam_conflicts_;
  bool kept_;
  FamilyBits family_bits_;
  RequirementList requires_;
  SharedStr name_;
  VekVersion version_;
  std::optional<uint32_t> index_;
};

// VariantKey: the sort key of a variant (ascending; the greatest is preferred).
// Ranges are compared through their interval keys: lower end (below-all <
// version < above-all, then inclusive before exclusive), then upper end (same
// order of ends, exclusive before inclusive); an absent range is the empty key.
// Its arrays come from the memory resource it is made with (see
// `variant_sort_key`).
struct VariantKey {
  int32_t requested_count = 0;
  // (minus the request's position, the variant's range on that family)
  std::pmr::vector<std::pair<int32_t, const std::optional<VersionRange>*>> requested;
  int32_t additional_count = 0;
  // (range, family) of the other non-conflict requirements; the names are
  // the variant's own.
  std::pmr::vector<std::pair<const std::optional<VersionRange>*, const SharedStr*>> additional;
  std::optional<uint32_t> index;

  friend std::strong_ordering operator<=>(const VariantKey& a, const VariantKey& b) noexcept;
};

// Lexicographic comparison of two range keys (absent = empty key).
std::strong_ordering compare_range_keys(const std::optional<VersionRange>& a,
                                        const std::optional<VersionRange>& b) noexcept;

// The key of `variant` under the context's requests and selection mode, its
// arrays from `memory`. The key points into the variant, which must outlive
// it.
VariantKey variant_sort_key(const PackageVariant& variant, const SolverContext& context,
                            std::pmr::memory_resource* memory);

class PackageEntry : public RcBase {
 public:
  // An entry holding `variants` (at least one), which it keeps in its own
  // allocation: from `memory` when given (an entry made for one solve's
  // slices), else from the system allocator (an entry that lists keep).
  // `version` must outlive the entry: it is the family list's own (see
  // `PackageVariantList`), which outlives the entries of the list and of its
  // slices, and entries made for a solve take no count on it.
  static Rc<PackageEntry> make(const VekVersion& version, uint32_t rank,
                               std::span<const Rc<PackageVariant>> variants, bool sorted,
                               Recycler* memory = nullptr);
  ~PackageEntry();
  PackageEntry(const PackageEntry&) = delete;
  PackageEntry& operator=(const PackageEntry&) = delete;
  static void operator delete(PackageEntry* entry, std::destroying_delete_t) noexcept;

  const VekVersion& version() const noexcept { return *version_; }
  // The version's position in its family's list (ascending).
  uint32_t rank() const noexcept { return rank_; }
  std::span<const Rc<PackageVariant>> variants() const noexcept { return {storage(), size_}; }
  size_t size() const noexcept { return size_; }
  bool sorted() const noexcept { return sorted_; }

  // A private copy: a new entry of the same variants. The new entries of
  // these operations live in `memory` (the solve's: see `make`).
  Rc<PackageEntry> copy(Recycler& memory) const { return make(*version_, rank_, variants(), sorted_, &memory); }
  // A new entry of the variants that `keep` keeps, in their order; null when
  // it keeps none.
  template <class Keep>
  Rc<PackageEntry> filtered(Recycler& memory, Keep&& keep) const {
    return create(*version_, rank_, size_, sorted_, &memory, [&](Rc<PackageVariant>* out) {
      return static_cast<size_t>(std::copy_if(storage(), storage() + size_, out,
                                              [&](const Rc<PackageVariant>& v) { return keep(*v); }) -
                                 out);
    });
  }
  // Puts the variants in preference order, once. Only on a private entry.
  void sort(const SolverContext& context);
  // A new entry of the variants in preference order for a solve that has no
  // request on any family they have requirements on. That order depends on
  // the variants alone, so an entry of up to kMaxRemembered variants works
  // it out once and remembers it: an entry that lists keep then serves
  // every such solve without sorting again.
  static constexpr size_t kMaxRemembered = 16;
  Rc<PackageEntry> sorted_without_requests(Recycler& memory) const;
  // Nothing when `position` is not below the number of variants; otherwise
  // sorts this (private) entry and returns the variants before `position` and
  // the rest, both marked sorted.
  std::optional<std::pair<Rc<PackageEntry>, Rc<PackageEntry>>> split(const SolverContext& context,
                                                                      size_t position);

 private:
  PackageEntry(const VekVersion& version, uint32_t rank, uint32_t capacity, bool sorted, Recycler* memory);
  // An entry with room for `capacity` variants, which `fill(out)` writes from
  // `out` on and counts; null when it writes none.
  template <class Fill>
  static Rc<PackageEntry> create(const VekVersion& version, uint32_t rank, size_t capacity, bool sorted,
                                 Recycler* memory, Fill&& fill);
  static constexpr size_t storage_offset() noexcept { return offset_after<PackageEntry, Rc<PackageVariant>>(); }
  static constexpr size_t bytes_for(size_t capacity) noexcept {
    return storage_offset() + capacity * sizeof(Rc<PackageVariant>);
  }
  Rc<PackageVariant>* storage() const noexcept {
    char* self = reinterpret_cast<char*>(const_cast<PackageEntry*>(this));
    return reinterpret_cast<Rc<PackageVariant>*>(self + storage_offset());
  }

  const VekVersion* version_;
  uint32_t rank_;
  uint32_t capacity_;  // handles constructed in `storage()`
  uint32_t size_ = 0;  // of them filled
  bool sorted_;
  Recycler* memory_;  // where the entry lives; null: the system allocator
  // See `sorted_without_requests`: four bits per place in that order, the
  // position of the variant that goes there, most preferred first; 0 until
  // worked out (two or more variants never give 0).
  mutable uint64_t order_without_requests_ = 0;
};

template <class Fill>
Rc<PackageEntry> PackageEntry::create(const VekVersion& version, uint32_t rank, size_t capacity, bool sorted,
                                      Recycler* memory, Fill&& fill) {
  const size_t bytes = bytes_for(capacity);
  void* block = memory ? memory->allocate(bytes) : ::operator new(bytes);
  // The constructor makes null handles only, and cannot throw.
  Rc<PackageEntry> entry(
      ::new (block) PackageEntry(version, rank, static_cast<uint32_t>(capacity), sorted, memory));
  const size_t count = fill(entry->storage());
  VEK_CHECK(count <= capacity, "an entry holds no more variants than it has room for");
  if (count == 0) return nullptr;
  entry->size_ = static_cast<uint32_t>(count);
  return entry;
}

class PackageVariantList : public RcBase {
 public:
  // The family's list for `range` (a loading hint), or null when the family
  // does not exist. An unparsable version text is a usage fault.
  static Rc<PackageVariantList> create(const SolverContext& context, const SharedStr& name,
                                       const std::optional<VersionRange>& range);

  const SharedStr& name() const noexcept { return name_; }
  // The record the list was built from; its identity tells whether it is stale.
  const Rc<FamilyVersions>& family() const noexcept { return family_; }
  // Whether the list ranks its versions: at most kMaxRanked of them, all
  // dotted (see `VekVersion::dotted_key`). A set of ranked versions is a
  // word of bits by rank (position in the list).
  static constexpr size_t kMaxRanked = 64;
  bool ranked() const noexcept { return bool(core_->ranked_keys); }
  // RankedKeys: the dotted keys of a ranked list's versions, ascending.
  struct RankedKeys : RcBase {
    std::vector<uint64_t> keys;
  };

  // Appends the entries of the versions in `range` to `out`, ascending
  // (built on first use, and without the versions left with no possible
  // variant).
  void entries_in(const VersionRange& range, std::pmr::vector<Rc<PackageEntry>>& out) const;

  // The list numbers the families on which its variants have requirements,
  // in the order it meets them: `family_number` is nothing when no variant
  // built so far has a requirement on `family` (and so none in any slice).
  // The search mostly has the numbers at hand (see `ListedFamily`).
  std::optional<uint32_t> family_number(const SharedStr& family) const;
  const SharedStr& family_name(uint32_t number) const noexcept { return core_->families[number]; }
  // Whether `context` has no request on any family that a variant of
  // `entry` (one of this list's) has a requirement on, so that the entry's
  // preference order is `PackageEntry::sorted_without_requests`. A list
  // serves one solve: it keeps, by family number, which ones it requests.
  bool requests_none_of(const PackageEntry& entry, const SolverContext& context) const;

  // DependencyIndex: the different requirements (by range and kind) that the
  // variants built so far have on one family, and which one each variant has.
  // The variants of a family mostly share a few ranges on another, so a
  // reduction tests those few (as bits, see `admitted_ranks`) and looks at
  // the variants only when one of them fails.
  //
  // A solve makes hundreds of indexes, most with one or two requirements
  // over a few dozen variants: such an index's arrays lie inside it.
  struct DependencyIndex {
    static constexpr size_t kMaxDistinct = 64;
    // Pointers into the variants' requirement lists.
    InlineVector<const Requirement*, 2> distinct;
    // By variant ordinal: 1 + position in `distinct`; 0 = no requirement.
    InlineVector<uint8_t, 64> of_variant;
    // More than kMaxDistinct different requirements: the index is not kept.
    bool too_varied = false;
    // See `admitted_ranks`: the masks by position in `distinct`, for the
    // versions ranked by `admitted_of` (held: the masks depend on the keys
    // alone, so they serve any list with the same key object, in any solve).
    Rc<const RankedKeys> admitted_of;
    InlineVector<uint64_t, 2> admitted;
    bool admitted_keyed = true;  // every bound so far has a dotted key
    // Over those masks: the versions that every requirement with a range
    // admits, and those that some conflict forbids. A reduction by versions
    // of which one lies in the first and one outside the second finds that
    // nothing fails without testing each requirement.
    uint64_t admitted_by_all = ~uint64_t{0};
    uint64_t forbidden_by_any = 0;
    // By position in `distinct`, as bits: the conflicts, and the
    // requirements without a range (which hold with anything), so that a
    // reduction by rank reads the masks alone.
    uint64_t conflicts = 0;
    uint64_t rangeless = 0;
  };
  // The index for the family numbered `family`, made the first time it is
  // asked for and brought up to date with the variants built so far; null
  // when the index was given up (`too_varied`). Made at once, although a
  // reduction that happens once is cheaper without one: the index is kept
  // with the list's core, and solves over the same records reduce by the
  // same families again.
  const DependencyIndex* dependencies_on(uint32_t family) const {
    if (const DependencyIndex* index = current_dependencies_on(family)) return index;
    return catch_up_dependencies_on(family);
  }
  // The same when the index is there and up to date already; null otherwise
  // (and nothing is made).
  const DependencyIndex* current_dependencies_on(uint32_t family) const noexcept {
    const std::vector<std::unique_ptr<DependencyIndex>>& indexes = core_->dependency_indexes;
    if (family >= indexes.size() || !indexes[family]) return nullptr;
    const DependencyIndex& index = *indexes[family];
    if (index.too_varied || index.of_variant.size() != core_->built_variants.size()) return nullptr;
    return &index;
  }
  // For each requirement in the index for the family numbered `family`
  // (usable), the versions of `of` (that family's list, ranked) that its
  // range admits, as bits by rank; null when some bound of those ranges has
  // no dotted key. Kept with the index, and brought up to date as it grows.
  const uint64_t* admitted_ranks(uint32_t family, const PackageVariantList& of) const {
    const RankedKeys* keys = of.core_->ranked_keys.get();
    if (keys && family < core_->dependency_indexes.size() && core_->dependency_indexes[family]) {
      const DependencyIndex& index = *core_->dependency_indexes[family];
      // Measured on these keys for every requirement, or stopped at a bound
      // without a key.
      if (index.admitted_of.get() == keys) {
        if (!index.admitted_keyed) return nullptr;
        if (index.admitted.size() == index.distinct.size()) return index.admitted.data();
      }
    }
    return measure_admitted_ranks(family, of);
  }
  // RankSummary: what settles most reductions by rank (an index's
  // `admitted_by_all` and `forbidden_by_any`), kept for each family number in
  // one flat array of the list, so that such a reduction reads that array
  // rather than the index behind it, which lies out of cache. Valid for the
  // list ranked by `keys`; the summaries are dropped whenever the list
  // builds more variants, which leaves every index behind.
  struct RankSummary {
    uint64_t admitted_by_all = 0;
    uint64_t forbidden_by_any = 0;
    const RankedKeys* keys = nullptr;  // held by the index (`admitted_of`)
  };
  // The summary for the family numbered `family` and the versions of `of`
  // (that family's list), when the index and its masks are up to date; null
  // otherwise (then `dependencies_on` and `admitted_ranks` tell).
  const RankSummary* rank_summary(uint32_t family, const PackageVariantList& of) const noexcept {
    const std::vector<RankSummary>& summaries = core_->rank_summaries;
    if (family >= summaries.size()) return nullptr;
    const RankSummary& summary = summaries[family];
    const RankedKeys* keys = of.core_->ranked_keys.get();
    if (keys == nullptr || summary.keys != keys) return nullptr;
    return &summary;
  }

 private:
  friend struct ParsedPackage;

  // LazyEntry: one version; `entry` is built the first time a range includes it.
  struct LazyEntry {
    uint32_t record;  // position in `family_->entries()`
    VekVersion version;
    mutable bool built = false;
    mutable Rc<PackageEntry> entry;  // null: no variant of this version can hold
    mutable InUseFlag in_use;
  };
  // Core: what the list learns from the family's records alone, whatever the
  // solve: its versions, the variants built so far and the dependency
  // indexes. When every record is kept (see `PackageVersion::parsed`), the
  // family's first record keeps the core too, and a later solve given the
  // same records in the same order carries on from it. A kept core shares
  // nothing with the thread's parse cache.
  struct Core : RcBase {
    SharedStr name;
    // The records after the first, by identity: a record is known by its
    // address while its weak handle shows it alive.
    struct Other {
      std::weak_ptr<const PackageVersion> handle;
      const PackageVersion* record;
    };
    std::vector<Other> others;
    bool kept = false;
    // Complete once the core is built, and never changed in size: the
    // entries of the list and of its slices point to these versions.
    std::vector<LazyEntry> entries;
    // Every variant built so far, by ordinal (the entries hold them).
    std::vector<const PackageVariant*> built_variants;
    // The families that the built variants have requirements on, by number
    // (see `family_number`), and the index of each by number, once asked
    // for.
    std::vector<SharedStr> families;
    PositionIndex family_numbers;
    std::vector<std::unique_ptr<DependencyIndex>> dependency_indexes;
    // By family number, see `rank_summary`: sized at the first summary,
    // emptied when more variants are built.
    std::vector<RankSummary> rank_summaries;
    // When the list ranks its versions (see `ranked`); null otherwise.
    Rc<const RankedKeys> ranked_keys;
  };
  PackageVariantList(SharedStr name, Rc<FamilyVersions> family, Rc<Core> core, Rc<NameTable> names,
                     Rc<RangeTable> ranges);
  // The core kept for these records under `name`, if any.
  static Rc<Core> kept_core(const SharedStr& name, const FamilyVersions& family);
  static Rc<Core> build_core(const SharedStr& name, const FamilyVersions& family);
  const Rc<PackageEntry>& built_entry(const LazyEntry& lazy) const;
  // The slow paths of `dependencies_on` and `admitted_ranks`: bringing the
  // index, or its masks, up to date.
  const DependencyIndex* catch_up_dependencies_on(uint32_t family) const;
  const uint64_t* measure_admitted_ranks(uint32_t family, const PackageVariantList& of) const;
  // Brings the summary of the index for the family numbered `family` in line
  // with the index.
  void summarize_ranks(uint32_t family) const;
  // The numbers of the families of `requirements`, numbering the new ones.
  FamilyBits number_families(const RequirementList& requirements) const;

  SharedStr name_;
  Rc<FamilyVersions> family_;
  // The solve's names and ranges, which the records' requirements are
  // parsed with.
  Rc<NameTable> names_;
  Rc<RangeTable> ranges_;
  // Changed by building entries and indexes (lazily, through const methods).
  Rc<Core> core_;
  // See `requests_none_of`: the family numbers asked about so far, and those
  // of them that the solve requests.
  mutable FamilyBits requests_known_;
  mutable FamilyBits requested_;
};

// A family by its number in one family's variant list (see
// `PackageVariantList::family_number`), for a caller that has found it.
struct ListedFamily {
  const PackageVariantList* list = nullptr;
  uint32_t number = 0;
};

class PackageVariantSlice;

class PackageVariantCache : public RcBase {
 public:
  // The family's list, rebuilt when the repository returns a different family
  // object; null when the family does not exist.
  Rc<PackageVariantList> get_or_build(const SolverContext& context, const SharedStr& name,
                                      const std::optional<VersionRange>& range);
  // A fresh slice over the family's versions in `range`; null when the family
  // does not exist or no version lies in the range.
  Rc<PackageVariantSlice> get_variant_slice(const Rc<SolverContext>& context, const SharedStr& name,
                                            const VersionRange& range);

  // Taken by each scope operation that uses the cache.
  InUseFlag& in_use() noexcept { return in_use_; }

 private:
  // null value: the family was not found.
  std::unordered_map<SharedStr, Rc<PackageVariantList>, SharedStrHash, SharedStrEq> lists_;
  InUseFlag in_use_;
};

}  // namespace vek
