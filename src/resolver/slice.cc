#include "resolver/slice.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <memory>
#include <memory_resource>
#include <new>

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

}  // namespace

PackageVariantSlice::PackageVariantSlice(Rc<SolverContext> context, const PackageVariantList& list, bool sorted,
                                         uint32_t capacity)
    : list_(&list),
      capacity_(capacity),
      sorted_(sorted),
      context_(std::move(context)) {
  std::uninitialized_default_construct_n(storage(), capacity_);
}

PackageVariantSlice::~PackageVariantSlice() {
  Recycler& memory = context_->recycler();
  if (gathered_fam_requires_) end_in(memory, gathered_fam_requires_);
  if (covered_range_) end_in(memory, covered_range_);
  if (package_request_) end_in(memory, package_request_);
  if (common_fams_) end_in(memory, common_fams_);
  std::destroy_n(storage(), capacity_);
}

void PackageVariantSlice::operator delete(PackageVariantSlice* slice, std::destroying_delete_t) noexcept {
  end_recycled(slice, bytes_for(slice->capacity_), slice->context_);
}

template <class Fill>
Rc<PackageVariantSlice> PackageVariantSlice::make(Rc<SolverContext> context, const PackageVariantList& list,
                                                  bool sorted, size_t capacity, Fill&& fill) {
  Recycler& memory = context->recycler();
  void* block = memory.allocate(bytes_for(capacity));
  // The constructor makes null handles only, and cannot throw.
  Rc<PackageVariantSlice> slice(
      ::new (block) PackageVariantSlice(std::move(context), list, sorted, static_cast<uint32_t>(capacity)));
  const size_t count = fill(slice->storage());
  VEK_CHECK(count <= capacity, "a slice holds no more entries than it has room for");
  slice->entries_ = std::span(slice->storage(), count);
  // The fill has just read every entry: what the slice needs of them later
  // is taken now, rather than from scattered entries each time.
  size_t variants = 0;
  uint64_t ranks = 0;
  bool all_ranked = true;
  for (const Rc<PackageEntry>& entry : slice->entries_) {
    variants += entry->size();
    all_ranked &= entry->rank() < 64;
    if (all_ranked) ranks |= uint64_t{1} << entry->rank();
  }
  slice->num_variants_ = static_cast<uint32_t>(variants);
  if (all_ranked) slice->rank_bits_ = ranks;
  // One variant needs no sorting: it stays where it is for the slice's life.
  if (variants == 1) {
    slice->only_variant_ = slice->entries_[0]->variants()[0].get();
    slice->fam_requires_ = &slice->only_variant_->family_bits();
  }
  return slice;
}

Rc<PackageVariantSlice> PackageVariantSlice::create(Rc<SolverContext> context, const PackageVariantList& list,
                                                    const VersionRange& range) {
  // Gathered first, on the stack for the usual few, so that the slice is
  // made to their number (a family may have thousands of versions).
  constexpr size_t kOnStack = 64;
  std::array<std::byte, kOnStack * sizeof(Rc<PackageEntry>)> buffer;
  std::pmr::monotonic_buffer_resource memory(buffer.data(), buffer.size());
  std::pmr::vector<Rc<PackageEntry>> entries(&memory);
  entries.reserve(kOnStack);
  list.entries_in(range, *context, entries);
  if (entries.empty()) return nullptr;
  return make(std::move(context), list, false, entries.size(), [&](Rc<PackageEntry>* out) {
    std::move(entries.begin(), entries.end(), out);
    return entries.size();
  });
}

PackageEntry& PackageVariantSlice::sorted_entry(size_t i) const {
  VEK_CHECK(i < entries_.size(), "index out of bounds");
  Rc<PackageEntry>& slot = entries_[i];
  // Sorting a sorted entry, or one with a single variant, changes nothing.
  if (slot->sorted() || slot->size() < 2) return *slot;
  if (slot->size() <= PackageEntry::kMaxRemembered && list_->requests_none_of(*slot, *context_)) {
    slot = slot->sorted_without_requests(context_->recycler());
  } else {
    if (!slot.unique()) slot = slot->copy(context_->recycler());
    slot->sort(*context_);
  }
  return *slot;
}

Rc<PackageVariant> PackageVariantSlice::first_variant() const {
  if (only_variant_) return Rc<PackageVariant>(only_variant_);
  const PackageEntry& entry = sorted_entry(0);
  VEK_CHECK(entry.size() > 0, "index out of bounds");
  return entry.variants()[0];
}

Narrowed<PackageVariantSlice> PackageVariantSlice::intersect(const VersionRange& range) const {
  if (range.is_any()) return {Narrowing::Unchanged, nullptr};
  const auto kept = static_cast<size_t>(std::count_if(entries_.begin(), entries_.end(), [&](const Rc<PackageEntry>& entry) {
    return range.contains(entry->version());
  }));
  if (kept == 0) return {Narrowing::Emptied, nullptr};
  if (kept == entries_.size()) return {Narrowing::Unchanged, nullptr};
  return {Narrowing::Changed, derived(kept, [&](Rc<PackageEntry>* out) {
            return std::copy_if(entries_.begin(), entries_.end(), out,
                                [&](const Rc<PackageEntry>& entry) { return range.contains(entry->version()); }) -
                   out;
          })};
}

Reduced<PackageVariantSlice> PackageVariantSlice::reduce_by(const Requirement& requirement, ListedFamily known) const {
  if (!requirement.range()) return {Narrowing::Unchanged, nullptr, {}};
  return reduce(requirement.name(), nullptr, &requirement, known);
}

Reduced<PackageVariantSlice> PackageVariantSlice::reduce_by_versions(const SharedStr& family,
                                                                     const PackageVariantSlice& versions,
                                                                     ListedFamily known) const {
  return reduce(family, &versions, nullptr, known);
}

namespace {

// By rank: a requirement cannot hold when it admits none of the versions
// present, a conflict when it forbids them all.
bool holds_with_all(uint64_t present, uint64_t admitted_by_all, uint64_t forbidden_by_any) {
  return (present & admitted_by_all) != 0 && (present & ~forbidden_by_any) != 0;
}

}  // namespace

bool PackageVariantSlice::settled_by_summary(uint32_t number, const PackageVariantSlice& versions) const {
  const auto* summary = list_->rank_summary(number, versions.list());
  return summary && holds_with_all(versions.rank_bits(), summary->admitted_by_all, summary->forbidden_by_any);
}

Reduced<PackageVariantSlice> PackageVariantSlice::reduce(const SharedStr& family, const PackageVariantSlice* versions,
                                                         const Requirement* request, ListedFamily known) const {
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
      if (holds_with_all(present, index->admitted_by_all, index->forbidden_by_any)) {
        return {Narrowing::Unchanged, nullptr, {}};
      }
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
  // Most calls change nothing: find that out without building anything.
  auto first_reduced = std::find_if(entries_.begin(), entries_.end(), [&](const Rc<PackageEntry>& entry) {
    return std::any_of(entry->variants().begin(), entry->variants().end(),
                       [&](const Rc<PackageVariant>& v) { return gone(*v); });
  });
  if (first_reduced == entries_.end()) return {Narrowing::Unchanged, nullptr, {}};

  Rc<PackageVariantSlice> narrowed = derived(entries_.size(), [&](Rc<PackageEntry>* out) {
    Rc<PackageEntry>* next = std::copy(entries_.begin(), first_reduced, out);
    for (auto it = first_reduced; it != entries_.end(); ++it) {
      const Rc<PackageEntry>& entry = *it;
      const auto variants = entry->variants();
      const auto first_gone =
          std::find_if(variants.begin(), variants.end(), [&](const Rc<PackageVariant>& v) { return gone(*v); });
      if (first_gone == variants.end()) {
        *next++ = entry;
        continue;
      }
      Rc<PackageEntry> kept = entry->filtered(context_->recycler(), [&](const PackageVariant& v) { return !gone(v); });
      if (kept) *next++ = std::move(kept);
    }
    return static_cast<size_t>(next - out);
  });
  if (!narrowed->entries_.empty()) return {Narrowing::Changed, std::move(narrowed), {}};
  // Every variant is gone: only now are the records worth making.
  std::vector<Reduction> reductions;
  for (const Rc<PackageEntry>& entry : entries_) {
    for (const Rc<PackageVariant>& variant : entry->variants()) {
      reductions.push_back(Reduction{variant->index(), *variant->requirements().find(own_name), requirement(),
                                     variant->name(), variant->version()});
    }
  }
  return {Narrowing::Emptied, nullptr, std::move(reductions)};
}

void PackageVariantSlice::common_requirements(RequirementRefs& into, std::vector<uint32_t>& numbers) const {
  // A single variant's own requirements are the common ones: they are read
  // from its list, which the variant's line leads to, rather than through
  // the family list's indexes, which lie apart.
  const bool single = num_variants() == 1;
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
      for (const Rc<PackageEntry>& entry : entries_) {
        for (const Rc<PackageVariant>& variant : entry->variants()) {
          const uint8_t id = index->of_variant[variant->ordinal()];
          VEK_CHECK(id != 0, "every variant depends on a common family");
          present |= uint64_t{1} << (id - 1);
        }
      }
      for (; present != 0; present &= present - 1) add(index->distinct[std::countr_zero(present)]);
    } else {
      for (const Rc<PackageEntry>& entry : entries_) {
        for (const Rc<PackageVariant>& variant : entry->variants()) add(variant->requirements().find(family));
      }
    }
    into.emplace_back('-', family, range ? std::move(range) : VersionRange::any(), false, false);
    numbers.push_back(number);
  }
}

std::pair<Rc<PackageVariantSlice>, Rc<PackageVariantSlice>> PackageVariantSlice::split(bool common_extracted) const {
  if (!sorted_) {
    // Ascending until now, so descending is the reverse, but for a run of
    // equal versions, which keeps its order as a stable sort would.
    std::reverse(entries_.begin(), entries_.end());
    for (auto run = entries_.begin(); run != entries_.end();) {
      const VekVersion& version = (*run)->version();
      const auto end = std::find_if(run + 1, entries_.end(),
                                    [&](const Rc<PackageEntry>& entry) { return entry->version() != version; });
      std::reverse(run, end);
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
    const PackageVariant& best = *first_variant();
    best.family_bits().for_each([&](uint32_t number) {
      const SharedStr& family = list_->family_name(number);
      if (best.requires_family(number, family) && !was_extracted(number, common_extracted)) {
        shared.push_back({number, family});
      }
    });
    if (!shared.empty()) {
      for (size_t e = 0; e < entries_.size(); ++e) {
        const PackageEntry& entry = sorted_entry(e);
        for (size_t k = 0; k < entry.size(); ++k) {
          const PackageVariant& variant = *entry.variants()[k];
          std::erase_if(shared, [&](const NumberedFamily& f) { return !variant.requires_family(f.number, f.name); });
          if (!shared.empty()) continue;
          VEK_CHECK(e > 0 || k > 0, "split point cannot be the very first variant");
          if (k == 0) return split_at(e - 1, entries_[e - 1]->size());
          return split_at(e, k);
        }
      }
      VEK_UNREACHABLE(
          "internal error: entered unreachable code: split() called on a slice with a common dependency family "
          "\u2014 it should have been extracted instead");
    }
  }

  // The single most preferred variant against the rest.
  sorted_entry(0);
  return split_at(0, 1);
}

std::pair<Rc<PackageVariantSlice>, Rc<PackageVariantSlice>> PackageVariantSlice::split_at(size_t entry,
                                                                                          size_t variant) const {
  VEK_CHECK(entry < entries_.size(), "index out of bounds");
  const auto at = entries_.begin() + static_cast<ptrdiff_t>(entry);
  std::optional<std::pair<Rc<PackageEntry>, Rc<PackageEntry>>> parts;
  // The split point counts variants in preference order.
  if (variant < (*at)->size()) parts = sorted_entry(entry).split(*context_, variant);
  // Without parts, the entry goes whole to the first half.
  const size_t before = entry + (parts ? 0 : 1);
  const size_t after = entries_.size() - entry - 1;
  Rc<PackageVariantSlice> first = derived(before + (parts ? 1 : 0), [&](Rc<PackageEntry>* out) {
    Rc<PackageEntry>* next = std::copy(entries_.begin(), entries_.begin() + static_cast<ptrdiff_t>(before), out);
    if (parts) *next++ = std::move(parts->first);
    return static_cast<size_t>(next - out);
  });
  Rc<PackageVariantSlice> second = derived(after + (parts ? 1 : 0), [&](Rc<PackageEntry>* out) {
    Rc<PackageEntry>* next = out;
    if (parts) *next++ = std::move(parts->second);
    next = std::copy(at + 1, entries_.end(), next);
    return static_cast<size_t>(next - out);
  });
  return {std::move(first), std::move(second)};
}

const VersionRange& PackageVariantSlice::cover_versions() const {
  // In ascending order: a split slice lists its versions descending.
  const size_t n = entries_.size();
  VEK_CHECK(n > 0, "a slice is never empty");
  VersionRange covered = VersionRange::of_versions(n, [&](size_t i) -> const VekVersion& {
    return entries_[sorted_ ? n - 1 - i : i]->version();
  });
  covered_range_ = make_in<VersionRange>(context_->recycler(), std::move(covered));
  return *covered_range_;
}

const Requirement& PackageVariantSlice::make_package_request() const {
  package_request_ = make_in<Requirement>(context_->recycler(), '-', list_->name(), covered_range(), false, false);
  return *package_request_;
}

uint64_t PackageVariantSlice::gather_rank_bits() const {
  VEK_CHECK(list_->ranked(), "the list ranks its versions");
  for (const Rc<PackageEntry>& entry : entries_) rank_bits_ |= uint64_t{1} << entry->rank();
  return rank_bits_;
}

std::span<const PackageVariantSlice::NumberedFamily> PackageVariantSlice::find_common_fams() const {
  // The families whose bit every variant has. A variant's bits also stand for
  // its conflict requirements: where some variant has any, each family is
  // asked of every variant by name.
  bool first = true;
  FamilyBits shared;
  bool by_name = false;
  for (const Rc<PackageEntry>& entry : entries_) {
    for (const Rc<PackageVariant>& variant : entry->variants()) {
      if (first) {
        shared = variant->family_bits();
        first = false;
      } else {
        shared &= variant->family_bits();
      }
      by_name |= variant->has_fam_conflicts();
    }
  }
  VEK_CHECK(!first, "a slice is never empty");
  auto required_by_all = [&](const SharedStr& family) {
    for (const Rc<PackageEntry>& entry : entries_) {
      for (const Rc<PackageVariant>& variant : entry->variants()) {
        if (!variant->requires_family(family)) return false;
      }
    }
    return true;
  };
  RecycledVector<NumberedFamily> common(RecyclerAllocator<NumberedFamily>(context_->recycler()));
  shared.for_each([&](uint32_t number) {
    const SharedStr& family = list_->family_name(number);
    if (!by_name || required_by_all(family)) common.push_back({number, family});
  });
  sort_by_name(std::span(common), [](const NumberedFamily& f) -> const SharedStr& { return f.name; });
  common_fams_ = make_in<RecycledVector<NumberedFamily>>(context_->recycler(), std::move(common));
  return *common_fams_;
}

bool PackageVariantSlice::was_extracted(uint32_t number, bool common_extracted) const {
  if (!common_extracted) return false;
  // A slice's common families are few: a scan by number compares no names.
  const std::span<const NumberedFamily> common = common_fams();
  return std::any_of(common.begin(), common.end(), [&](const NumberedFamily& f) { return f.number == number; });
}

const FamilyBits& PackageVariantSlice::gather_fam_requires() const {
  FamilyBits families;
  for (const Rc<PackageEntry>& entry : entries_) {
    for (const Rc<PackageVariant>& variant : entry->variants()) families |= variant->family_bits();
  }
  gathered_fam_requires_ = make_in<FamilyBits>(context_->recycler(), std::move(families));
  fam_requires_ = gathered_fam_requires_;
  return *fam_requires_;
}

}  // namespace vek
