// File: slice.h
//
// `PackageVariantSlice` is the set of variants of one family that are still
// possible in one scope: a non-empty array of shared `PackageEntry` values (one
// version each), ascending by version until the first `split` puts them in
// descending order. Every operation returns a new slice, or says that nothing
// changed, and leaves the old one to whoever still holds it:
//
//   intersect(range)  keeps the versions in the range;
//   reduce_by(req)    removes the variants whose requirement on req's family
//                     cannot hold together with req; when it removes them
//                     all, it says why with a `Reduction` each;
//   common_requirements()  each family that every variant requires, as one
//                     requirement on the union of their ranges;
//   split()           the most preferred run of variants sharing a required
//                     family not yet extracted, against the rest.
//
// Example (bar-1 and bar-2 disjoint):
//   slice of foo-1.0 [bar-1] and foo-2.0 [bar-2]
//   common_requirements() -> [bar-1|2]
//   reduce_by(bar-1) -> changed: foo-1.0 only
//   reduce_by(bar-3) -> nothing left; reductions:
//                       "foo-1.0[] requires bar-1 (conflicts with bar-3)",
//                       "foo-2.0[] requires bar-2 (conflicts with bar-3)"
//
// Ordering is the one thing that happens in place: `split` sorts the slice's
// entries (descending versions) and `first_variant` and `split` sort entries
// (preference order), on the very slice object they are asked on, which other
// phases may share. The content never changes (entries are made private
// before they are reordered), but the order shows in later reductions.
// The number of variants, their versions' ranks, and for a slice of one
// variant that variant and its families, are known from the start; other
// derived values (`covered_range`, `common_fams`, and `fam_requires` of a
// larger slice) are computed on first use and kept.
#pragma once

#include <cstdint>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/rc.h"
#include "base/recycler.h"
#include "base/shared_str.h"
#include "base/trailing.h"
#include "resolver/context.h"
#include "resolver/family_bits.h"
#include "resolver/requirement.h"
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

template <class T>
struct [[nodiscard]] Narrowed {
  Narrowing outcome;
  Rc<T> value;  // set only when changed
};

template <class T>
struct [[nodiscard]] Reduced {
  Narrowing outcome;
  Rc<T> value;                        // set only when changed
  // Only when nothing is left: the phase fails with them. A changed outcome
  // carries none, as nobody reads them.
  std::vector<Reduction> reductions;
};

class PackageVariantSlice : public RcBase {
 public:
  // A fresh slice over the versions of `list` in `range` (ascending), their
  // entries built on first use: nothing else computed. Null when no version
  // with a possible variant lies in the range.
  static Rc<PackageVariantSlice> create(Rc<SolverContext> context, const PackageVariantList& list,
                                        const VersionRange& range);
  ~PackageVariantSlice();
  PackageVariantSlice(const PackageVariantSlice&) = delete;
  PackageVariantSlice& operator=(const PackageVariantSlice&) = delete;
  // A slice lives in its context's recycler (see `make`), to which its
  // memory goes back.
  static void operator delete(PackageVariantSlice* slice, std::destroying_delete_t) noexcept;

  const Rc<SolverContext>& context() const noexcept { return context_; }
  // In their current order (see the file comment).
  std::span<const Rc<PackageEntry>> entries() const noexcept { return entries_; }

  // The most preferred variant of the first entry.
  Rc<PackageVariant> first_variant() const;
  // The variant of a slice that holds exactly one; null otherwise.
  PackageVariant* only_variant() const noexcept { return only_variant_; }

  Narrowed<PackageVariantSlice> intersect(const VersionRange& range) const;
  // In both reductions, `known` may give the family's number in the list
  // (see `family_number`).
  Reduced<PackageVariantSlice> reduce_by(const Requirement& requirement, ListedFamily known = {}) const;
  // The same by the request of a package scope of `family` over `versions`:
  // the family with exactly the versions of `versions`. The reduction tests
  // those versions directly where it can, and makes the request only where it
  // needs a range (or records).
  Reduced<PackageVariantSlice> reduce_by_versions(const SharedStr& family, const PackageVariantSlice& versions,
                                                  ListedFamily known = {}) const;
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
  // equal to; the slice holds the variant.
  void common_requirements(RequirementRefs& into, std::vector<uint32_t>& numbers) const;
  // Must not be asked of a slice with a single variant. `common_extracted`:
  // whether the scope has given up `common_requirements` already.
  std::pair<Rc<PackageVariantSlice>, Rc<PackageVariantSlice>> split(bool common_extracted) const;
  // Entries before `entry` plus the first `variant` variants of it, against
  // the rest.
  std::pair<Rc<PackageVariantSlice>, Rc<PackageVariantSlice>> split_at(size_t entry, size_t variant) const;

  size_t num_variants() const noexcept { return num_variants_; }
  // The versions of the entries, as a range of single versions.
  const VersionRange& covered_range() const { return covered_range_ ? *covered_range_ : cover_versions(); }
  // The request of a package scope over this slice: the family with exactly
  // the versions of the entries ("foo==1.0|==1.2"), made when first asked
  // for (most slices are reduced by without one).
  const Requirement& package_request() const { return package_request_ ? *package_request_ : make_package_request(); }
  // The same as bits by rank, for a list that ranks its versions (see
  // `PackageVariantList::ranked`).
  uint64_t rank_bits() const { return rank_bits_ != 0 ? rank_bits_ : gather_rank_bits(); }
  const PackageVariantList& list() const noexcept { return *list_; }
  // The family's number in the list (see `PackageVariantList::family_number`),
  // from `known` when that numbers it in this list.
  std::optional<uint32_t> family_number(const SharedStr& family, ListedFamily known = {}) const {
    return known.list == list_ ? std::optional(known.number) : list_->family_number(family);
  }
  // A family with its number in the list.
  struct NumberedFamily {
    uint32_t number;
    SharedStr name;
  };
  // Families that every variant requires (non-conflict requirements), sorted
  // by name.
  std::span<const NumberedFamily> common_fams() const {
    return common_fams_ ? *common_fams_ : find_common_fams();
  }
  // Families on which any variant has a requirement of any kind, by their
  // numbers in the family's variant list.
  const FamilyBits& fam_requires() const { return fam_requires_ ? *fam_requires_ : gather_fam_requires(); }

 private:
  // A slice is one allocation: its entries follow it, in room for
  // `capacity` of them (null handles until filled).
  PackageVariantSlice(Rc<SolverContext> context, const PackageVariantList& list, bool sorted, uint32_t capacity);
  // A slice of `list` with room for `capacity` entries, which `fill(out)`
  // writes from `out` on and counts; in ascending order unless `sorted`.
  template <class Fill>
  static Rc<PackageVariantSlice> make(Rc<SolverContext> context, const PackageVariantList& list, bool sorted,
                                      size_t capacity, Fill&& fill);
  // The same for other variants of this slice's family, in its version order.
  template <class Fill>
  Rc<PackageVariantSlice> derived(size_t capacity, Fill&& fill) const {
    return make(context_, *list_, sorted_, capacity, std::forward<Fill>(fill));
  }
  static constexpr size_t storage_offset() noexcept { return offset_after<PackageVariantSlice, Rc<PackageEntry>>(); }
  static constexpr size_t bytes_for(size_t capacity) noexcept {
    return storage_offset() + capacity * sizeof(Rc<PackageEntry>);
  }
  Rc<PackageEntry>* storage() const noexcept {
    char* self = reinterpret_cast<char*>(const_cast<PackageVariantSlice*>(this));
    return reinterpret_cast<Rc<PackageEntry>*>(self + storage_offset());
  }
  // Either reduction: by `request` when given, else by the request of
  // `versions` (see `reduce_by_versions`).
  Reduced<PackageVariantSlice> reduce(const SharedStr& family, const PackageVariantSlice* versions,
                                      const Requirement* request, ListedFamily known) const;
  // Whether the summary of the list's index for the family numbered `number`
  // shows that every requirement on it holds with `versions`.
  bool settled_by_summary(uint32_t number, const PackageVariantSlice& versions) const;
  // The derived values computed and kept, for their accessors' first call.
  const VersionRange& cover_versions() const;
  const Requirement& make_package_request() const;
  uint64_t gather_rank_bits() const;
  std::span<const NumberedFamily> find_common_fams() const;
  const FamilyBits& gather_fam_requires() const;
  // Whether the family numbered `number` is among those that the scope has
  // extracted (see `split`).
  bool was_extracted(uint32_t number, bool common_extracted) const;
  // Entry `i` in preference order: replaced by a sorted copy if someone else
  // holds it (or if the order comes from `sorted_without_requests`).
  PackageEntry& sorted_entry(size_t i) const;

  // The family's list that the variants come from, which lives as long as
  // the solve's variant cache (and so as the context the slice holds).
  const PackageVariantList* list_;
  // The derived values, computed on first use. The family set sits beside
  // the list, on the object's first cache line, which is all that asking
  // whether the slice depends on a family reads.
  // A lone variant's own; otherwise gathered when first asked for, apart in
  // the recycler.
  mutable const FamilyBits* fam_requires_ = nullptr;
  mutable FamilyBits* gathered_fam_requires_ = nullptr;
  // Set when the entries are filled where every rank fits; 0: not yet (a
  // slice is never empty).
  mutable uint64_t rank_bits_ = 0;
  // Reordered in place; see the file comment. Within `storage()`.
  mutable std::span<Rc<PackageEntry>> entries_;
  uint32_t capacity_;
  // Counted when the entries are filled, which reads each entry anyway; a
  // slice of one variant keeps it beside the count, so that asking whether
  // a scope is solved, and for what, reads this line only.
  uint32_t num_variants_ = 0;
  PackageVariant* only_variant_ = nullptr;
  mutable bool sorted_;
  Rc<SolverContext> context_;
  // Made when first asked for, apart in the recycler, so that a slice takes
  // few cache lines to write and to free.
  mutable VersionRange* covered_range_ = nullptr;
  mutable Requirement* package_request_ = nullptr;
  mutable RecycledVector<NumberedFamily>* common_fams_ = nullptr;
};

}  // namespace vek
