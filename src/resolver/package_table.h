// File: package_table.h
//
// `PackageTable` holds the packages that a caller supplies up front to one
// solve, grouped by family. Callers pass their whole repository, tens of
// thousands of versions, to every solve, which touches a few hundred of its
// families: the table is built from each record's filing key (the hashes of
// its family name and version) without reading the records themselves, keeps
// little more than those hashes, and reads a family's records only when the
// search first asks for them.
//
// Records are grouped by the hash of their family name; names are compared
// only where it matters: when a family is asked for, and when two versions of
// a group hash alike (a possible duplicate).
//
// A caller that keeps the records alive itself may lend them instead of
// handing over counted handles: the table reads a lent record through the
// caller's `RecordSource` when its family is asked for, and takes no count on
// it, since on a long list taking and releasing one count per record is most
// of the cost of the table. `keep_records()` takes those counts after all, and
// must be called before anything the caller does not control could release a
// lent record or change the source (the Python module: before any Python code
// runs during the solve).
//
// Example:
//   PackageTable::Builder builder;
//   builder.add(foo_1);  builder.add(bar_1);  builder.add(foo_2);
//   PackageTable::Built built = std::move(builder).build();   // no duplicate
//   built.table->family("foo")->entries();                   // foo_1, foo_2
//   built.table->family("baz");                              // null: not supplied
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <memory_resource>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/position_index.h"
#include "base/rc.h"
#include "resolver/context.h"
#include "resolver/package_data.h"

namespace vek {

// An allocator whose value-initialization leaves a number unwritten: the
// arrays of hashes below are sized first, then every element is written,
// and zeroing a long list's array first cost a pass of its own.
template <class T>
struct UninitializedAllocator : std::allocator<T> {
  template <class U>
  void construct(U* at) noexcept {
    ::new (static_cast<void*>(at)) U;
  }
  template <class U, class... Args>
  void construct(U* at, Args&&... args) {
    ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...);
  }
};
using HashArray = std::vector<uint32_t, UninitializedAllocator<uint32_t>>;

// A screen for equal version hashes among a family's versions: a slot per
// value of a hash's top ten bits, stamped with the family being screened. On
// a family's few versions it rarely collides, and where it does not, no two
// hashes are equal. Moving on to the next family changes the stamp, so that
// nothing is cleared between families (clearing a screen of bits cost a
// quarter of filing a family's first record).
class HashScreen {
 public:
  // Screens a new family from here on.
  void next_family() noexcept {
    if (++stamp_ == 0) {
      stamps_.fill(0);
      stamp_ = 1;
    }
  }
  // Marks `hash`: whether a hash of the same family had its top bits.
  bool mark(uint32_t hash) noexcept {
    uint16_t& slot = stamps_[hash >> 22];
    const bool collided = slot == stamp_;
    slot = stamp_;
    return collided;
  }

 private:
  std::array<uint16_t, 1024> stamps_{};
  uint16_t stamp_ = 1;  // never 0, the stamp of no family
};

class PackageTable : public RcBase {
 public:
  class Builder;
  // How a record is filed: the hashes of its family name and version.
  struct FilingKey {
    uint32_t family_hash = 0;
    uint32_t version_hash = 0;

    static FilingKey of(const PackageVersion& record) { return {hash_family(record.family), record.version_hash()}; }
  };
  // A record as filing reads it: where it is, and its key.
  struct Lent {
    const PackageVersion* record = nullptr;
    FilingKey key;

    static Lent of(const PackageVersion& record) { return {&record, FilingKey::of(record)}; }
  };
  // The lent record at a position of the order given.
  using RecordSource = std::function<const PackageVersion*(size_t position)>;
  // A record whose version text an earlier record of its family already has.
  struct Duplicate {
    std::string family;
    std::string version;
  };
  struct Built;

  static uint32_t hash_family(std::string_view name) noexcept;

  ~PackageTable();
  PackageTable(const PackageTable&) = delete;
  PackageTable& operator=(const PackageTable&) = delete;

  // Every version of `name` in the order given, made into one object the
  // first time and the same object afterwards; null when none was given.
  Rc<FamilyVersions> family(std::string_view name);
  // The same records appended to `out`, without making an object: false
  // (nothing appended) when none was given. A solve's variant lists read
  // their records this way; the table keeps them alive for the solve.
  // `hash` is `hash_family(name)`, which the caller may have at hand.
  bool records_of(const SharedStr& name, uint32_t hash, std::pmr::vector<const PackageVersion*>& out) const;
  // The first version of `name` in the order given (the first of `family`),
  // without making the family; null when none was given.
  const PackageVersion* first_record(std::string_view name) const;
  // Takes a count on every lent record and stops reading the source, so that
  // the table no longer depends on its lender. Idempotent.
  void keep_records();

 private:
  PackageTable() = default;
  // The record in grouped place `at`.
  const PackageVersion& record(uint32_t at) const { return *source_(order_.empty() ? at : order_[at]); }
  // The first duplicate in the order given, if any: among the groups of
  // `suspects` (ascending) when given, the only ones whose hashes may repeat.
  std::optional<Duplicate> first_duplicate(const std::vector<uint32_t>* suspects) const;
  // The rank in group `g` of its first record that repeats an earlier
  // version of the same family, if any.
  std::optional<uint32_t> first_duplicate_in(uint32_t g) const;
  // The group filed under the hash of `name`, if any (it may hold other
  // families whose names hash alike).
  std::optional<uint32_t> group_of(std::string_view name) const { return group_of_hash(hash_family(name)); }
  std::optional<uint32_t> group_of_hash(uint32_t hash) const;
  // Splits group `g` into its families (one, but for a hash collision), made
  // after those of the groups asked for before.
  void make_group(uint32_t g);

  RecordSource source_;
  // The records' version hashes, grouped, each group in the order given.
  HashArray version_hashes_;
  // Each grouped place's position in the order given; empty when the records
  // came grouped.
  std::vector<uint32_t> order_;
  std::vector<uint32_t> starts_;        // group g is [starts_[g], starts_[g + 1])
  std::vector<uint32_t> group_hashes_;  // by group
  // By group, its first record in the order given, which naming a family
  // reads (see `first_record`) without going through the source.
  std::vector<const PackageVersion*> group_firsts_;
  PositionIndex groups_;                // of `group_hashes_`
  // The families of the groups asked for, each with its group, in the order
  // asked: a group's families lie together. By group, 1 + the position of
  // its first family there (0 until asked for). A solve asks for few of the
  // groups, and a word per group is all the others cost; one flat list
  // keeps a solve that asks for many from allocating a list per group.
  struct Made {
    uint32_t group;
    Rc<FamilyVersions> family;
  };
  std::vector<Made> made_;
  std::vector<uint32_t> made_at_;
  // The records by position in the order given, once the table holds counts
  // on them (from the start when they were added with counts).
  std::vector<PackageVersionHandle> held_;
};

struct PackageTable::Built {
  Rc<PackageTable> table;
  // The first duplicate in the order the records were added; with one, the
  // caller reports it rather than solving over the table.
  std::optional<Duplicate> duplicate;
};

class PackageTable::Builder {
 public:
  // A builder of records added with counts (`add`).
  Builder() = default;
  // A builder of records lent by `source` (`lend`).
  explicit Builder(RecordSource source) : source_(std::move(source)) {}

  // Room for `count` records, so that filing them grows nothing.
  void reserve(size_t count) { version_hashes_.reserve(count); }
  // Adds a version after those added before, holding a count on it.
  void add(PackageVersionHandle record);
  // Files the next `count` records (lent by the source; `add` files its own
  // this way), at the positions after those filed before, by their keys
  // alone: `lent_at(i)` for the i-th of them. A long list is filed in one
  // loop that keeps the builder's state in locals and calls nothing but to
  // start a new run; out of line, and with its own copy of `lent_at`, so
  // that the loop's values stay in registers. When `lent_at` throws, the
  // builder is left for discarding.
  //
  // The loop only notes where each run of records with one family hash
  // starts: `build` groups the runs by family hash once the list has
  // streamed past, when the group index is back in the cache (looked up run
  // by run during the loop, it missed the cache at every new family).
  template <class LentAt>
  [[gnu::noinline]] void lend(size_t count, LentAt lent_at) {
    const size_t base = version_hashes_.size();
    version_hashes_.resize(base + count);
    uint32_t* const hashes = version_hashes_.data() + base;
    uint32_t run_hash = run_hashes_.empty() ? 0 : run_hashes_.back();
    uint64_t collided = screen_collided_;
    for (size_t i = 0; i < count; ++i) {
      const Lent& lent = lent_at(i);
      const FilingKey& key = lent.key;
      // Records of one family mostly come together.
      if (base + i == 0 || run_hash != key.family_hash) {
        screen_collided_ = collided != 0;
        start_run(key.family_hash, static_cast<uint32_t>(base + i), lent.record);
        run_hash = key.family_hash;
        collided = 0;
      }
      hashes[i] = key.version_hash;
      collided |= uint64_t{screen_.mark(key.version_hash)};
    }
    screen_collided_ = collided != 0;
  }
  Built build() &&;

 private:
  // Starts a run of records of `family_hash` at position `start`, with
  // `first`.
  void start_run(uint32_t family_hash, uint32_t start, const PackageVersion* first);

  RecordSource source_;
  std::vector<PackageVersionHandle> held_;
  HashArray version_hashes_;  // by position, one per record filed
  // Runs of records with one family hash, in the order given: run r is
  // [run_starts_[r], run_starts_[r + 1]) (the last ends with the records).
  std::vector<uint32_t> run_hashes_;
  std::vector<uint32_t> run_starts_;
  // Each run's first record.
  std::vector<const PackageVersion*> run_firsts_;
  // Each run's version hashes are screened as they are filed (see
  // `HashScreen`), and a run whose screen collided is a suspect. While every
  // family's records form one run, only suspects can hold a duplicate.
  HashScreen screen_;
  bool screen_collided_ = false;
  std::vector<uint32_t> suspects_;
};

}  // namespace vek
