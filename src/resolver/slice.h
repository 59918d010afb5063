// File: slice.h
//
// `PackageVariantSlice` is the set of variants of one family that are still
// possible in one scope: a non-empty run of entries (one version each, with
// the variants of it still possible), ascending by version until the first
// split puts them in descending order. A slice lives in its search's memory
// (search_memory.h), in one block: its entries, then their variants, each
// entry's in a run of its own.
//
//   intersect(range)  keeps the versions in the range;
//   reduce_by(req)    removes the variants whose requirement on req's family
//                     cannot hold together with req; when it removes them
//                     all, it says why with a `Reduction` each;
//   common_requirements()  each family that every variant requires, as one
//                     requirement on the union of their ranges;
//   split_point()     where the most preferred run of variants sharing a
//                     required family not yet extracted ends; `head` and
//                     `tail` are the slices before and after it.
//
// Example (bar-1 and bar-2 disjoint):
//   slice of foo-1.0 [bar-1] and foo-2.0 [bar-2]
//   common_requirements() -> [bar-1|2]
//   reduce_by(bar-1) -> changed: foo-1.0 only
//   reduce_by(bar-3) -> nothing left; reductions:
//                       "foo-1.0[] requires bar-1 (conflicts with bar-3)",
//                       "foo-2.0[] requires bar-2 (conflicts with bar-3)"
//
// A narrowing (`intersect`, `reduce_by`, `tail`) rewrites a slice of the
// search's current level in place, and copies one of a lower level (see
// `SearchMemory`). Ordering always happens in place: `split_point` puts the
// versions in descending order and sorts entries into preference order on
// the very slice it is asked of, which the trail may hold too. The content
// does not change, but the order shows in later reductions.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/shared_str.h"
#include "resolver/context.h"
#include "resolver/family_bits.h"
#include "resolver/requirement.h"
#include "resolver/search_memory.h"
#include "resolver/variant_list.h"
#include "version/range.h"
#include "version/version.h"

namespace vek {

// Reduction: one variant removed by `reduce_by`.
struct Reduction {
  std::optional<uint32_t> index;  // the removed variant's index
  Requirement dependency;         // its own requirement on the family
  Requirement conflicting;        // the requirement it was reduced by
  SharedStr name;
  VekVersion version;

  // "foo-1.0[0] requires bar-2 (conflicts with bar-1)"; "[]" without an index.
  std::string to_string() const;
};

// How a narrowing operation came out.
enum class Narrowing : uint8_t {
  Changed,    // with the new value
  Unchanged,  // nothing to do
  Emptied,    // nothing left (for a reduction: a total reduction, with records)
};

class PackageVariantSlice;

struct [[nodiscard]] NarrowedSlice {
  Narrowing outcome;
  PackageVariantSlice* value = nullptr;  // set only when changed
};

struct [[nodiscard]] ReducedSlice {
  Narrowing outcome;
  PackageVariantSlice* value = nullptr;  // set only when changed
  // Only when nothing is left: the phase fails with them. A changed outcome
  // carries none, as nobody reads them.
  std::vector<Reduction> reductions;
};

// One version in a slice.
struct SliceEntry {
  const VekVersion* version;  // the list core's
  uint32_t rank;              // its position in the list
  uint32_t first;             // of its variants, in the slice's variants
  uint32_t size;              // at least one
  bool sorted;                // in preference order
};

// Where a split divides a slice: before it, the entries before `entry` and
// the first `variant` variants of that one (at least one, at most all).
struct SplitPoint {
  uint32_t entry;
  uint32_t variant;
};

class PackageVariantSlice {
 public:
  // A fresh slice over the versions of `list` in `range` (ascending), made
  // at the memory's level; null when no version with a possible variant
  // lies in the range.
  static PackageVariantSlice* create(SearchMemory& memory, const SolverContext& context,
                                     const PackageVariantList& list, const VersionRange& range);
  PackageVariantSlice(const PackageVariantSlice&) = delete;
  PackageVariantSlice& operator=(const PackageVariantSlice&) = delete;

  // In their current order (see the file comment).
  std::span<const SliceEntry> entries() const noexcept { return {entries_, num_entries_}; }
  std::span<PackageVariant* const> variants_of(const SliceEntry& entry) const noexcept {
    return {variants_ + entry.first, entry.size};
  }
  size_t num_variants() const noexcept { return num_variants_; }
  // The variant of a slice that holds exactly one; null otherwise.
  PackageVariant* only_variant() const noexcept { return only_variant_; }
  const PackageVariantList& list() const noexcept { return *list_; }

  NarrowedSlice intersect(const VersionRange& range, SearchMemory& memory);
  // In both reductions, `known` may give the family's number in the list
  // (see `family_number`).
  ReducedSlice reduce_by(const Requirement& requirement, ListedFamily known, SearchMemory& memory);
  // The same by the request of a package scope of `family` over `versions`:
  // the family with exactly the versions of `versions`. The reduction tests
  // those versions directly where it can, and makes the request only where it
  // needs a range (or records).
  ReducedSlice reduce_by_versions(const SharedStr& family, const PackageVariantSlice& versions,
                                  ListedFamily known, SearchMemory& memory);
  // Whether `reduce_by_versions(family, versions)` may change anything, for
  // the family numbered `number` in the list: not when no variant has a
  // requirement on the family, nor when the summary of the list's index shows
  // that every such requirement holds with the versions (most reductions).
  // Changes nothing, as a reduction's first ask for an index would.
  bool may_reduce_by_versions(uint32_t number, const PackageVariantSlice& versions) const {
    return fam_requires().test(number) && !settled_by_summary(number, versions);
  }
  // Appends the requirements, in the name order of `common_fams`, to
  // `into`, and their families' numbers to `numbers`. A lone variant's own
  // requirement is lent where it is the one a requirement would be made
  // equal to.
  void common_requirements(RequirementRefs& into, std::vector<uint32_t>& numbers) const;

  // Must not be asked of a slice with a single variant. Puts the slice in
  // the order the split reads it, in place. `common_extracted`: whether the
  // scope has given up `common_requirements` already.
  SplitPoint split_point(bool common_extracted, const SolverContext& context);
  // The variants before `point`, as a fresh slice at the memory's level.
  PackageVariantSlice* head(SplitPoint point, SearchMemory& memory) const;
  // The variants from `point` on: this slice narrowed (see the file comment).
  PackageVariantSlice* tail(SplitPoint point, SearchMemory& memory);

  // The versions of the entries, as a range of single versions.
  const VersionRange& covered_range() const { return covered_range_ ? *covered_range_ : cover_versions(); }
  // The request of a package scope over this slice: the family with exactly
  // the versions of the entries ("foo==1.0|==1.2"), made when first asked
  // for (most slices are reduced by without one).
  const Requirement& package_request() const { return package_request_ ? *package_request_ : make_package_request(); }
  // The same as bits by rank, for a list that ranks its versions (see
  // `PackageVariantList::ranked`).
  uint64_t rank_bits() const noexcept { return rank_bits_; }
  // The family's number in the list (see `PackageVariantList::family_number`),
  // from `known` when that numbers it in this list.
  std::optional<uint32_t> family_number(const SharedStr& family, ListedFamily known = {}) const {
    return known.list == list_ ? std::optional(known.number) : list_->family_number(family);
  }
  // A family with its number in the list, and its name, which the list
  // keeps.
  struct NumberedFamily {
    uint32_t number;
    BorrowedStr name;
  };
  // Families that every variant requires (non-conflict requirements), sorted
  // by name.
  std::span<const NumberedFamily> common_fams() const { return common_fams_ ? *common_fams_ : find_common_fams(); }
  // Families on which any variant has a requirement of any kind, by their
  // numbers in the family's variant list.
  const FamilyBits& fam_requires() const { return fam_requires_ ? *fam_requires_ : gather_fam_requires(); }

 private:
  PackageVariantSlice(const PackageVariantList& list, bool sorted, SearchMemory& memory, uint32_t entry_capacity);
  // A slice of `list` made in `memory`, with room for the given numbers of
  // entries and variants.
  static PackageVariantSlice* allocate(SearchMemory& memory, const PackageVariantList& list, bool sorted,
                                       uint32_t entries, uint32_t variants);
  // Where a narrowing writes: this slice when it is of the memory's level,
  // else a new one with room for the given numbers.
  PackageVariantSlice* narrowing_target(SearchMemory& memory, uint32_t entries, uint32_t variants);
  // Writes into `target` (this slice or a new one) the entries for which
  // `keep_entry` holds, with their variants for which `keep_variant` holds,
  // leaving out the entries left with none; returns `target`.
  template <class KeepEntry, class KeepVariant>
  PackageVariantSlice* narrowed(SearchMemory& memory, KeepEntry&& keep_entry, KeepVariant&& keep_variant);
  // Appends an entry of `variants` to a slice being written.
  void append(const SliceEntry& like, std::span<PackageVariant* const> variants, bool sorted);
  // Once written: the counts and the values known from the start, and the
  // derived values of any earlier content dropped.
  void finish();
  // Keeps `value`, a derived value just made in the search's memory, in
  // `slot`: a slice of a lower level forgets it when the current level is
  // undone, as its memory goes.
  template <class T>
  const T& keep(const T*& slot, T* value) const;

  // Either reduction: by `request` when given, else by the request of
  // `versions` (see `reduce_by_versions`).
  ReducedSlice reduce(const SharedStr& family, const PackageVariantSlice* versions, const Requirement* request,
                      ListedFamily known, SearchMemory& memory);
  // Whether the summary of the list's index for the family numbered `number`
  // shows that every requirement on it holds with `versions`.
  bool settled_by_summary(uint32_t number, const PackageVariantSlice& versions) const;
  // Puts the variants of entry `i` in preference order, once.
  void sort_entry(size_t i, const SolverContext& context);
  // Reverses the order of the entries [from, to), with their variants.
  void reverse_entries(uint32_t from, uint32_t to);
  // The derived values computed and kept, for their accessors' first call.
  const VersionRange& cover_versions() const;
  const Requirement& make_package_request() const;
  std::span<const NumberedFamily> find_common_fams() const;
  const FamilyBits& gather_fam_requires() const;
  // Whether the family numbered `number` is among those that the scope has
  // extracted (see `split_point`).
  bool was_extracted(uint32_t number, bool common_extracted) const;

  // The family's list that the variants come from, which lives as long as
  // the solve's variant cache.
  const PackageVariantList* list_;
  // Where the slice lives, and derived values are made.
  SearchMemory* memory_;
  // In the same block, after the object.
  SliceEntry* entries_;
  PackageVariant** variants_;
  uint32_t num_entries_ = 0;
  uint32_t num_variants_ = 0;
  uint32_t level_;  // the memory's level when the slice was made
  bool sorted_;     // versions descending
  PackageVariant* only_variant_ = nullptr;
  uint64_t rank_bits_ = 0;  // when every rank fits; 0 otherwise
  // The derived values, made in the search's memory on first use (but a
  // lone variant's own family bits): the slice holds nothing that needs
  // destroying.
  mutable const FamilyBits* fam_requires_ = nullptr;
  mutable const std::span<const NumberedFamily>* common_fams_ = nullptr;
  mutable const VersionRange* covered_range_ = nullptr;
  mutable const Requirement* package_request_ = nullptr;
};

}  // namespace vek
