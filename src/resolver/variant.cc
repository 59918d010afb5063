#include "resolver/variant.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <memory_resource>
#include <numeric>
#include <string>
#include <unordered_set>

#include "base/fault.h"
#include "resolver/slice.h"

namespace vek {

// ---- PackageVariant ---------------------------------------------------------

PackageVariant::PackageVariant(SharedStr name, VekVersion version, std::optional<uint32_t> index,
                               RequirementList requirements, FamilyBits family_bits, uint32_t ordinal, bool kept)
    : ordinal_(ordinal),
      has_fam_conflicts_(!requirements.conflict_names().empty()),
      kept_(kept),
      family_bits_(std::move(family_bits)),
      requires_(std::move(requirements)),
      name_(std::move(name)),
      version_(std::move(version)),
      index_(index) {}

bool PackageVariant::requires_family(const SharedStr& family) const {
  const Requirement* r = requires_.find(family);
  return r && !r->conflict();
}

// ---- VariantKey -------------------------------------------------------------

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
  if (const auto c = a.requested_count <=> b.requested_count; c != 0) return c;
  const size_t nr = std::min(a.requested.size(), b.requested.size());
  for (size_t i = 0; i < nr; ++i) {
    if (const auto c = a.requested[i].first <=> b.requested[i].first; c != 0) return c;
    if (const auto c = compare_range_keys(*a.requested[i].second, *b.requested[i].second); c != 0) return c;
  }
  if (const auto c = a.requested.size() <=> b.requested.size(); c != 0) return c;
  if (const auto c = a.additional_count <=> b.additional_count; c != 0) return c;
  const size_t na = std::min(a.additional.size(), b.additional.size());
  for (size_t i = 0; i < na; ++i) {
    if (const auto c = compare_range_keys(*a.additional[i].first, *b.additional[i].first); c != 0) return c;
    if (const auto c = *a.additional[i].second <=> *b.additional[i].second; c != 0) return c;
  }
  if (const auto c = a.additional.size() <=> b.additional.size(); c != 0) return c;
  return a.index <=> b.index;  // absent before present
}

namespace {

// The key of `variant` for requests at the positions that `request_position`
// gives by family (nothing for a family without a non-conflict request).
template <class RequestPosition>
VariantKey sort_key(const PackageVariant& variant, RequestPosition&& request_position, bool intersection_priority,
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
    if (const std::optional<uint32_t> position = request_position(r.name())) {
      key.requested.emplace_back(-static_cast<int32_t>(*position), &r.range());
    } else if (!r.conflict()) {
      key.additional.emplace_back(&r.range(), &r.name());
    }
  }
  // In request order: the negated positions descending (a family is
  // requested once).
  std::sort(key.requested.begin(), key.requested.end(),
            [](const auto& a, const auto& b) { return a.first > b.first; });
  key.requested_count = intersection_priority ? static_cast<int32_t>(key.requested.size()) : 0;
  key.additional_count = -static_cast<int32_t>(key.additional.size());
  key.index = variant.index();
  return key;
}

// The positions of `variants` in preference order (the greatest key first),
// each variant keyed by `key_of(variant, memory)`. Keys are arrays, costly to
// compare and to move: each is computed once, and the positions are sorted by
// (key, position), which is unique. The arrays of a few variants fit on the
// stack.
template <class KeyOf, class Visit>
void visit_preference_order(std::span<const Rc<PackageVariant>> variants, KeyOf&& key_of, Visit&& visit) {
  std::array<std::byte, 4096> buffer;
  std::pmr::monotonic_buffer_resource memory(buffer.data(), buffer.size());
  std::pmr::vector<VariantKey> keys(&memory);
  keys.reserve(variants.size());
  for (const Rc<PackageVariant>& variant : variants) keys.push_back(key_of(*variant, &memory));
  std::pmr::vector<uint32_t> order(variants.size(), &memory);
  std::iota(order.begin(), order.end(), 0);
  std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    const std::strong_ordering c = keys[a] <=> keys[b];
    return c != 0 ? c < 0 : a < b;
  });
  for (size_t i = order.size(); i-- > 0;) visit(order[i]);
}

}  // namespace

VariantKey variant_sort_key(const PackageVariant& variant, const SolverContext& context,
                            std::pmr::memory_resource* memory) {
  return sort_key(
      variant, [&](const SharedStr& family) { return context.package_request_position(family); },
      context.intersection_priority(), memory);
}

// ---- PackageEntry -----------------------------------------------------------

PackageEntry::PackageEntry(const VekVersion& version, uint32_t rank, uint32_t capacity, bool sorted,
                           Recycler* memory)
    : version_(&version), rank_(rank), capacity_(capacity), sorted_(sorted), memory_(memory) {
  std::uninitialized_default_construct_n(storage(), capacity_);
}

PackageEntry::~PackageEntry() { std::destroy_n(storage(), capacity_); }

void PackageEntry::operator delete(PackageEntry* entry, std::destroying_delete_t) noexcept {
  // An entry of a solve's recycler lives in a slice, which holds the
  // solve's context (and so the recycler) past its entries.
  Recycler* memory = entry->memory_;
  const size_t bytes = bytes_for(entry->capacity_);
  entry->~PackageEntry();
  if (memory) {
    memory->recycle(entry, bytes);
  } else {
    ::operator delete(entry);
  }
}

Rc<PackageEntry> PackageEntry::make(const VekVersion& version, uint32_t rank,
                                    std::span<const Rc<PackageVariant>> variants, bool sorted, Recycler* memory) {
  VEK_CHECK(!variants.empty(), "an entry holds at least one variant");
  return create(version, rank, variants.size(), sorted, memory, [&](Rc<PackageVariant>* out) {
    std::copy(variants.begin(), variants.end(), out);
    return variants.size();
  });
}

void PackageEntry::sort(const SolverContext& context) {
  if (sorted_) return;
  if (size_ >= 2) {
    const std::span<Rc<PackageVariant>> variants(storage(), size_);
    std::array<std::byte, 512> buffer;  // room for the usual few
    std::pmr::monotonic_buffer_resource memory(buffer.data(), buffer.size());
    std::pmr::vector<Rc<PackageVariant>> original(std::make_move_iterator(variants.begin()),
                                                  std::make_move_iterator(variants.end()), &memory);
    size_t place = 0;
    visit_preference_order(
        original,
        [&](const PackageVariant& variant, std::pmr::memory_resource* keys) {
          return variant_sort_key(variant, context, keys);
        },
        [&](uint32_t position) { variants[place++] = std::move(original[position]); });
  }
  sorted_ = true;
}

Rc<PackageEntry> PackageEntry::sorted_without_requests(Recycler& memory) const {
  VEK_CHECK(size_ >= 2 && size_ <= kMaxRemembered, "an entry remembers the order of a few variants");
  if (order_without_requests_ == 0) {
    uint64_t order = 0;
    size_t place = 0;
    visit_preference_order(
        variants(),
        [](const PackageVariant& variant, std::pmr::memory_resource* keys) {
          return sort_key(variant, [](const SharedStr&) { return std::optional<uint32_t>(); }, false, keys);
        },
        [&](uint32_t position) { order |= uint64_t{position} << (4 * place++); });
    order_without_requests_ = order;
  }
  return create(*version_, rank_, size_, true, &memory, [&](Rc<PackageVariant>* out) {
    for (size_t place = 0; place < size_; ++place) {
      out[place] = storage()[(order_without_requests_ >> (4 * place)) & 0xF];
    }
    return size_;
  });
}

std::optional<std::pair<Rc<PackageEntry>, Rc<PackageEntry>>> PackageEntry::split(const SolverContext& context,
                                                                                  size_t position) {
  if (position >= size_) return std::nullopt;
  sort(context);
  return std::pair{make(*version_, rank_, variants().first(position), true, &context.recycler()),
                   make(*version_, rank_, variants().subspan(position), true, &context.recycler())};
}

// ---- Parsing records -------------------------------------------------------

// ParsedPackage: a record's version and the merged requirement list of each
// of its variants, parsed without the thread's cache: they live on with the
// record, past the solve and its thread.
struct ParsedPackage {
  VekVersion version;
  // One per variant (a single one for a record without variants), in variant
  // order; absent until a solve first includes the version.
  std::optional<std::vector<RequirementList>> requirements;
  // On the first record of a family: the core of its variant list.
  Rc<PackageVariantList::Core> list;
};

void ParsedPackageDeleter::operator()(ParsedPackage* parsed) const noexcept { delete parsed; }

namespace {

// The merged requirement list of each variant of `data` (one for a record
// without variants); `parse` turns one text into a requirement.
template <class Parse>
std::vector<RequirementList> variant_requirements(const PackageData& data, Parse&& parse) {
  // The parsed texts are merged into lists of their own: until then they
  // sit on the stack, for the usual few.
  std::array<std::byte, 2048> buffer;
  std::pmr::monotonic_buffer_resource memory(buffer.data(), buffer.size());
  std::pmr::vector<Requirement> base(&memory);
  base.reserve(data.base_requires->size());
  for (const std::string& text : *data.base_requires) base.push_back(parse(text));
  std::vector<RequirementList> lists;
  if (data.variants->empty()) {
    lists.push_back(RequirementList::build(base));
    return lists;
  }
  lists.reserve(data.variants->size());
  std::pmr::vector<Requirement> parsed(&memory);  // one array for every variant's texts
  for (const RequirementTexts& extra : *data.variants) {
    parsed.clear();
    parsed.reserve(base.size() + extra.size());
    parsed.insert(parsed.end(), base.begin(), base.end());
    for (const std::string& text : extra) parsed.push_back(parse(text));
    lists.push_back(RequirementList::build(parsed));
  }
  return lists;
}

// The record's version, from its parse when kept (which it starts when the
// record is held beyond the solve: see `FamilyVersions::held_beyond_solve`).
// An unparsable text is a usage fault.
VekVersion version_of(const PackageVersion& record, bool held_beyond_solve) {
  if (record.parsed) return record.parsed->version;
  std::optional<VekVersion> version = VekVersion::parse_from_string(record.version);
  if (!version) {
    usage_fault("invalid version '" + record.version + "': \"" + std::string(kInvalidVersionToken) + "\"");
  }
  if (held_beyond_solve) record.parsed.reset(new ParsedPackage{*version, std::nullopt, {}});
  return *std::move(version);
}

}  // namespace

// ---- PackageVariantList -----------------------------------------------------

PackageVariantList::PackageVariantList(SharedStr name, Rc<FamilyVersions> family, Rc<Core> core,
                                       Rc<NameTable> names, Rc<RangeTable> ranges)
    : name_(std::move(name)),
      family_(std::move(family)),
      names_(std::move(names)),
      ranges_(std::move(ranges)),
      core_(std::move(core)) {}

Rc<PackageVariantList::Core> PackageVariantList::kept_core(const SharedStr& name, const FamilyVersions& family) {
  const std::span<const PackageVersion* const> records = family.entries();
  const ParsedPackage* parsed = records[0]->parsed.get();
  if (!parsed || !parsed->list) return nullptr;
  const Core& core = *parsed->list;
  if (core.name != name || core.others.size() + 1 != records.size()) return nullptr;
  for (size_t i = 1; i < records.size(); ++i) {
    // A record that is still alive is the only one at its address.
    const Core::Other& other = core.others[i - 1];
    if (other.record != records[i] || other.handle.expired()) return nullptr;
  }
  return parsed->list;
}

Rc<PackageVariantList::Core> PackageVariantList::build_core(const SharedStr& name, const FamilyVersions& family) {
  const std::span<const PackageVersion* const> records = family.entries();
  auto core = make_rc<Core>();
  core->name = name;
  core->entries.reserve(records.size());
  bool every_record_kept = true;
  for (size_t i = 0; i < records.size(); ++i) {
    core->entries.push_back(
        LazyEntry{static_cast<uint32_t>(i), version_of(*records[i], family.held_beyond_solve(i)), false, nullptr, {}});
    every_record_kept = every_record_kept && records[i]->parsed;
  }
  // Stable: versions that compare equal keep the order they were supplied in.
  // Families mostly come in order already, which a sort would find out only
  // after allocating its buffer.
  const auto by_version = [](const LazyEntry& a, const LazyEntry& b) { return a.version < b.version; };
  if (!std::is_sorted(core->entries.begin(), core->entries.end(), by_version)) {
    std::stable_sort(core->entries.begin(), core->entries.end(), by_version);
  }
  if (core->entries.size() <= kMaxRanked &&
      std::none_of(core->entries.begin(), core->entries.end(),
                   [](const LazyEntry& entry) { return entry.version.dotted_key() == 0; })) {
    auto ranked = make_rc<RankedKeys>();
    for (const LazyEntry& entry : core->entries) ranked->keys.push_back(entry.version.dotted_key());
    core->ranked_keys = std::move(ranked);
  }
  if (!every_record_kept) return core;
  core->kept = true;
  core->others.reserve(records.size() - 1);
  for (size_t i = 1; i < records.size(); ++i) core->others.push_back(Core::Other{family.weak_handle(i), records[i]});
  records[0]->parsed->list = core;
  return core;
}

Rc<PackageVariantList> PackageVariantList::create(const SolverContext& context, const SharedStr& name,
                                                  const std::optional<VersionRange>& range) {
  Rc<FamilyVersions> family = context.repo().get_family(name.view(), range);
  if (!family) return nullptr;
  Rc<Core> core = kept_core(name, *family);
  if (!core) core = build_core(context.names()->keepable(name), *family);
  return Rc<PackageVariantList>(new PackageVariantList(name, std::move(family), std::move(core), context.names(),
                                                         context.ranges()));
}

const Rc<PackageEntry>& PackageVariantList::built_entry(const LazyEntry& lazy) const {
  if (lazy.built) return lazy.entry;
  InUseGuard guard(lazy.in_use, "variant list entry already in use");
  const PackageVersion& record = *family_->entries()[lazy.record];

  // A kept parse holds the lists for later solves; otherwise they are parsed
  // through the thread's cache and live as long as this solve's variants.
  std::vector<RequirementList> unkept;
  const std::vector<RequirementList>* lists = &unkept;
  if (ParsedPackage* parsed = record.parsed.get()) {
    if (!parsed->requirements) {
      parsed->requirements = variant_requirements(record.data, [this](std::string_view text) {
        return Requirement::parse_unshared(text, *names_, *ranges_);
      });
    }
    lists = &*parsed->requirements;
  } else {
    unkept = variant_requirements(record.data, [](std::string_view text) { return Requirement::parse(text); });
  }

  std::array<std::byte, 512> buffer;  // room for the usual few variants
  std::pmr::monotonic_buffer_resource memory(buffer.data(), buffer.size());
  std::pmr::vector<Rc<PackageVariant>> variants(&memory);
  variants.reserve(lists->size());
  for (size_t i = 0; i < lists->size(); ++i) {
    const RequirementList& requirements = (*lists)[i];
    // A variant whose own requirements cannot all hold is never a candidate,
    // and neither is one that forbids its own version (such as "!a" in a).
    if (requirements.conflict()) continue;
    if (const Requirement* own = requirements.find(name_);
        own && own->conflict() && own->range() && own->range()->contains(lazy.version)) {
      continue;
    }
    const std::optional<uint32_t> index =
        record.data.variants->empty() ? std::nullopt : std::optional(static_cast<uint32_t>(i));
    const auto ordinal = static_cast<uint32_t>(core_->built_variants.size());
    variants.push_back(make_rc<PackageVariant>(core_->name, lazy.version, index, requirements,
                                               number_families(requirements), ordinal, lists != &unkept));
    core_->built_variants.push_back(variants.back().get());
  }

  if (!variants.empty()) {
    // Every index is behind now (see `rank_summary`).
    core_->rank_summaries.clear();
    const auto rank = static_cast<uint32_t>(&lazy - core_->entries.data());
    lazy.entry = PackageEntry::make(lazy.version, rank, variants, false);
  }
  lazy.built = true;
  return lazy.entry;
}

bool PackageVariantList::requests_none_of(const PackageEntry& entry, const SolverContext& context) const {
  FamilyBits families;
  for (const Rc<PackageVariant>& variant : entry.variants()) families |= variant->family_bits();
  families.for_each([&](uint32_t number) {
    if (requests_known_.test(number)) return;
    requests_known_.set(number);
    if (context.package_request_position(core_->families[number])) requested_.set(number);
  });
  return !families.intersects(requested_);
}

std::optional<uint32_t> PackageVariantList::family_number(const SharedStr& family) const {
  const std::vector<SharedStr>& families = core_->families;
  return core_->family_numbers.find(static_cast<uint32_t>(family.hash()),
                                    [&](uint32_t n) { return families[n] == family; });
}

FamilyBits PackageVariantList::number_families(const RequirementList& requirements) const {
  std::vector<SharedStr>& families = core_->families;
  FamilyBits bits;
  auto number = [&](const SharedStr& family) {
    const auto [at, fresh] =
        core_->family_numbers.insert(static_cast<uint32_t>(family.hash()), static_cast<uint32_t>(families.size()),
                                     [&](uint32_t number) { return families[number] == family; });
    if (fresh) families.push_back(family);
    bits.set(at);
  };
  for (const SharedStr& family : requirements.names()) number(family);
  for (const SharedStr& family : requirements.conflict_names()) number(family);
  return bits;
}

const PackageVariantList::DependencyIndex* PackageVariantList::catch_up_dependencies_on(uint32_t number) const {
  std::vector<std::unique_ptr<DependencyIndex>>& indexes = core_->dependency_indexes;
  if (number >= indexes.size()) indexes.resize(core_->families.size());
  if (!indexes[number]) indexes[number] = std::make_unique<DependencyIndex>();
  DependencyIndex& index = *indexes[number];
  if (index.too_varied) return nullptr;
  const SharedStr& family = core_->families[number];
  const std::vector<const PackageVariant*>& built_variants = core_->built_variants;
  const size_t caught_up = index.of_variant.size();
  index.of_variant.resize(built_variants.size());  // 0: no requirement on the family
  for (size_t ordinal = caught_up; ordinal < built_variants.size(); ++ordinal) {
    const PackageVariant& variant = *built_variants[ordinal];
    if (!variant.family_bits().test(number)) continue;
    const Requirement* dependency = variant.requirements().find(family);
    if (!dependency) continue;
    const auto same = std::find_if(index.distinct.begin(), index.distinct.end(), [&](const Requirement* seen) {
      return seen->conflict() == dependency->conflict() && seen->range() == dependency->range();
    });
    const auto position = static_cast<size_t>(same - index.distinct.begin());
    if (position == index.distinct.size()) {
      if (index.distinct.size() == DependencyIndex::kMaxDistinct) {
        index = DependencyIndex{};
        index.too_varied = true;
        return nullptr;
      }
      const uint64_t bit = uint64_t{1} << position;
      if (dependency->conflict()) index.conflicts |= bit;
      if (!dependency->range()) index.rangeless |= bit;
      index.distinct.push_back(dependency);
    }
    index.of_variant[ordinal] = static_cast<uint8_t>(1 + position);
  }
  summarize_ranks(number);
  return &index;
}

namespace {

// Where a bounded interval end falls among `keys` (ascending dotted keys):
// the position of the first key past it, a key equal to the end's version
// counting as past an inclusive upper or exclusive lower end. Nothing when
// the version has no key.
std::optional<size_t> position_of_end(const Bound& end, std::span<const uint64_t> keys, bool upper) {
  const uint64_t key = end.version.dotted_key();
  if (key == 0) return std::nullopt;
  const bool equal_is_past = (end.kind == BoundKind::Inclusive) == upper;
  const auto at = equal_is_past ? std::upper_bound(keys.begin(), keys.end(), key)
                                : std::lower_bound(keys.begin(), keys.end(), key);
  return static_cast<size_t>(at - keys.begin());
}

// The versions among `keys` (ascending dotted keys) that `range` admits, as
// bits by position; nothing when a bound of the range has no key.
std::optional<uint64_t> admitted_by(const VersionRange& range, std::span<const uint64_t> keys) {
  uint64_t mask = 0;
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

}  // namespace

void PackageVariantList::entries_in(const VersionRange& range, std::pmr::vector<Rc<PackageEntry>>& out) const {
  // A ranked list finds the versions in range by their keys, and reads only
  // those versions' entries.
  if (const RankedKeys* ranked = core_->ranked_keys.get()) {
    if (const std::optional<uint64_t> admitted = admitted_by(range, ranked->keys)) {
      for (uint64_t ranks = *admitted; ranks != 0; ranks &= ranks - 1) {
        if (const Rc<PackageEntry>& entry = built_entry(core_->entries[std::countr_zero(ranks)])) out.push_back(entry);
      }
      return;
    }
  }
  for (const LazyEntry& lazy : core_->entries) {
    if (!range.contains(lazy.version)) continue;
    if (const Rc<PackageEntry>& entry = built_entry(lazy)) out.push_back(entry);
  }
}

const uint64_t* PackageVariantList::measure_admitted_ranks(uint32_t family, const PackageVariantList& of) const {
  VEK_CHECK(of.ranked() && family < core_->dependency_indexes.size() && core_->dependency_indexes[family],
            "a usable index and a ranked list");
  DependencyIndex& index = *core_->dependency_indexes[family];
  if (index.admitted_of.get() != of.core_->ranked_keys.get()) {
    index.admitted_of = of.core_->ranked_keys;
    index.admitted.clear();
    index.admitted_keyed = true;
    index.admitted_by_all = ~uint64_t{0};
    index.forbidden_by_any = 0;
  }
  index.admitted.reserve(index.distinct.capacity());
  for (size_t k = index.admitted.size(); index.admitted_keyed && k < index.distinct.size(); ++k) {
    const std::optional<VersionRange>& range = index.distinct[k]->range();
    const std::optional<uint64_t> mask = range ? admitted_by(*range, index.admitted_of->keys) : uint64_t{0};
    index.admitted_keyed = mask.has_value();
    index.admitted.push_back(mask.value_or(0));
    if (!range) continue;
    if (index.distinct[k]->conflict()) {
      index.forbidden_by_any |= index.admitted.back();
    } else {
      index.admitted_by_all &= index.admitted.back();
    }
  }
  summarize_ranks(family);
  return index.admitted_keyed ? index.admitted.data() : nullptr;
}

void PackageVariantList::summarize_ranks(uint32_t family) const {
  const DependencyIndex& index = *core_->dependency_indexes[family];
  const bool measured = !index.too_varied && index.of_variant.size() == core_->built_variants.size() &&
                        index.admitted_of && index.admitted_keyed && index.admitted.size() == index.distinct.size();
  std::vector<RankSummary>& summaries = core_->rank_summaries;
  if (!measured) {
    if (family < summaries.size()) summaries[family] = RankSummary{};
    return;
  }
  if (family >= summaries.size()) summaries.resize(core_->families.size());
  summaries[family] = RankSummary{index.admitted_by_all, index.forbidden_by_any, index.admitted_of.get()};
}

// ---- PackageVariantCache ----------------------------------------------------

Rc<PackageVariantCache> make_shared_cache() { return make_rc<PackageVariantCache>(); }

Rc<PackageVariantList> PackageVariantCache::get_or_build(const SolverContext& context, const SharedStr& name,
                                                         const std::optional<VersionRange>& range) {
  const auto it = lists_.find(name);
  if (it != lists_.end()) {
    Rc<FamilyVersions> family = context.repo().get_family(name.view(), range);
    if (!family) {
      it->second = nullptr;
      return nullptr;
    }
    if (it->second && it->second->family() == family) return it->second;
    // Reloaded, or found again after it was missing: rebuild below.
  }
  Rc<PackageVariantList> list = PackageVariantList::create(context, name, range);
  lists_.insert_or_assign(name, list);
  return list;
}

Rc<PackageVariantSlice> PackageVariantCache::get_variant_slice(const Rc<SolverContext>& context,
                                                               const SharedStr& name, const VersionRange& range) {
  Rc<PackageVariantList> list = get_or_build(*context, name, range);
  if (!list) return nullptr;
  return PackageVariantSlice::create(context, std::move(list), range);
}

}  // namespace vek
