// File: package_data.h
//
// `PackageData` is the resolver's record of one package version: its base
// requirement texts and one requirement-text array per variant, unparsed. The
// family name and version text are not part of it; they are the keys under
// which the record is filed (`PackageVersion`).
//
// Both arrays are immutable and shared: a Python `PackageData` object, a solve
// that took it and a reader result can all hold the same arrays, so handing a
// record to the resolver never copies the texts.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/shared_str.h"

namespace vek {

using RequirementTexts = std::vector<std::string>;
using VariantTexts = std::vector<RequirementTexts>;

struct PackageData {
  std::shared_ptr<const RequirementTexts> base_requires;
  std::shared_ptr<const VariantTexts> variants;

  // A record with no requirements and no variants.
  static PackageData empty();
};

// What the resolver parses out of a record (defined with the variant lists).
struct ParsedPackage;
struct ParsedPackageDeleter {
  void operator()(ParsedPackage* parsed) const noexcept;
};

// One version of a family as the repository files it: the family name, the
// version text and its record. Filing shares it by handle (the Python
// objects' records are these), so a solve never copies the texts of the
// packages it is given. Always owned by a handle: a table that was lent the
// record takes its own handle from the record itself.
struct PackageVersion : std::enable_shared_from_this<PackageVersion> {
  PackageVersion() = default;
  PackageVersion(std::string family, std::string version, PackageData data)
      : family(std::move(family)), version(std::move(version)), data(std::move(data)) {}

  // What a solve reads first, together: the family and its name object (a
  // family is named by its first record), then the parse.
  std::string family;
  // On the first record of a family, once a solve has named the family: the
  // name object that every solve then names it with (see `NameTable`), so
  // that the parses kept on many records name it with one object. Written
  // under the rule of `parsed`.
  mutable SharedStr family_object;
  // The resolver's parse of the version and requirements, kept on a record
  // that something besides the solve holds, so that later solves over the
  // same record parse nothing again. Written by solves, which therefore must
  // not run at the same time over shared records: the Python module runs
  // every solve under the interpreter lock.
  mutable std::unique_ptr<ParsedPackage, ParsedPackageDeleter> parsed = nullptr;
  std::string version;
  PackageData data;
  // `version_hash()` once asked for (0 before), kept under the rule of `parsed`.
  mutable uint32_t known_version_hash = 0;
  // Owners that hold the record by a plain pointer rather than a handle (the
  // Python module's objects, for which a handle's second word is a third of
  // their size): while there are any, the record holds a handle on itself.
  // Changed only under the interpreter lock. A copy of the record starts
  // without them.
  struct PlainOwners {
    uint32_t count = 0;
    std::shared_ptr<const PackageVersion> self;

    PlainOwners() = default;
    PlainOwners(const PlainOwners&) noexcept {}
    PlainOwners& operator=(const PlainOwners&) noexcept { return *this; }
  };
  mutable PlainOwners plain_owners;

  // The hash under which the version text is indexed; never 0.
  uint32_t version_hash() const noexcept {
    if (known_version_hash == 0) {
      known_version_hash = static_cast<uint32_t>(std::hash<std::string_view>{}(version)) | 1;
    }
    return known_version_hash;
  }
};
using PackageVersionHandle = std::shared_ptr<const PackageVersion>;

// Releases every handle of `records`. Each release is an atomic decrement of a
// count that lies out of cache when the list is long: the counts of later
// records are fetched some records ahead.
inline void release_records(std::vector<PackageVersionHandle>& records) noexcept {
  constexpr size_t kAhead = 8;
  for (size_t i = 0; i < records.size(); ++i) {
    if (i + kAhead < records.size() && records[i + kAhead]) {
      const char* record = reinterpret_cast<const char*>(records[i + kAhead].get());
      __builtin_prefetch(record - 64, 1);
      __builtin_prefetch(record, 1);
    }
    records[i].reset();
  }
}

inline PackageData PackageData::empty() {
  static const auto no_requires = std::make_shared<const RequirementTexts>();
  static const auto no_variants = std::make_shared<const VariantTexts>();
  return PackageData{no_requires, no_variants};
}

}  // namespace vek
