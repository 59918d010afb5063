#include "resolver/package_table.h"

#include <algorithm>
#include <utility>

#include "base/shared_str.h"

namespace vek {

uint32_t PackageTable::hash_family(std::string_view name) noexcept {
  return static_cast<uint32_t>(SharedStr::hash_of(name));
}

// ---- Builder ----------------------------------------------------------------

void PackageTable::Builder::reserve(size_t count) {
  records_.reserve(count);
  keys_.reserve(count);
  group_of_.reserve(count);
}

void PackageTable::Builder::add(std::string_view family, PackageVersionHandle record) {
  if (keys_.empty() || keys_.back().family != family) owned_names_.emplace_back(family);
  file(FilingKey::of(owned_names_.back(), *record), record.get());
  held_.push_back(std::move(record));
}

void PackageTable::Builder::lend(const FilingKey& key, const PackageVersion* record) { file(key, record); }

void PackageTable::Builder::file(const FilingKey& key, const PackageVersion* record) {
  // Records of one family mostly come together: the previous record's group
  // is tried first.
  uint32_t group = group_of_.empty() ? 0 : group_of_.back();
  if (group_of_.empty() || group_hashes_[group] != key.family_hash) {
    const auto [at, fresh] = groups_.insert(key.family_hash, static_cast<uint32_t>(group_hashes_.size()),
                                            [&](uint32_t known) { return group_hashes_[known] == key.family_hash; });
    if (fresh) {
      group_hashes_.push_back(key.family_hash);
      group_sizes_.push_back(0);
    } else {
      scattered_ = true;
    }
    group = at;
  }
  ++group_sizes_[group];
  group_of_.push_back(group);
  records_.push_back(record);
  keys_.push_back(key);
}

PackageTable::Built PackageTable::Builder::build() && {
  Rc<PackageTable> table(new PackageTable());
  const size_t groups = group_sizes_.size();
  table->starts_.resize(groups + 1);
  for (size_t g = 0; g < groups; ++g) table->starts_[g + 1] = table->starts_[g] + group_sizes_[g];

  if (!scattered_) {
    table->records_ = std::move(records_);
    table->keys_ = std::move(keys_);
  } else {
    // A stable counting sort: each group's records keep the order given.
    std::vector<uint32_t>& next = group_sizes_;  // reused as each group's next slot
    std::copy(table->starts_.begin(), table->starts_.end() - 1, next.begin());
    table->records_.resize(records_.size());
    table->keys_.resize(records_.size());
    for (size_t i = 0; i < records_.size(); ++i) {
      const uint32_t at = next[group_of_[i]]++;
      table->records_[at] = records_[i];
      table->keys_[at] = keys_[i];
    }
  }
  table->kept_ = held_.size() == table->records_.size();
  table->held_ = std::move(held_);
  table->owned_names_ = std::move(owned_names_);
  table->group_hashes_ = std::move(group_hashes_);
  table->groups_ = std::move(groups_);
  table->made_.resize(groups);
  std::optional<Duplicate> duplicate = table->first_duplicate(group_of_);
  return Built{std::move(table), std::move(duplicate)};
}

// ---- PackageTable -----------------------------------------------------------

std::optional<PackageTable::Duplicate> PackageTable::first_duplicate(const std::vector<uint32_t>& group_of) const {
  // Each group's first duplicate, by its rank among the group's records: one
  // small index of version hashes, reused from group to group.
  std::vector<uint32_t> first_in_group;  // rank + 1; 0 = none
  PositionIndex index;
  for (size_t g = 0; g + 1 < starts_.size(); ++g) {
    const uint32_t start = starts_[g], count = starts_[g + 1] - start;
    if (count < 2) continue;
    index.reset(count);
    for (uint32_t k = 0; k < count; ++k) {
      // Names and versions are read only when the hashes agree: most records
      // lie out of cache.
      const FilingKey& key = keys_[start + k];
      const bool fresh = index.insert(key.version_hash, k, [&](uint32_t earlier) {
        return keys_[start + earlier].family == key.family &&
               records_[start + earlier]->version == records_[start + k]->version;
      }).second;
      if (fresh) continue;
      if (first_in_group.empty()) first_in_group.resize(starts_.size() - 1, 0);
      first_in_group[g] = k + 1;
      break;
    }
  }
  if (first_in_group.empty()) return std::nullopt;

  // Duplicates are rare: walk the order given to find which comes first.
  std::vector<uint32_t> seen(starts_.size() - 1, 0);
  for (const uint32_t g : group_of) {
    if (++seen[g] != first_in_group[g]) continue;
    const uint32_t at = starts_[g] + seen[g] - 1;
    return Duplicate{std::string(keys_[at].family), records_[at]->version};
  }
  return std::nullopt;
}

PackageTable::~PackageTable() { release_records(held_); }

void PackageTable::keep_records() {
  if (kept_) return;
  held_.reserve(held_.size() + records_.size());
  for (const PackageVersion* record : records_) held_.push_back(record->shared_from_this());
  kept_ = true;
}

void PackageTable::make_group(uint32_t g) {
  std::vector<Made>& made = made_[g];
  for (uint32_t at = starts_[g]; at < starts_[g + 1]; ++at) {
    const std::string_view name = keys_[at].family;
    auto family = std::find_if(made.begin(), made.end(), [&](const Made& m) { return m.name == name; });
    if (family == made.end()) {
      family = made.insert(made.end(), Made{name, make_rc<FamilyVersions>()});
      family->family->reserve(starts_[g + 1] - at);
    }
    family->family->insert(records_[at]->shared_from_this());
  }
}

Rc<FamilyVersions> PackageTable::family(std::string_view name) {
  const uint32_t hash = hash_family(name);
  const std::optional<uint32_t> g = groups_.find(hash, [&](uint32_t known) { return group_hashes_[known] == hash; });
  if (!g) return nullptr;
  if (made_[*g].empty()) make_group(*g);
  for (const Made& made : made_[*g]) {
    if (made.name == name) return made.family;
  }
  return nullptr;
}

}  // namespace vek
