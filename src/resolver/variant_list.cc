/*
 * Builds and serves one family's variant list for a solve. Records come either from the supplied
 * package table, copied into storage that trails the object, or from a loaded family object the
 * list holds. A shared core (version-sorted lazy entries, the list's own family numbering,
 * dependency indexes and rank summaries) is reused from the first record's kept parse when it
 * matches, else built anew. Entries build their variants on first use, and the per-solve arrays
 * for variant places and solve numbers grow in the context's list arena.
 */
#include "resolver/variant_list.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <memory_resource>
#include <string>

#include "base/fault.h"
#include "resolver/package_table.h"
#include "resolver/preference.h"
#include "resolver/record_parse.h"
#include "resolver/variant_cache.h"

namespace vek {

// Only a supplied family gets trailing storage: capacity_ is its record count, matching the bytes
// that create allocated; a loaded family's records are borrowed from the family object.
PackageVariantList::PackageVariantList(Rc<FamilyVersions> family, std::span<const PackageVersion* const> records,
                                       const SolverContext& context)
    : memory_(&context.list_memory()),
      capacity_(family ? 0 : static_cast<uint32_t>(records.size())),
      family_(std::move(family)) {
  if (family_) {
    records_ = family_->entries();
  } else {
    std::copy(records.begin(), records.end(), storage());
    records_ = std::span(storage(), capacity_);
  }
}

// Grows by at least half so repeated small needs copy rarely; the old block stays in the arena.
// Example: size 4, needed 5 gives max(5, 6) = 6 slots, with slots 4 and 5 set to fill.
void PackageVariantList::grow(uint32_t*& array, uint32_t& size, uint32_t needed, uint32_t fill) const {
  if (needed <= size) return;
  const uint32_t grown_size = std::max(needed, size + size / 2);
  auto* grown = static_cast<uint32_t*>(memory_->allocate(grown_size * sizeof(uint32_t), alignof(uint32_t)));
  std::fill(std::copy_n(array, size, grown), grown + grown_size, fill);
  array = grown;
  size = grown_size;
}

// Reuses the core kept on the first record's parse only when its name matches and its other
// records are exactly this list's remaining records, in order and still alive; any mismatch gives
// null so a fresh core is built.
PackageVariantList::Core* PackageVariantList::kept_core(const SharedStr& name) const {
  const ParsedPackage* parsed = records_[0]->parsed.get();
  if (!parsed || !parsed->list) return nullptr;
  const Core& core = *parsed->list;
  // others holds every record but the first, hence the + 1.
  if (core.name != name || core.others.size() + 1 != records_.size()) return nullptr;
  for (size_t i = 1; i < records_.size(); ++i) {
    // A record that is still alive is the only one at its address.
    const Core::Other& other = core.others[i - 1];
    if (other.record != records_[i] || other.handle.expired()) return nullptr;
  }
  return parsed->list.get();
}

// Makes one lazy entry per record, sorted by version, and ranked keys when the list is small
// enough.
PackageVariantList::Core* PackageVariantList::build_core(const SharedStr& name) {
  auto core = make_rc<Core>();
  core->name = name;
  core->entries.reserve(records_.size());
  bool every_record_kept = true;
  for (size_t i = 0; i < records_.size(); ++i) {
    core->entries.push_back(
        LazyEntry{static_cast<uint32_t>(i), version_of(*records_[i], held_beyond_solve(i)), false, {}, {}});
    // A record with a parse can carry the core for later solves; one without makes the core this
    // list's alone.
    every_record_kept = every_record_kept && records_[i]->parsed;
  }
  // Stable: versions that compare equal keep the order they were supplied in.
  // Families mostly come in order already, which a sort would find out only
  // after allocating its buffer.
  const auto by_version = [](const LazyEntry& a, const LazyEntry& b) { return a.version < b.version; };
  if (!std::is_sorted(core->entries.begin(), core->entries.end(), by_version)) {
    std::stable_sort(core->entries.begin(), core->entries.end(), by_version);
  }
  // A list longer than kMaxRanked, or with any entry whose dotted key is 0, stays unranked.
  if (core->entries.size() <= RankedKeys::kMaxRanked &&
      std::none_of(core->entries.begin(), core->entries.end(),
                   [](const LazyEntry& entry) { return entry.version.dotted_key() == 0; })) {
    auto ranked = make_rc<RankedKeys>();
    for (const LazyEntry& entry : core->entries) ranked->keys.push_back(entry.version.dotted_key());
    core->ranked_keys = std::move(ranked);
  }
  if (!every_record_kept) {
    held_core_ = std::move(core);
    return held_core_.get();
  }
  core->kept = true;
  core->others.reserve(records_.size() - 1);
  for (size_t i = 1; i < records_.size(); ++i) core->others.push_back(Core::Other{weak_handle(i), records_[i]});
  // The new core is stored on the first record's parse for later solves, and the core it replaces
  // is held here so anything still pointing at it stays valid while this list lives.
  held_core_ = std::exchange(records_[0]->parsed->list, core);
  return core.get();
}

// Checks the supplied table first and asks the repository only when the table gives no records; an
// unknown family yields null.
PackageVariantList* PackageVariantList::create(const SolverContext& context, uint32_t number, const SharedStr& name,
                                               const std::optional<VersionRange>& range) {
  // A supplied family's records are gathered first, on the stack for the
  // usual few, so that the list is made to their number.
  std::array<std::byte, 64 * sizeof(const PackageVersion*)> buffer;
  std::pmr::monotonic_buffer_resource memory(buffer.data(), buffer.size());
  std::pmr::vector<const PackageVersion*> supplied(&memory);
  Rc<FamilyVersions> family;
  const PackageTable* table = context.repo().supplied();
  if (!table || !table->records_of(name, static_cast<uint32_t>(context.family_hash(number)), supplied)) {
    family = context.repo().get_family(name.view(), range);
    if (!family) return nullptr;
  }
  const size_t capacity = family ? 0 : supplied.size();
  MarkArena& lists = context.list_memory();
  void* block = lists.allocate(bytes_for(capacity), alignof(PackageVariantList));
  // The constructor copies handles and pointers only, and cannot throw.
  auto* list = ::new (block) PackageVariantList(std::move(family), supplied, context);
  try {
    list->core_ = list->kept_core(name);
    if (!list->core_) list->core_ = list->build_core(context.names()->keepable(name));
  } catch (...) {
    // The list sits in arena memory, so only its destructor is run; the block is not given back.
    list->~PackageVariantList();
    throw;
  }
  // Borrows the core's name, which stays valid while the core does.
  list->name_ = BorrowedStr(list->core_->name);
  // Registered only when the list owns more than arena memory, so the arena's release runs its
  // destructor.
  if (list->holds_more_than_memory()) lists.destroy_on_release(list);
  return list;
}

// Builds an entry's variants once, on first use; the in-use guard rejects a reentrant build of the
// same entry. Variants are numbered by ordinal across the whole list, and an entry whose variants
// are all skipped is still marked built, with no variants.
const PackageEntry& PackageVariantList::built_entry(const LazyEntry& lazy, const SolverContext& context) const {
  if (lazy.built) return lazy.entry;
  InUseGuard guard(lazy.in_use, "variant list entry already in use");
  const PackageVersion& record = *records_[lazy.record];

  // A kept parse holds the lists for later solves; otherwise they are parsed
  // through the thread's cache and live as long as this solve's variants.
  std::vector<RequirementList> unkept;
  // A variant is kept exactly when its lists came from the record's parse, which the lists !=
  // &unkept test below tells.
  const std::vector<RequirementList>* lists = &unkept;
  if (ParsedPackage* parsed = record.parsed.get()) {
    if (!parsed->requirements) {
      parsed->requirements = variant_requirements(record.data, [&](std::string_view text) {
        return Requirement::parse_unshared(text, *context.names(), *context.ranges());
      });
    }
    lists = &*parsed->requirements;
  } else {
    unkept = variant_requirements(record.data, [](std::string_view text) { return Requirement::parse(text); });
  }

  std::vector<Rc<PackageVariant>> variants;
  variants.reserve(lists->size());
  for (size_t i = 0; i < lists->size(); ++i) {
    const RequirementList& requirements = (*lists)[i];
    // A variant whose own requirements cannot all hold is never a candidate,
    // and neither is one that forbids its own version (such as "!a" in a).
    if (requirements.conflict()) continue;
    // Example: a variant of a that requires "!a" over a range containing this version is skipped.
    if (const Requirement* own = requirements.find(name_.get());
        own && own->conflict() && own->range() && own->range()->contains(lazy.version)) {
      continue;
    }
    // A package without variants gets no index; otherwise the index is the position in its
    // variants list, counting skipped ones.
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
    // The rank is the entry's position in the version-sorted entries: the third entry gets rank 2.
    const auto rank = static_cast<uint32_t>(&lazy - core_->entries.data());
    lazy.entry.version = &lazy.version;
    lazy.entry.rank = rank;
    lazy.entry.variants = std::move(variants);
  }
  lazy.built = true;
  return lazy.entry;
}

// Tells whether none of the families required by the entry's variants is requested. Each family
// number's request status is looked up once per list and cached in known and requested bits,
// created in the arena on first use.
bool PackageVariantList::requests_none_of(const PackageEntry& entry, const SolverContext& context) const {
  FamilyBits families;
  for (const Rc<PackageVariant>& variant : entry.variants) families |= variant->family_bits();
  if (!requests_) requests_ = memory_->make<Requested>();
  Requested& requests = *requests_;
  families.for_each([&](uint32_t number) {
    if (requests.known.test(number)) return;
    requests.known.set(number);
    if (context.package_request_position(core_->families[number])) requests.requested.set(number);
  });
  return !families.intersects(requests.requested);
}

// Writes each of the entry's variants' place in preference order into places_, indexed by ordinal;
// slots of other entries keep earlier values. Example: ordinals 7 and 8 with order {1, 0} give
// places_[8] = 0 and places_[7] = 1.
const uint32_t* PackageVariantList::place_variants(const PackageEntry& entry, const SolverContext& context) const {
  const size_t size = entry.variants.size();
  grow(places_, places_size_, static_cast<uint32_t>(core_->built_variants.size()), kUnplaced);
  std::array<std::byte, 64 * sizeof(uint32_t)> buffer;  // room for the usual few
  std::pmr::monotonic_buffer_resource memory(buffer.data(), buffer.size());
  std::pmr::vector<uint32_t> order(size, &memory);
  // A short entry whose variants reach no requested family can use the order it remembers without
  // requests; otherwise preferences are worked out with the context.
  if (size <= PackageEntry::kMaxRemembered && (size < 2 || requests_none_of(entry, context))) {
    if (size < 2) {
      order[0] = 0;
    } else {
      entry.order_without_requests(order);
    }
  } else {
    preference_order(entry.variants, &context, order);
  }
  for (uint32_t place = 0; place < size; ++place) places_[entry.variants[order[place]]->ordinal()] = place;
  return places_;
}

// Looks the family up by hash and checks equality on each candidate; empty when this list has not
// numbered it.
std::optional<uint32_t> PackageVariantList::family_number(const SharedStr& family) const {
  const std::vector<SharedStr>& families = core_->families;
  return core_->family_numbers.find(static_cast<uint32_t>(family.hash()),
                                    [&](uint32_t n) { return families[n] == family; });
}

// Maps the list's own number to the context's and stores it for later reads.
uint32_t PackageVariantList::number_in_solve(uint32_t number, const SolverContext& context) const {
  const uint32_t solve_number = context.family_number(family_name(number));
  keep_solve_number(number, solve_number);
  return solve_number;
}

void PackageVariantList::keep_solve_number(uint32_t number, uint32_t solve_number) const {
  // Sized for the families numbered so far: the list numbers more only as it
  // builds more variants.
  grow(solve_numbers_, solve_numbers_size_,
       static_cast<uint32_t>(std::max<size_t>(core_->families.size(), number + 1)), kUnnumbered);
  solve_numbers_[number] = solve_number;
}

// Numbers families in first-seen order across every variant the core builds, with requirement and
// conflict names in one numbering. Example: on an empty list, python then numpy get 0 and 1; a
// later variant naming numpy and zlib gets 1 and 2.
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

// Makes the index for a family number on demand and brings it up to the variants built so far;
// null when it is too varied or cannot catch up, otherwise its rank summary is refreshed.
const DependencyIndex* PackageVariantList::catch_up_dependencies_on(uint32_t number) const {
  std::vector<std::unique_ptr<DependencyIndex>>& indexes = core_->dependency_indexes;
  if (number >= indexes.size()) indexes.resize(core_->families.size());
  if (!indexes[number]) indexes[number] = std::make_unique<DependencyIndex>();
  DependencyIndex& index = *indexes[number];
  if (index.too_varied || !index.catch_up(number, core_->families[number], core_->built_variants)) return nullptr;
  summarize_ranks(number);
  return &index;
}

// Measures the index against another ranked list's keys and returns the admitted array only when
// it is keyed.
const uint64_t* PackageVariantList::measure_admitted_ranks(uint32_t family, const PackageVariantList& of) const {
  VEK_CHECK(of.ranked() && family < core_->dependency_indexes.size() && core_->dependency_indexes[family],
            "a usable index and a ranked list");
  DependencyIndex& index = *core_->dependency_indexes[family];
  index.measure(of.core_->ranked_keys);
  summarize_ranks(family);
  return index.admitted_keyed ? index.admitted.data() : nullptr;
}

// A summary holds only when the index is measured for the current count of built variants;
// otherwise an existing slot is reset to an empty summary.
void PackageVariantList::summarize_ranks(uint32_t family) const {
  const DependencyIndex& index = *core_->dependency_indexes[family];
  std::vector<RankSummary>& summaries = core_->rank_summaries;
  if (!index.measured(core_->built_variants.size())) {
    if (family < summaries.size()) summaries[family] = RankSummary{};
    return;
  }
  if (family >= summaries.size()) summaries.resize(core_->families.size());
  summaries[family] = RankSummary{index.admitted_by_all, index.forbidden_by_any, index.admitted_of.get()};
}

}  // namespace vek
