// File: variant_list.h
//
// `PackageVariantList` is every version of one family, ascending, as one
// solve sees it; each version's entry (entry.h) is built the first time a
// slice includes it. What the list learns from the family's records alone
// (its versions, the variants built so far, the dependency indexes of
// dependency_index.h) is its core, which a later solve over the same kept
// records carries on from (record_parse.h).
//
// A variant whose own requirements cannot all hold (["b-3", "~b<1"]), or that
// forbids its own version ("!a" in a package of a), could never be part of a
// solution; it is left out of its version, and a version left with no variant
// is left out of the list's slices altogether.
//
// A list serves one solve and lives in the solve's memory for lists
// (`SolverContext::list_memory`), with the family's records: a supplied
// table's records are copied into the list's own allocation (the table keeps
// them alive for the solve); a loaded family's are those of the repository's
// `FamilyVersions`, which the list holds.
//
// Example:
//   PackageVariantList* list = PackageVariantList::create(context, "foo", std::nullopt);
//   list->for_each_entry_in(range, context, visit);  // the entries of foo's versions in range
//   list->family_number("bar");             // bar's number, once a variant requires bar
#pragma once

#include <bit>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "base/in_use.h"
#include "base/position_index.h"
#include "base/rc.h"
#include "base/mark_arena.h"
#include "base/shared_str.h"
#include "base/trailing.h"
#include "resolver/context.h"
#include "resolver/dependency_index.h"
#include "resolver/entry.h"
#include "resolver/family_bits.h"
#include "resolver/package_data.h"
#include "resolver/requirement.h"
#include "resolver/variant.h"
#include "version/range.h"
#include "version/version.h"

namespace vek {

class PackageVariantList {
 public:
  // The list of the family numbered `number` in `context` (see
  // `SolverContext::family_number`), named `name`, for `range` (a loading
  // hint), or null when the family does not exist; it lives as long as the
  // context. An unparsable version text is a usage fault.
  static PackageVariantList* create(const SolverContext& context, uint32_t number, const SharedStr& name,
                                    const std::optional<VersionRange>& range);
  PackageVariantList(const PackageVariantList&) = delete;
  PackageVariantList& operator=(const PackageVariantList&) = delete;

  const SharedStr& name() const noexcept { return name_; }
  // The loaded family the list was built from, whose identity tells whether
  // the list is stale; null for a supplied family, which never changes.
  const FamilyVersions* family() const noexcept { return family_.get(); }
  // Whether the list ranks its versions (see `RankedKeys`): at most 64 of
  // them, all dotted (see `VekVersion::dotted_key`).
  bool ranked() const noexcept { return bool(core_->ranked_keys); }

  // Calls `visit(entry)` with the entry (entry.h) of each version in
  // `range` that has a possible variant, ascending; entries are built on
  // first use. `context` is the solve's (see `create`).
  template <class Visit>
  void for_each_entry_in(const VersionRange& range, const SolverContext& context, Visit&& visit) const;
  // The entry of the version at `rank`, built already.
  const PackageEntry& built_entry_at(uint32_t rank) const noexcept { return core_->entries[rank].entry; }

  // The list numbers the families on which its variants have requirements,
  // in the order it meets them: `family_number` is nothing when no variant
  // built so far has a requirement on `family` (and so none in any slice).
  // The search mostly has the numbers at hand (see `ListedFamily`).
  std::optional<uint32_t> family_number(const SharedStr& family) const;
  const SharedStr& family_name(uint32_t number) const noexcept { return core_->families[number]; }
  // The solve's number (see `SolverContext::family_number`) of the family
  // numbered `number` here, numbering it in the solve if it is new. The list
  // keeps the solve's numbers by its own, so that a search reads a family's
  // name once per list rather than at every pass.
  uint32_t solve_number(uint32_t number, const SolverContext& context) const {
    if (number < solve_numbers_size_ && solve_numbers_[number] != kUnnumbered) return solve_numbers_[number];
    return number_in_solve(number, context);
  }
  // The same, but nothing when the solve has not numbered the family.
  std::optional<uint32_t> find_solve_number(uint32_t number, const SolverContext& context) const {
    if (number < solve_numbers_size_ && solve_numbers_[number] != kUnnumbered) return solve_numbers_[number];
    const std::optional<uint32_t> found = context.find_family_number(family_name(number));
    if (found) keep_solve_number(number, *found);
    return found;
  }
  // The preference order of this solve (preference.h) among the variants
  // of `entry`, one of this list's: the place of each variant, by its
  // ordinal (`PackageVariant::ordinal`), 0 for the most preferred. Worked
  // out once per solve and version, when a slice first sorts some of its
  // variants (a slice sorts any of them by these places).
  const uint32_t* preference_places(const PackageEntry& entry, const SolverContext& context) const {
    const uint32_t first = entry.variants.front()->ordinal();
    if (first < places_size_ && places_[first] != kUnplaced) return places_;
    return place_variants(entry, context);
  }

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
    return index.current(core_->built_variants.size()) ? &index : nullptr;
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
  // The summary (see `RankSummary`) for the family numbered `family` and
  // the versions of `of` (that family's list), when the index and its masks
  // are up to date; null otherwise (then `dependencies_on` and
  // `admitted_ranks` tell). The summaries are dropped whenever the list
  // builds more variants, which leaves every index behind.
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
    uint32_t record;  // position in `records_`
    VekVersion version;
    mutable bool built = false;
    mutable PackageEntry entry;  // no variants: none of this version can hold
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
    // Complete once the core is built, and never changed in size: slices
    // point to these versions.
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
  PackageVariantList(Rc<FamilyVersions> family, std::span<const PackageVersion* const> records,
                     const SolverContext& context);
  static constexpr size_t storage_offset() noexcept {
    return offset_after<PackageVariantList, const PackageVersion*>();
  }
  static constexpr size_t bytes_for(size_t capacity) noexcept {
    return storage_offset() + capacity * sizeof(const PackageVersion*);
  }
  const PackageVersion** storage() const noexcept {
    char* self = reinterpret_cast<char*>(const_cast<PackageVariantList*>(this));
    return reinterpret_cast<const PackageVersion**>(self + storage_offset());
  }
  // Whether something besides the solve holds the record at `i` (see
  // `FamilyVersions::held_beyond_solve`): always for a supplied one.
  bool held_beyond_solve(size_t i) const noexcept { return !family_ || family_->held_beyond_solve(i); }
  std::weak_ptr<const PackageVersion> weak_handle(size_t i) const {
    return family_ ? family_->weak_handle(i) : records_[i]->weak_from_this();
  }
  // The core kept for the records under `name`, if any.
  Core* kept_core(const SharedStr& name) const;
  // A new core for the records, kept on the first when every record is (see
  // `held_core_`).
  Core* build_core(const SharedStr& name);
  // The records' requirements are parsed with the names and ranges of
  // `context`.
  const PackageEntry& built_entry(const LazyEntry& lazy, const SolverContext& context) const;
  // Whether `context` has no request on any family that a variant of
  // `entry` has a requirement on, so that the entry's preference order is
  // `PackageEntry::order_without_requests`. A list serves one solve: it
  // keeps, by family number, which ones it requests.
  bool requests_none_of(const PackageEntry& entry, const SolverContext& context) const;
  // The slow path of `preference_places`.
  const uint32_t* place_variants(const PackageEntry& entry, const SolverContext& context) const;
  // The slow paths of `dependencies_on` and `admitted_ranks`: bringing the
  // index, or its masks, up to date.
  const DependencyIndex* catch_up_dependencies_on(uint32_t family) const;
  const uint64_t* measure_admitted_ranks(uint32_t family, const PackageVariantList& of) const;
  // Brings the summary of the index for the family numbered `family` in line
  // with the index.
  void summarize_ranks(uint32_t family) const;
  // The numbers of the families of `requirements`, numbering the new ones.
  FamilyBits number_families(const RequirementList& requirements) const;
  static constexpr uint32_t kUnnumbered = UINT32_MAX;
  static constexpr uint32_t kUnplaced = UINT32_MAX;
  // The slow path of `solve_number`, and the keeping of one.
  uint32_t number_in_solve(uint32_t number, const SolverContext& context) const;
  void keep_solve_number(uint32_t number, uint32_t solve_number) const;

  // Whether the list holds anything besides its memory: a loaded family or
  // a core that no record keeps. A list that holds nothing more goes with
  // the solve's memory without being destroyed.
  bool holds_more_than_memory() const noexcept { return family_ || held_core_; }
  // Grows `array` of `size` to at least `needed` (and by half at least),
  // filled with `fill`, in `memory_`.
  void grow(uint32_t*& array, uint32_t& size, uint32_t needed, uint32_t fill) const;

  // Where the list lives (see `create`); it holds `capacity_` records in its
  // own allocation, after the object.
  MarkArena* memory_;
  uint32_t capacity_;
  // See `solve_number`: by the list's family number, in `memory_`
  // (kUnnumbered: not asked yet).
  mutable uint32_t solve_numbers_size_ = 0;
  mutable uint32_t* solve_numbers_ = nullptr;
  // See `preference_places`: by variant ordinal, in `memory_` (kUnplaced:
  // not worked out yet).
  mutable uint32_t places_size_ = 0;
  mutable uint32_t* places_ = nullptr;
  BorrowedStr name_;  // the core's
  Rc<FamilyVersions> family_;  // null for a supplied family
  // The family's records, in the order given: in `storage()` or `family_`.
  std::span<const PackageVersion* const> records_;
  // Changed by building entries and indexes (lazily, through const methods).
  // A core kept on the first record lives as long as that record, which the
  // table or `family_` keeps alive for the solve.
  Core* core_ = nullptr;
  // A core that no record keeps, which is the list's own; or the core that a
  // new one replaced on the first record, which lists made earlier in the
  // solve may still read.
  Rc<Core> held_core_;
  // See `requests_none_of`: the family numbers asked about so far, and those
  // of them that the solve requests; made the first time, in `memory_` (most
  // lists are never asked, and they stay small).
  struct Requested {
    FamilyBits known;
    FamilyBits requested;
  };
  mutable Requested* requests_ = nullptr;
};

template <class Visit>
void PackageVariantList::for_each_entry_in(const VersionRange& range, const SolverContext& context,
                                           Visit&& visit) const {
  // A ranked list finds the versions in range by their keys, and reads only
  // those versions' entries.
  if (const RankedKeys* ranked = core_->ranked_keys.get()) {
    if (const std::optional<uint64_t> admitted = admitted_by(range, ranked->keys)) {
      for (uint64_t ranks = *admitted; ranks != 0; ranks &= ranks - 1) {
        const PackageEntry& entry = built_entry(core_->entries[std::countr_zero(ranks)], context);
        if (!entry.variants.empty()) visit(entry);
      }
      return;
    }
  }
  for (const LazyEntry& lazy : core_->entries) {
    if (!range.contains(lazy.version)) continue;
    const PackageEntry& entry = built_entry(lazy, context);
    if (!entry.variants.empty()) visit(entry);
  }
}

// A family by its number in one family's variant list (see
// `PackageVariantList::family_number`), for a caller that has found it.
struct ListedFamily {
  const PackageVariantList* list = nullptr;
  uint32_t number = 0;
};


}  // namespace vek
