#include "resolver/slice.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <memory_resource>
#include <new>
#include <type_traits>

#include "base/fault.h"

namespace vek {

namespace {

// Whether a variant's own requirement `dependency` and `requirement` (on the
// same family, with a range) cannot both hold: exactly when merging them
// gives nothing.
bool cannot_both_hold(const Requirement& dependency, const Requirement& requirement) {
  if (!dependency.range()) return false;
  const VersionRange& mine = *dependency.range();
  const VersionRange& theirs = *requirement.range();
  if (dependency.conflict() && requirement.conflict()) return false;
  if (dependency.conflict()) return mine.issuperset(theirs);
  if (requirement.conflict()) return theirs.issuperset(mine);
  return !mine.intersects(theirs);
}

// By rank: a requirement cannot hold when it admits none of the versions
// present, a conflict when it forbids them all.
bool holds_with_all(uint64_t present, uint64_t admitted_by_all, uint64_t forbidden_by_any) {
  return (present & admitted_by_all) != 0 && (present & ~forbidden_by_any) != 0;
}

}  // namespace

// ---- Making and writing slices ----------------------------------------------

PackageVariantSlice::PackageVariantSlice(const PackageVariantList& list, bool sorted, SearchMemory& memory,
                                         uint32_t entry_capacity)
    : list_(&list),
      memory_(&memory),
      entries_(reinterpret_cast<SliceEntry*>(this + 1)),
      variants_(reinterpret_cast<PackageVariant**>(entries_ + entry_capacity)),
      level_(memory.level),
      sorted_(sorted) {}

PackageVariantSlice* PackageVariantSlice::allocate(SearchMemory& memory, const PackageVariantList& list,
                                                   bool sorted, uint32_t entries, uint32_t variants) {
  static_assert(std::is_trivially_destructible_v<PackageVariantSlice> &&
                sizeof(PackageVariantSlice) % alignof(SliceEntry) == 0 &&
                sizeof(SliceEntry) % alignof(PackageVariant*) == 0);
  const size_t bytes =
      sizeof(PackageVariantSlice) + entries * sizeof(SliceEntry) + variants * sizeof(PackageVariant*);
  void* block = memory.arena.allocate(bytes, alignof(PackageVariantSlice));
  return ::new (block) PackageVariantSlice(list, sorted, memory, entries);
}

PackageVariantSlice* PackageVariantSlice::create(SearchMemory& memory, const SolverContext& context,
                                                 const PackageVariantList& list, const VersionRange& range) {
  // Gathered first, on the stack for the usual few, so that the slice is
  // made to their number (a family may have thousands of versions).
  std::array<std::byte, 64 * sizeof(const PackageEntry*)> buffer;
  std::pmr::monotonic_buffer_resource gathered(buffer.data(), buffer.size());
  std::pmr::vector<const PackageEntry*> entries(&gathered);
  uint32_t variants = 0;
  list.for_each_entry_in(range, context, [&](const PackageEntry& entry) {
    entries.push_back(&entry);
    variants += static_cast<uint32_t>(entry.variants.size());
  });
  if (entries.empty()) return nullptr;
  PackageVariantSlice* slice = allocate(memory, list, false, static_cast<uint32_t>(entries.size()), variants);
  uint32_t at = 0;
  for (uint32_t i = 0; i < entries.size(); ++i) {
    const PackageEntry& entry = *entries[i];
    const auto size = static_cast<uint32_t>(entry.variants.size());
    slice->entries_[i] = SliceEntry{entry.version, entry.rank, at, size, false};
    for (const Rc<PackageVariant>& variant : entry.variants) slice->variants_[at++] = variant.get();
  }
  slice->num_entries_ = static_cast<uint32_t>(entries.size());
  slice->num_variants_ = at;
  slice->finish();
  return slice;
}

PackageVariantSlice* PackageVariantSlice::narrowing_target(SearchMemory& memory, uint32_t entries,
                                                           uint32_t variants) {
  return level_ == memory.level ? this : allocate(memory, *list_, sorted_, entries, variants);
}

// Written front to back: in place, each entry and variant lands at or
// before where it is read from.
template <class KeepEntry, class KeepVariant>
PackageVariantSlice* PackageVariantSlice::narrowed(SearchMemory& memory, KeepEntry&& keep_entry,
                                                   KeepVariant&& keep_variant) {
  uint32_t kept_entries = 0;
  uint32_t kept_variants = 0;
  if (level_ != memory.level) {
    for (const SliceEntry& entry : entries()) {
      if (!keep_entry(entry)) continue;
      const auto variants = variants_of(entry);
      const auto kept = static_cast<uint32_t>(
          std::count_if(variants.begin(), variants.end(), [&](const PackageVariant* v) { return keep_variant(*v); }));
      kept_entries += kept != 0;
      kept_variants += kept;
    }
  }
  PackageVariantSlice* target = narrowing_target(memory, kept_entries, kept_variants);
  uint32_t out_entries = 0;
  uint32_t out_variants = 0;
  for (uint32_t i = 0; i < num_entries_; ++i) {
    const SliceEntry entry = entries_[i];
    if (!keep_entry(entry)) continue;
    const uint32_t first = out_variants;
    for (PackageVariant* variant : variants_of(entry)) {
      if (keep_variant(*variant)) target->variants_[out_variants++] = variant;
    }
    if (out_variants == first) continue;
    target->entries_[out_entries++] = SliceEntry{entry.version, entry.rank, first, out_variants - first, entry.sorted};
  }
  target->num_entries_ = out_entries;
  target->num_variants_ = out_variants;
  target->finish();
  return target;
}

void PackageVariantSlice::finish() {
  VEK_CHECK(num_entries_ > 0, "a slice is never empty");
  only_variant_ = num_variants_ == 1 ? variants_[0] : nullptr;
  fam_requires_ = only_variant_ ? &only_variant_->family_bits() : nullptr;
  uint64_t ranks = 0;
  bool all_ranked = true;
  for (const SliceEntry& entry : entries()) {
    all_ranked &= entry.rank < 64;
    if (all_ranked) ranks |= uint64_t{1} << entry.rank;
  }
  rank_bits_ = all_ranked ? ranks : 0;
  common_fams_ = nullptr;
  covered_range_ = nullptr;
  package_request_ = nullptr;
}

template <class T>
const T& PackageVariantSlice::keep(const T*& slot, T* value) const {
  if (memory_->level != level_) memory_->arena.reset_on_release(slot);
  slot = value;
  return *value;
}

// ---- Narrowing --------------------------------------------------------------

NarrowedSlice PackageVariantSlice::intersect(const VersionRange& range, SearchMemory& memory) {
  if (range.is_any()) return {Narrowing::Unchanged};
  const auto in_range = [&](const SliceEntry& entry) { return range.contains(*entry.version); };
  const auto kept = static_cast<size_t>(std::count_if(entries_, entries_ + num_entries_, in_range));
  if (kept == 0) return {Narrowing::Emptied};
  if (kept == num_entries_) return {Narrowing::Unchanged};
  return {Narrowing::Changed, narrowed(memory, in_range, [](const PackageVariant&) { return true; })};
}

ReducedSlice PackageVariantSlice::reduce_by(const Requirement& requirement, ListedFamily known,
                                            SearchMemory& memory) {
  if (!requirement.range()) return {Narrowing::Unchanged, nullptr, {}};
  return reduce(requirement.name(), nullptr, &requirement, known, memory);
}

ReducedSlice PackageVariantSlice::reduce_by_versions(const SharedStr& family, const PackageVariantSlice& versions,
                                                     ListedFamily known, SearchMemory& memory) {
  return reduce(family, &versions, nullptr, known, memory);
}

bool PackageVariantSlice::settled_by_summary(uint32_t number, const PackageVariantSlice& versions) const {
  const auto* summary = list_->rank_summary(number, versions.list());
  return summary && holds_with_all(versions.rank_bits(), summary->admitted_by_all, summary->forbidden_by_any);
}

ReducedSlice PackageVariantSlice::reduce(const SharedStr& family, const PackageVariantSlice* versions,
                                         const Requirement* request, ListedFamily known, SearchMemory& memory) {
  // The request of `versions`, made the first time a range test or a record
  // needs it.
  std::optional<Requirement> made;
  auto requirement = [&]() -> const Requirement& {
    if (request) return *request;
    if (!made) made.emplace('-', family, versions->covered_range(), false, false);
    return *made;
  };
  const std::optional<uint32_t> number = family_number(family, known);
  if (!number || !fam_requires().test(*number)) return {Narrowing::Unchanged, nullptr, {}};
  if (versions && settled_by_summary(*number, *versions)) return {Narrowing::Unchanged, nullptr, {}};
  // With the family list's index, test its few distinct requirements on the
  // family first. Bit k of `failing`: the k-th cannot hold with this one.
  const DependencyIndex* index = list_->dependencies_on(*number);
  uint64_t failing = 0;
  if (index) {
    const uint64_t* admitted =
        versions && versions->list().ranked() ? list_->admitted_ranks(*number, versions->list()) : nullptr;
    if (admitted) {
      const uint64_t present = versions->rank_bits();
      if (holds_with_all(present, index->admitted_by_all, index->forbidden_by_any)) return {Narrowing::Unchanged, nullptr, {}};
      for (size_t k = 0; k < index->distinct.size(); ++k) {
        const uint64_t bit = uint64_t{1} << k;
        const bool fails = (index->conflicts & bit) != 0 ? (present & ~admitted[k]) == 0 : (present & admitted[k]) == 0;
        if (fails) failing |= bit;
      }
      failing &= ~index->rangeless;
    } else {
      for (size_t k = 0; k < index->distinct.size(); ++k) {
        if (cannot_both_hold(*index->distinct[k], requirement())) failing |= uint64_t{1} << k;
      }
    }
    if (failing == 0) return {Narrowing::Unchanged, nullptr, {}};
  }

  // The variants' requirements name the family with the list's own name
  // object, which they then match by address.
  const SharedStr& own_name = list_->family_name(*number);
  // Whether a variant goes: with the index, a lookup by ordinal; otherwise a
  // test of its family bits and, for a variant with a requirement on the
  // family, that requirement tested against the request.
  auto cannot_hold_with_request = [&](const PackageVariant& variant) {
    const Requirement* dependency = variant.requirements().find(own_name);
    return dependency && cannot_both_hold(*dependency, requirement());
  };
  auto gone = [&](const PackageVariant& variant) {
    if (!index) return variant.family_bits().test(*number) && cannot_hold_with_request(variant);
    const uint8_t id = index->of_variant[variant.ordinal()];
    return id != 0 && ((failing >> (id - 1)) & 1) != 0;
  };
  // Most calls change nothing: find that out without writing anything.
  bool any_gone = false;
  bool any_kept = false;
  for (const PackageVariant* variant : std::span(variants_, num_variants_)) {
    (gone(*variant) ? any_gone : any_kept) = true;
    if (any_gone && any_kept) break;
  }
  if (!any_gone) return {Narrowing::Unchanged, nullptr, {}};
  if (any_kept) {
    return {Narrowing::Changed,
            narrowed(memory, [](const SliceEntry&) { return true; }, [&](const PackageVariant& v) { return !gone(v); }),
            {}};
  }
  // Every variant is gone: only now are the records worth making.
  std::vector<Reduction> reductions;
  for (const PackageVariant* variant : std::span(variants_, num_variants_)) {
    reductions.push_back(Reduction{variant->index(), *variant->requirements().find(own_name), requirement(),
                                   variant->name(), variant->version()});
  }
  return {Narrowing::Emptied, nullptr, std::move(reductions)};
}

// ---- Common requirements ----------------------------------------------------

void PackageVariantSlice::common_requirements(RequirementRefs& into, std::vector<uint32_t>& numbers) const {
  // A single variant's own requirements are the common ones: they are read
  // from its list, which the variant's line leads to, rather than through
  // the family list's indexes, which lie apart.
  const bool single = num_variants() == 1;
  const std::span<PackageVariant* const> variants(variants_, num_variants_);
  // In name order, so that extraction order is fixed.
  for (const auto& [number, family] : common_fams()) {
    if (single) {
      const Requirement* own = only_variant_->requirements().find(family);
      VEK_CHECK(own && own->range(), "a lone variant requires each of its common families");
      if (own->sep() == '-' && !own->weak() && !own->conflict()) {
        into.push_back_borrowed(*own);
        numbers.push_back(number);
        continue;
      }
    }
    std::optional<VersionRange> range;
    auto add = [&](const Requirement* dependency) {
      VEK_CHECK(dependency, "every variant depends on a common family");
      VEK_CHECK(dependency->range(), "a non-conflict requirement always has a range");
      // Variants of one version share their base requirements' ranges.
      if (range && range->same_object(*dependency->range())) return;
      range = range ? range->union_(*dependency->range()) : *dependency->range();
    };
    // With the list's index on the family, the variants' few distinct
    // requirements are merged once each (the union is the same in any
    // order); without it, each variant's is looked up by name.
    const DependencyIndex* index = single ? nullptr : list_->current_dependencies_on(number);
    if (index) {
      uint64_t present = 0;
      for (const PackageVariant* variant : variants) {
        const uint8_t id = index->of_variant[variant->ordinal()];
        VEK_CHECK(id != 0, "every variant depends on a common family");
        present |= uint64_t{1} << (id - 1);
      }
      for (; present != 0; present &= present - 1) add(index->distinct[std::countr_zero(present)]);
    } else {
      for (const PackageVariant* variant : variants) add(variant->requirements().find(family));
    }
    into.emplace_back('-', family, range ? std::move(range) : VersionRange::any(), false, false);
    numbers.push_back(number);
  }
}

// ---- Splitting --------------------------------------------------------------

void PackageVariantSlice::sort_entry(size_t i, const SolverContext& context) {
  VEK_CHECK(i < num_entries_, "index out of bounds");
  SliceEntry& entry = entries_[i];
  // Sorting a sorted entry, or one with a single variant, changes nothing.
  if (entry.sorted || entry.size < 2) return;
  const uint32_t* places = list_->preference_places(list_->built_entry_at(entry.rank), context);
  std::sort(variants_ + entry.first, variants_ + entry.first + entry.size,
            [&](const PackageVariant* a, const PackageVariant* b) { return places[a->ordinal()] < places[b->ordinal()]; });
  entry.sorted = true;
}

// Reversing the block of their variants reverses the entries' order and
// each entry's variants; the latter are put back.
void PackageVariantSlice::reverse_entries(uint32_t from, uint32_t to) {
  if (to - from < 2) return;
  const uint32_t begin = entries_[from].first;
  const uint32_t end = entries_[to - 1].first + entries_[to - 1].size;
  std::reverse(variants_ + begin, variants_ + end);
  std::reverse(entries_ + from, entries_ + to);
  uint32_t at = begin;
  for (uint32_t i = from; i < to; ++i) {
    SliceEntry& entry = entries_[i];
    entry.first = at;
    std::reverse(variants_ + at, variants_ + at + entry.size);
    at += entry.size;
  }
}

SplitPoint PackageVariantSlice::split_point(bool common_extracted, const SolverContext& context) {
  if (!sorted_) {
    // Ascending until now, so descending is the reverse, but for a run of
    // equal versions, which keeps its order as a stable sort would.
    reverse_entries(0, num_entries_);
    for (uint32_t run = 0; run < num_entries_;) {
      uint32_t end = run + 1;
      while (end < num_entries_ && *entries_[end].version == *entries_[run].version) ++end;
      reverse_entries(run, end);
      run = end;
    }
    sorted_ = true;
  }

  if (num_variants() > 2) {
    // S: the families that the best variant requires and that are not yet
    // extracted. The first half is the longest leading run of variants (in
    // preference order) that all still require one of them.
    std::array<std::byte, 512> buffer;  // room for the usual few
    std::pmr::monotonic_buffer_resource memory(buffer.data(), buffer.size());
    std::pmr::vector<NumberedFamily> shared(&memory);
    sort_entry(0, context);
    const PackageVariant& best = *variants_[entries_[0].first];
    best.family_bits().for_each([&](uint32_t number) {
      const SharedStr& family = list_->family_name(number);
      if (best.requires_family(number, family) && !was_extracted(number, common_extracted)) {
        shared.push_back({number, BorrowedStr(family)});
      }
    });
    if (!shared.empty()) {
      for (uint32_t e = 0; e < num_entries_; ++e) {
        sort_entry(e, context);
        const SliceEntry& entry = entries_[e];
        for (uint32_t k = 0; k < entry.size; ++k) {
          const PackageVariant& variant = *variants_[entry.first + k];
          std::erase_if(shared, [&](const NumberedFamily& f) { return !variant.requires_family(f.number, f.name); });
          if (!shared.empty()) continue;
          VEK_CHECK(e > 0 || k > 0, "split point cannot be the very first variant");
          if (k == 0) return {e - 1, entries_[e - 1].size};
          return {e, k};
        }
      }
      VEK_UNREACHABLE(
          "internal error: entered unreachable code: split() called on a slice with a common dependency family "
          "\u2014 it should have been extracted instead");
    }
  }

  // The single most preferred variant against the rest.
  sort_entry(0, context);
  return {0, 1};
}

// An entry that the point divides goes in parts to both halves, each part
// in preference order; a whole entry keeps its order as it is.
PackageVariantSlice* PackageVariantSlice::head(SplitPoint point, SearchMemory& memory) const {
  VEK_CHECK(point.entry < num_entries_, "index out of bounds");
  const SliceEntry& at = entries_[point.entry];
  const bool divided = point.variant < at.size;
  PackageVariantSlice* slice = allocate(memory, *list_, sorted_, point.entry + 1, at.first + point.variant);
  std::copy(entries_, entries_ + point.entry + 1, slice->entries_);
  std::copy(variants_, variants_ + at.first + point.variant, slice->variants_);
  slice->entries_[point.entry].size = point.variant;
  slice->entries_[point.entry].sorted = divided || at.sorted;
  slice->num_entries_ = point.entry + 1;
  slice->num_variants_ = at.first + point.variant;
  slice->finish();
  return slice;
}

PackageVariantSlice* PackageVariantSlice::tail(SplitPoint point, SearchMemory& memory) {
  VEK_CHECK(point.entry < num_entries_, "index out of bounds");
  const SliceEntry at = entries_[point.entry];
  const bool divided = point.variant < at.size;
  const uint32_t from_entry = point.entry + (divided ? 0 : 1);
  const uint32_t from_variant = at.first + point.variant;
  PackageVariantSlice* target = narrowing_target(memory, num_entries_ - from_entry, num_variants_ - from_variant);
  for (uint32_t i = from_entry; i < num_entries_; ++i) {
    SliceEntry entry = entries_[i];
    if (i == point.entry) {
      entry.first += point.variant;
      entry.size -= point.variant;
      entry.sorted = true;
    }
    entry.first -= from_variant;
    target->entries_[i - from_entry] = entry;
  }
  std::copy(variants_ + from_variant, variants_ + num_variants_, target->variants_);
  target->num_entries_ = num_entries_ - from_entry;
  target->num_variants_ = num_variants_ - from_variant;
  target->finish();
  return target;
}

bool PackageVariantSlice::was_extracted(uint32_t number, bool common_extracted) const {
  if (!common_extracted) return false;
  // A slice's common families are few: a scan by number compares no names.
  const std::span<const NumberedFamily> common = common_fams();
  return std::any_of(common.begin(), common.end(), [&](const NumberedFamily& f) { return f.number == number; });
}

// ---- Derived values ---------------------------------------------------------

const VersionRange& PackageVariantSlice::cover_versions() const {
  // In ascending order: a split slice lists its versions descending.
  const size_t n = num_entries_;
  return keep(covered_range_, memory_->arena.make<VersionRange>(VersionRange::of_versions(
                                  n, [&](size_t i) -> const VekVersion& { return *entries_[sorted_ ? n - 1 - i : i].version; })));
}

const Requirement& PackageVariantSlice::make_package_request() const {
  return keep(package_request_,
              memory_->arena.make<Requirement>('-', list_->name(), covered_range(), false, false));
}

std::span<const PackageVariantSlice::NumberedFamily> PackageVariantSlice::find_common_fams() const {
  // The families whose bit every variant has. A variant's bits also stand for
  // its conflict requirements: where some variant has any, each family is
  // asked of every variant by name.
  const std::span<PackageVariant* const> variants(variants_, num_variants_);
  FamilyBits shared = variants[0]->family_bits();
  bool by_name = variants[0]->has_fam_conflicts();
  for (const PackageVariant* variant : variants.subspan(1)) {
    shared &= variant->family_bits();
    by_name |= variant->has_fam_conflicts();
  }
  auto required_by_all = [&](const SharedStr& family) {
    return std::all_of(variants.begin(), variants.end(),
                       [&](const PackageVariant* variant) { return variant->requires_family(family); });
  };
  // Counted first, so that the array is made to size. A name is the list's,
  // which outlives the slice: the array needs no destroying.
  uint32_t count = 0;
  shared.for_each([&](uint32_t number) { count += !by_name || required_by_all(list_->family_name(number)); });
  auto* items = static_cast<NumberedFamily*>(
      memory_->arena.allocate(count * sizeof(NumberedFamily), alignof(NumberedFamily)));
  uint32_t at = 0;
  shared.for_each([&](uint32_t number) {
    const SharedStr& family = list_->family_name(number);
    if (!by_name || required_by_all(family)) ::new (items + at++) NumberedFamily{number, BorrowedStr(family)};
  });
  sort_by_name(std::span(items, count), [](const NumberedFamily& f) -> const SharedStr& { return f.name.get(); });
  return keep(common_fams_, memory_->arena.make<std::span<const NumberedFamily>>(items, count));
}

const FamilyBits& PackageVariantSlice::gather_fam_requires() const {
  auto* families = ::new (memory_->arena.allocate(sizeof(FamilyBits), alignof(FamilyBits))) FamilyBits();
  for (const PackageVariant* variant : std::span(variants_, num_variants_)) *families |= variant->family_bits();
  // Most sets need no destroying (see `FamilyBits::spills`).
  if (families->spills()) memory_->arena.destroy_on_release(families);
  return keep(fam_requires_, families);
}

}  // namespace vek
