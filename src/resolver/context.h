// File: context.h
//
// Where a solve gets its packages from, and what the whole solve shares.
//
//   `FamilyVersions`  one family's versions: version text -> `PackageData`, in
//                     the order in which they were supplied (the caller's list
//                     or a loader's result). Immutable once handed out.
//   `PackageRepo`     the families of one solve: supplied up front (a
//                     `PackageTable`) and/or loaded on demand through a
//                     `Loader`, with caching rules that keep loader calls few.
//   `SolverContext`   the merged requests, the repository, the variant-list
//                     cache and the selection mode of one solve.
//
// Example:
//   auto repo = PackageRepo::create(nullptr, load);   // load("foo", 1+<2) ...
//   repo->get_family("foo", parse("1+<2"));           // calls load once
//   repo->get_family("foo", parse("1.5"));            // inside 1+<2: cached, same object
//   repo->get_family("foo", parse("3"));              // calls load with 1+<2|3
//   repo->get_family("foo", std::nullopt);            // calls load for all versions
//
// Everything here is single-threaded and shared by non-atomic counts.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/in_use.h"
#include "base/name_numbering.h"
#include "base/position_index.h"
#include "base/rc.h"
#include "base/mark_arena.h"
#include "resolver/package_data.h"
#include "resolver/requirement.h"
#include "version/range.h"

namespace vek {

// FamilyVersions: a family's version map. Versions keep their insertion order,
// which decides the order of versions that compare equal (1.0 and -1.0), so
// that no result depends on hashing. Versions are told apart by their exact
// text.
//
// A family holds a handle on each of its records, but for a family made of
// records lent by a supplied table (`lent`), which keeps them alive for as
// long as the solve that uses the family: a solve makes hundreds of such
// families, and a count taken and dropped on each of their records is an
// atomic operation on a line of memory of its own. A lent family also keeps
// its entries in the memory right after itself, its size known when it is
// made, so that making and freeing one is one allocation each way.
class FamilyVersions : public RcBase {
 public:
  FamilyVersions() = default;
  ~FamilyVersions();
  FamilyVersions(const FamilyVersions&) = delete;
  FamilyVersions& operator=(const FamilyVersions&) = delete;
  // An empty family of lent records, with room for `count` and no more.
  static Rc<FamilyVersions> lent(size_t count);
  // A lent family is larger than the class: it is freed without a size.
  static void operator delete(void* at) noexcept { ::operator delete(at); }

  // Adds a version; false (nothing stored, `version` left as it was) when the
  // text is already present.
  bool insert(PackageVersionHandle&& version);
  // Adds a version, or replaces the record of a text already present (it keeps
  // its first position).
  void insert_or_assign(PackageVersionHandle version);
  // Adds a lent version that the caller knows to be new, without filing its
  // text: a family built this way (from records already screened for
  // duplicates) must not be given `insert` or `insert_or_assign`.
  void append_lent(const PackageVersion& version) { lent_entries()[lent_size_++] = &version; }

  size_t size() const noexcept { return entries().size(); }
  std::span<const PackageVersion* const> entries() const noexcept {
    if (lent_) return {lent_entries(), lent_size_};
    return entries_;
  }
  // Whether something besides the solve holds the record at `i`, so that its
  // parse is worth keeping on it: a lent record's lender, or another holder
  // of a handle (a Python object, a loader's own table). A record that only
  // the solve holds (read afresh by a loader) dies with the solve.
  bool held_beyond_solve(size_t i) const noexcept { return lent_ || held_[i].use_count() > 1; }
  // A weak handle on the record at `i`.
  std::weak_ptr<const PackageVersion> weak_handle(size_t i) const {
    return lent_ ? entries()[i]->weak_from_this() : std::weak_ptr<const PackageVersion>(held_[i]);
  }

 private:
  // Finds the entry of `version`'s text, filing `version` when there is none.
  std::pair<uint32_t, bool> file(const PackageVersion& version);
  const PackageVersion** lent_entries() const noexcept {
    return reinterpret_cast<const PackageVersion**>(const_cast<FamilyVersions*>(this) + 1);
  }

  std::vector<const PackageVersion*> entries_;  // unless lent
  std::vector<PackageVersionHandle> held_;      // by position, unless lent
  bool lent_ = false;
  uint32_t lent_size_ = 0;
  PositionIndex index_;  // of `entries_` by version text
};

// What a loader returns: the versions found; empty = no such family.
using LoadedFamily = std::vector<PackageVersionHandle>;
// Loads a family, for at least the versions in the range (all when absent).
// It may throw; the exception leaves `get_family` with nothing stored.
using Loader = std::function<LoadedFamily(std::string_view family, const std::optional<VersionRange>& range)>;

// FamilyEntry: what the repository remembers of one family.
struct FamilyEntry {
  // The range the family was loaded for; absent = all versions (complete).
  std::optional<VersionRange> loaded_range;
  // The versions found; null = the family does not exist, as far as that load
  // could tell.
  Rc<FamilyVersions> family;
};

class PackageTable;

class PackageRepo : public RcBase {
 public:
  // The families of `supplied` (if any) complete, never loaded; the others
  // through `loader`, or absent without one.
  static Rc<PackageRepo> create(Rc<PackageTable> supplied, Loader loader);
  ~PackageRepo();

  // Every known version of `name`, loaded if the table does not cover `range`
  // yet; null = no such family. While an entry is not replaced, every call
  // returns the same object: a different object means that it was reloaded.
  Rc<FamilyVersions> get_family(std::string_view name, const std::optional<VersionRange>& range);
  // The table of supplied families, if any: its families are complete and
  // never change (see `get_family`).
  const PackageTable* supplied() const noexcept { return supplied_.get(); }
  // The first version of `name` that the repository knows already, if any:
  // the one `get_family` would give first. Never loads.
  const PackageVersion* known_first_version(std::string_view name) const;

 private:
  struct NameHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
  };
  struct NameEq {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const noexcept { return a == b; }
  };

  Rc<PackageTable> supplied_;  // may be null
  Loader loader_;              // may be empty
  // The families loaded so far.
  std::unordered_map<std::string, FamilyEntry, NameHash, NameEq> families_;
  InUseFlag table_in_use_;
};

class PackageVariantCache;

// SolverContext: built once per solve by the solver, which owns it; its
// fields never change, but for the variant-list cache with the memory of its
// lists, and the numbers of the families met.
class SolverContext {
 public:
  SolverContext(RequirementList request_list, Rc<PackageRepo> repo, bool intersection_priority);
  ~SolverContext();
  SolverContext(const SolverContext&) = delete;
  SolverContext& operator=(const SolverContext&) = delete;

  // The caller's requests merged per family (or their first conflicting pair).
  const RequirementList& request_list() const noexcept { return request_list_; }
  PackageRepo& repo() const noexcept { return *repo_; }
  PackageVariantCache& variant_cache() const noexcept { return *variant_cache_; }
  // True for "intersection_priority", false for "version_priority".
  bool intersection_priority() const noexcept { return intersection_priority_; }
  // The family names and the ranges of the requirements parsed for this
  // solve to keep.
  const Rc<NameTable>& names() const noexcept { return names_; }
  const Rc<RangeTable>& ranges() const noexcept { return ranges_; }
  // The position in `request_list().requirements()` of the request on
  // `family`, if it is a non-conflict request.
  std::optional<uint32_t> package_request_position(const SharedStr& family) const;
  // The solve's number of `family`, numbering it if it is new: families are
  // numbered 0, 1, 2... in the order the solve first meets them, and the
  // variant cache and every search of the solve keep what they know of a
  // family in arrays indexed by its number, so that a family's name is looked
  // up once per solve.
  uint32_t family_number(const SharedStr& family) const { return family_numbers_.number(family); }
  // The number of `family`, if the solve has met it.
  std::optional<uint32_t> find_family_number(const SharedStr& family) const { return family_numbers_.find(family); }
  // Family numbers run from 0 to this, exclusive.
  uint32_t num_families() const noexcept { return family_numbers_.size(); }
  // The `SharedStr::order_key` and `SharedStr::hash` of the family numbered
  // `number`, and whether its name begins with "." (an ephemeral family),
  // known without reading the name.
  uint64_t family_order_key(uint32_t number) const noexcept { return family_numbers_.order_key(number); }
  const SharedStr& family_name(uint32_t number) const noexcept { return family_numbers_.name(number); }
  size_t family_hash(uint32_t number) const noexcept { return family_numbers_.hash(number); }
  bool family_is_ephemeral(uint32_t number) const noexcept { return (family_order_key(number) >> 56) == '.'; }
  // Where the solve's variant lists live (variant_list.h): taken back, and
  // the lists that hold more than it destroyed, when the context goes.
  MarkArena& list_memory() const noexcept { return list_memory_; }

 private:
  mutable MarkArena list_memory_;
  RequirementList request_list_;
  Rc<PackageRepo> repo_;
  // Owned; made with the context (defined with the cache).
  std::unique_ptr<PackageVariantCache> variant_cache_;
  bool intersection_priority_;
  Rc<NameTable> names_;
  Rc<RangeTable> ranges_ = make_rc<RangeTable>();
  // The positions of the non-conflict requests in `request_list_`, by the
  // hash of their family: asked for every requirement of every variant that
  // a solve sorts.
  PositionIndex package_requests_;
  mutable NameNumbering family_numbers_;
};

}  // namespace vek
