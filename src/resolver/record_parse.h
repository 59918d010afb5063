// File: record_parse.h
//
// What the resolver parses out of a package record (package_data.h): the
// version, and the merged requirement list of each variant. A record that
// something besides the solve holds (a Python `PackageData` object, a
// loader's table) keeps its parse, as a `ParsedPackage`, from the first solve
// that includes it until the record goes; a record that only the solve holds
// is parsed through the thread's cache and its parse goes with the solve.
//
// Example (a record of foo-1.0 requiring python, with variants [a], [b]):
//   variant_requirements(data, parse)   ->  [python, a], [python, b]
#pragma once

#include <array>
#include <cstddef>
#include <memory_resource>
#include <optional>
#include <string>
#include <vector>

#include "base/rc.h"
#include "resolver/package_data.h"
#include "resolver/requirement.h"
#include "resolver/variant_list.h"
#include "version/version.h"

namespace vek {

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
VekVersion version_of(const PackageVersion& record, bool held_beyond_solve);

}  // namespace vek
