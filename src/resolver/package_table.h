// File: package_table.h
//
// `PackageTable` holds the packages that a caller supplies up front to one
// solve, grouped by family. Callers pass their whole repository, tens of
// thousands of versions, to every solve, which touches a few hundred of its
// families: the table is a handful of flat arrays whatever the number of
// packages, built in one pass that takes the records and one that groups them
// and finds duplicate versions, and a family's `FamilyVersions` is made only
// when the search first asks for it.
//
// Example:
//   PackageTable::Builder builder;
//   builder.add("foo", foo_1);  builder.add("bar", bar_1);  builder.add("foo", foo_2);
//   PackageTable::Built built = std::move(builder).build();   // no duplicate
//   built.table->family("foo")->entries();                   // foo_1, foo_2
//   built.table->family("baz");                              // null: not supplied
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/position_index.h"
#include "base/rc.h"
#include "resolver/context.h"
#include "resolver/package_data.h"

namespace vek {

class PackageTable : public RcBase {
 public:
  class Builder;
  // A record whose version text an earlier record of its family already has.
  struct Duplicate {
    std::string family;
    std::string version;
  };
  struct Built;

  ~PackageTable();
  PackageTable(const PackageTable&) = delete;
  PackageTable& operator=(const PackageTable&) = delete;

  // Every version of `name` in the order given, made into one object the
  // first time and the same object afterwards; null when none was given.
  Rc<FamilyVersions> family(std::string_view name);

 private:
  // Family names in first-seen order, with an index over them.
  class Names {
   public:
    // The family's position, the name copied in when it is new.
    uint32_t add(std::string_view name);
    std::optional<uint32_t> find(std::string_view name) const;
    size_t size() const noexcept { return names_.size(); }
    const std::string& operator[](uint32_t family) const { return names_[family]; }

   private:
    std::vector<std::string> names_;
    PositionIndex index_;
  };

  PackageTable() = default;
  // The first duplicate in the order given, if any; the records are grouped.
  std::optional<Duplicate> first_duplicate(const std::vector<uint32_t>& family_of) const;

  Names names_;
  // Grouped by family, each family in the order given; a family's records
  // move to its `FamilyVersions` when that is made.
  std::vector<PackageVersionHandle> records_;
  // Their `version_hash()`, beside them: finding duplicates reads a record
  // only when two hashes agree.
  std::vector<uint32_t> version_hashes_;
  std::vector<uint32_t> starts_;          // family f is [starts_[f], starts_[f + 1])
  std::vector<Rc<FamilyVersions>> made_;  // by family; null until asked for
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
  // Adds a version of `family` after those added before. The record is read
  // here, while the caller has it in cache, and not again unless its family
  // is asked for.
  void add(std::string_view family, PackageVersionHandle record);
  Built build() &&;

 private:
  Names names_;
  std::vector<PackageVersionHandle> records_;
  std::vector<uint32_t> family_of_;
  std::vector<uint32_t> version_hashes_;
  std::vector<uint32_t> family_sizes_;
  // Records of one family mostly come together: the family of the previous
  // record is tried first.
  uint32_t current_ = 0;
};

}  // namespace vek
