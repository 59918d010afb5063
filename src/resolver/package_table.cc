#include "resolver/package_table.h"

#include <algorithm>
#include <utility>

#include "base/shared_str.h"

namespace vek {

// ---- Names ------------------------------------------------------------------

uint32_t PackageTable::Names::add(std::string_view name) {
  const auto hash = static_cast<uint32_t>(SharedStr::hash_of(name));
  const auto [at, fresh] = index_.insert(hash, static_cast<uint32_t>(names_.size()),
                                         [&](uint32_t known) { return names_[known] == name; });
  if (fresh) names_.emplace_back(name);
  return at;
}

std::optional<uint32_t> PackageTable::Names::find(std::string_view name) const {
  return index_.find(static_cast<uint32_t>(SharedStr::hash_of(name)),
                     [&](uint32_t known) { return names_[known] == name; });
}

// ---- Builder ----------------------------------------------------------------

void PackageTable::Builder::reserve(size_t count) {
  records_.reserve(count);
  family_of_.reserve(count);
  version_hashes_.reserve(count);
}

void PackageTable::Builder::add(std::string_view family, PackageVersionHandle record) {
  if (family_sizes_.empty() || names_[current_] != family) {
    current_ = names_.add(family);
    if (current_ == family_sizes_.size()) family_sizes_.push_back(0);
  }
  ++family_sizes_[current_];
  family_of_.push_back(current_);
  version_hashes_.push_back(record->version_hash());
  records_.push_back(std::move(record));
}

PackageTable::Built PackageTable::Builder::build() && {
  Rc<PackageTable> table(new PackageTable());
  const size_t families = family_sizes_.size();
  table->starts_.resize(families + 1);
  for (size_t f = 0; f < families; ++f) table->starts_[f + 1] = table->starts_[f] + family_sizes_[f];

  // A stable counting sort: each family's records keep the order given.
  std::vector<uint32_t>& next = family_sizes_;  // reused as each family's next slot
  std::copy(table->starts_.begin(), table->starts_.end() - 1, next.begin());
  table->records_.resize(records_.size());
  table->version_hashes_.resize(records_.size());
  for (size_t i = 0; i < records_.size(); ++i) {
    const uint32_t at = next[family_of_[i]]++;
    table->records_[at] = std::move(records_[i]);
    table->version_hashes_[at] = version_hashes_[i];
  }
  table->names_ = std::move(names_);
  table->made_.resize(families);
  std::optional<Duplicate> duplicate = table->first_duplicate(family_of_);
  return Built{std::move(table), std::move(duplicate)};
}

// ---- PackageTable -----------------------------------------------------------

std::optional<PackageTable::Duplicate> PackageTable::first_duplicate(const std::vector<uint32_t>& family_of) const {
  // Each family's first duplicate, by its rank among the family's records:
  // one small index of version hashes, reused from family to family.
  std::vector<uint32_t> first_in_family;  // rank + 1; 0 = none
  PositionIndex index;
  for (size_t f = 0; f + 1 < starts_.size(); ++f) {
    const uint32_t start = starts_[f], count = starts_[f + 1] - start;
    if (count < 2) continue;
    index.reset(count);
    for (uint32_t k = 0; k < count; ++k) {
      // Records are read only when the hashes agree: most lie out of cache.
      const bool fresh = index.insert(version_hashes_[start + k], k, [&](uint32_t earlier) {
        return records_[start + earlier]->version == records_[start + k]->version;
      }).second;
      if (fresh) continue;
      if (first_in_family.empty()) first_in_family.resize(starts_.size() - 1, 0);
      first_in_family[f] = k + 1;
      break;
    }
  }
  if (first_in_family.empty()) return std::nullopt;

  // Duplicates are rare: walk the order given to find which comes first.
  std::vector<uint32_t> seen(starts_.size() - 1, 0);
  for (const uint32_t f : family_of) {
    if (++seen[f] != first_in_family[f]) continue;
    const PackageVersion& record = *records_[starts_[f] + seen[f] - 1];
    return Duplicate{names_[f], record.version};
  }
  return std::nullopt;
}

PackageTable::~PackageTable() { release_records(records_); }

Rc<FamilyVersions> PackageTable::family(std::string_view name) {
  const std::optional<uint32_t> f = names_.find(name);
  if (!f) return nullptr;
  Rc<FamilyVersions>& made = made_[*f];
  if (!made) {
    made = make_rc<FamilyVersions>();
    made->reserve(starts_[*f + 1] - starts_[*f]);
    for (uint32_t at = starts_[*f]; at < starts_[*f + 1]; ++at) {
      made->insert(std::move(records_[at]));
    }
  }
  return made;
}

}  // namespace vek
