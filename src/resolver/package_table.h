// File: package_table.h
//
// `PackageTable` holds the packages that a caller supplies up front to one
// solve, grouped by family. Callers pass their whole repository, tens of
// thousands of versions, to every solve, which touches a few hundred of its
// families: the table is a handful of flat arrays whatever the number of
// packages, built from each record's filing key (its family name and the
// hashes of name and version) without reading the records themselves, and a
// family's `FamilyVersions` is made only when the search first asks for it.
//
// Records are grouped by the hash of their family name; names are compared
// only where it matters: when a family is asked for, and when two versions of
// a group hash alike (a possible duplicate).
//
// A caller that keeps the records alive itself may lend them (`lend`): the
// table then takes no count on them, and on a long list taking and releasing
// one count per record is most of the cost of building it. `keep_records()`
// takes those counts after all, and must be called before anything the caller
// does not control could release a lent record (the Python module: before any
// Python code runs during the solve).
//
// Example:
//   PackageTable::Builder builder;
//   builder.add("foo", foo_1);  builder.add("bar", bar_1);  builder.add("foo", foo_2);
//   PackageTable::Built built = std::move(builder).build();   // no duplicate
//   built.table->family("foo")->entries();                   // foo_1, foo_2
//   built.table->family("baz");                              // null: not supplied
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/position_index.h"
#include "base/rc.h"
#include "resolver/context.h"
#include "resolver/package_data.h"

namespace vek {

class PackageTable : public RcBase {
 public:
  class Builder;
  // How a record is filed: its family name, which must live as long as the
  // record, and the hashes of name and version.
  struct FilingKey {
    std::string_view family;
    uint32_t family_hash = 0;
    uint32_t version_hash = 0;

    static FilingKey of(std::string_view family, const PackageVersion& record) {
      return {family, hash_family(family), record.version_hash()};
    }
  };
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
  // Takes a count on every lent record, so that the table no longer depends
  // on its lender keeping them alive. Idempotent.
  void keep_records();

 private:
  // A family made from a group: groups hold one family but for a hash collision.
  struct Made {
    std::string_view name;
    Rc<FamilyVersions> family;
  };

  PackageTable() = default;
  // The first duplicate in the order given, if any; the records are grouped.
  std::optional<Duplicate> first_duplicate(const std::vector<uint32_t>& group_of) const;
  // Splits group `g` into its families (all of one name, but for a collision).
  void make_group(uint32_t g);

  // Grouped, each group in the order given, with their filing keys beside
  // them: building the table reads no record.
  std::vector<const PackageVersion*> records_;
  std::vector<FilingKey> keys_;
  std::vector<uint32_t> starts_;        // group g is [starts_[g], starts_[g + 1])
  std::vector<uint32_t> group_hashes_;  // by group
  PositionIndex groups_;                // of `group_hashes_`
  std::vector<std::vector<Made>> made_;  // by group; empty until asked for
  // The counts the table holds: every record once kept, else those added with
  // one.
  std::vector<PackageVersionHandle> held_;
  // The names of records added with a count, which the table owns.
  std::deque<std::string> owned_names_;
  bool kept_ = false;
};

struct PackageTable::Built {
  Rc<PackageTable> table;
  // The first duplicate in the order the records were added; with one, the
  // caller reports it rather than solving over the table.
  std::optional<Duplicate> duplicate;
};

class PackageTable::Builder {
 public:
  // Room for `count` records, so that adding them grows nothing.
  void reserve(size_t count);
  // Adds a version of `family` after those added before, holding a count on it.
  void add(std::string_view family, PackageVersionHandle record);
  // Adds a record that the caller keeps alive (with `key.family`) until the
  // table is destroyed or told to `keep_records()`. Reads only `key`.
  void lend(const FilingKey& key, const PackageVersion* record);
  Built build() &&;

 private:
  // Files the next record under `key`'s group.
  void file(const FilingKey& key, const PackageVersion* record);

  std::vector<const PackageVersion*> records_;
  std::vector<FilingKey> keys_;
  std::vector<uint32_t> group_of_;
  std::vector<uint32_t> group_hashes_;
  std::vector<uint32_t> group_sizes_;
  PositionIndex groups_;
  std::vector<PackageVersionHandle> held_;
  std::deque<std::string> owned_names_;
  // Whether some group's records are not all together; if none is, the
  // records are grouped as they come.
  bool scattered_ = false;
};

}  // namespace vek
