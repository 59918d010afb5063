#include "resolver/context.h"

#include <functional>
#include <new>
#include <type_traits>

#include "resolver/package_table.h"
#include "resolver/variant_cache.h"

namespace vek {

// ---- FamilyVersions ---------------------------------------------------------

FamilyVersions::~FamilyVersions() { release_records(held_); }

Rc<FamilyVersions> FamilyVersions::lent(size_t count) {
  static_assert(sizeof(FamilyVersions) % alignof(const PackageVersion*) == 0);
  static_assert(std::is_nothrow_default_constructible_v<FamilyVersions>);  // nothing to free on the way out
  void* at = ::operator new(sizeof(FamilyVersions) + count * sizeof(const PackageVersion*));
  Rc<FamilyVersions> family(new (at) FamilyVersions());
  family->lent_ = true;
  return family;
}

std::pair<uint32_t, bool> FamilyVersions::file(const PackageVersion& version) {
  return index_.insert(version.version_hash(), static_cast<uint32_t>(entries_.size()),
                       [&](uint32_t at) { return entries_[at]->version == version.version; });
}

bool FamilyVersions::insert(PackageVersionHandle&& version) {
  if (!file(*version).second) return false;
  entries_.push_back(version.get());
  held_.push_back(std::move(version));
  return true;
}

void FamilyVersions::insert_or_assign(PackageVersionHandle version) {
  const auto [at, fresh] = file(*version);
  if (fresh) {
    entries_.push_back(version.get());
    held_.push_back(std::move(version));
  } else {
    entries_[at] = version.get();
    held_[at] = std::move(version);
  }
}

// ---- PackageRepo ------------------------------------------------------------

Rc<PackageRepo> PackageRepo::create(Rc<PackageTable> supplied, Loader loader) {
  auto repo = make_rc<PackageRepo>();
  repo->supplied_ = std::move(supplied);
  repo->loader_ = std::move(loader);
  return repo;
}

PackageRepo::~PackageRepo() = default;

Rc<FamilyVersions> PackageRepo::get_family(std::string_view name, const std::optional<VersionRange>& range) {
  if (supplied_) {
    if (Rc<FamilyVersions> family = supplied_->family(name)) return family;
  }
  std::optional<VersionRange> load_range;
  {
    InUseGuard guard(table_in_use_, "package repository table already in use");
    const auto it = families_.find(name);
    if (it != families_.end()) {
      const FamilyEntry& entry = it->second;
      // A complete entry answers everything; a ranged one answers requests
      // that lie wholly inside what it was loaded for.
      if (!entry.loaded_range || (range && entry.loaded_range->issuperset(*range))) return entry.family;
      // Widen the load so that one reload covers every range asked so far.
      if (range) load_range = entry.loaded_range->union_(*range);
    } else {
      load_range = range;
    }
  }

  // The table is not held while the loader runs: it may be arbitrary code,
  // which could release the records lent to the supplied table.
  Rc<FamilyVersions> family;
  if (loader_) {
    if (supplied_) supplied_->keep_records();
    LoadedFamily loaded = loader_(name, load_range);
    if (!loaded.empty()) {
      family = make_rc<FamilyVersions>();
      for (PackageVersionHandle& version : loaded) family->insert_or_assign(std::move(version));
    }
  }

  InUseGuard guard(table_in_use_, "package repository table already in use");
  families_.insert_or_assign(std::string(name), FamilyEntry{std::move(load_range), family});
  return family;
}

const PackageVersion* PackageRepo::known_first_version(std::string_view name) const {
  if (supplied_) {
    if (const PackageVersion* first = supplied_->first_record(name)) return first;
  }
  const auto it = families_.find(name);
  if (it == families_.end() || !it->second.family || it->second.family->size() == 0) return nullptr;
  return it->second.family->entries().front();
}

// ---- SolverContext ----------------------------------------------------------

SolverContext::SolverContext(RequirementList request_list, Rc<PackageRepo> repo, bool intersection_priority)
    : request_list_(std::move(request_list)),
      repo_(std::move(repo)),
      variant_cache_(std::make_unique<PackageVariantCache>()),
      intersection_priority_(intersection_priority),
      // A family named by an earlier solve over the same records is named
      // with the same object again: the parses kept on the records then name
      // each family with one object, which compares and is found as a
      // pointer.
      names_(make_rc<NameTable>([repo = repo_](std::string_view name) {
        const PackageVersion* first = repo->known_first_version(name);
        if (!first) return SharedStr();
        if (first->family_object.empty()) first->family_object = SharedStr(name);
        return first->family_object;
      })) {
  const std::span<const Requirement> requests = request_list_.requirements();
  package_requests_.reserve(requests.size());
  for (uint32_t i = 0; i < requests.size(); ++i) {
    // A merged list names each family once: no two requests match.
    if (!requests[i].conflict()) {
      package_requests_.insert(static_cast<uint32_t>(requests[i].name().hash()), i, [](uint32_t) { return false; });
    }
  }
}

std::optional<uint32_t> SolverContext::package_request_position(const SharedStr& family) const {
  const std::span<const Requirement> requests = request_list_.requirements();
  return package_requests_.find(static_cast<uint32_t>(family.hash()),
                                [&](uint32_t at) { return requests[at].name() == family; });
}

SolverContext::~SolverContext() = default;

}  // namespace vek
