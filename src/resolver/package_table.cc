#include "resolver/package_table.h"

#include <algorithm>
#include <utility>

#include "base/shared_str.h"

namespace vek {

uint32_t PackageTable::hash_family(std::string_view name) noexcept {
  return static_cast<uint32_t>(SharedStr::hash_of(name));
}

// ---- Builder ----------------------------------------------------------------

void PackageTable::Builder::add(PackageVersionHandle record) {
  const Lent lent = Lent::of(*record);
  lend(1, [&](size_t) -> const Lent& { return lent; });
  held_.push_back(std::move(record));
}

void PackageTable::Builder::start_run(uint32_t family_hash, uint32_t start, const PackageVersion* first) {
  // The run left behind is screened whole.
  if (screen_collided_) suspects_.push_back(static_cast<uint32_t>(run_hashes_.size() - 1));
  screen_.next_family();
  screen_collided_ = false;
  run_hashes_.push_back(family_hash);
  run_starts_.push_back(start);
  run_firsts_.push_back(first);
}

PackageTable::Built PackageTable::Builder::build() && {
  Rc<PackageTable> table(new PackageTable());
  const auto size = static_cast<uint32_t>(version_hashes_.size());
  const size_t runs = run_hashes_.size();
  if (screen_collided_) suspects_.push_back(static_cast<uint32_t>(runs - 1));
  run_starts_.push_back(size);

  // Each run's group. A family hash met in two runs makes the records
  // scattered: the groups are not runs in the order given.
  std::vector<uint32_t> group_of_run(runs);
  std::vector<uint32_t>& group_hashes = table->group_hashes_;
  std::vector<uint32_t>& starts = table->starts_;  // the groups' sizes first, each at its group + 1
  PositionIndex& groups = table->groups_;
  groups.reserve(runs);
  group_hashes.reserve(runs);
  starts.reserve(runs + 1);
  starts.push_back(0);
  bool scattered = false;
  for (size_t r = 0; r < runs; ++r) {
    const uint32_t family_hash = run_hashes_[r];
    const auto [g, fresh] = groups.insert(family_hash, static_cast<uint32_t>(group_hashes.size()),
                                          [&](uint32_t known) { return group_hashes[known] == family_hash; });
    if (fresh) {
      group_hashes.push_back(family_hash);
      starts.push_back(0);
    } else {
      scattered = true;
    }
    group_of_run[r] = g;
    starts[g + 1] += run_starts_[r + 1] - run_starts_[r];
  }
  const size_t group_count = group_hashes.size();
  for (size_t g = 0; g < group_count; ++g) starts[g + 1] += starts[g];

  if (!scattered) {
    table->version_hashes_ = std::move(version_hashes_);
    table->group_firsts_ = std::move(run_firsts_);  // the runs are the groups
  } else {
    std::vector<const PackageVersion*>& firsts = table->group_firsts_;
    firsts.assign(group_count, nullptr);
    for (size_t r = 0; r < runs; ++r) {
      if (!firsts[group_of_run[r]]) firsts[group_of_run[r]] = run_firsts_[r];
    }
    // A stable counting sort: each group's records keep the order given.
    std::vector<uint32_t> next(starts.begin(), starts.end() - 1);  // each group's next place
    table->version_hashes_.resize(size);
    table->order_.resize(size);
    for (size_t r = 0; r < runs; ++r) {
      uint32_t& at = next[group_of_run[r]];
      for (uint32_t i = run_starts_[r]; i < run_starts_[r + 1]; ++i, ++at) {
        table->version_hashes_[at] = version_hashes_[i];
        table->order_[at] = i;
      }
    }
  }
  if (source_) {
    table->source_ = std::move(source_);
  } else {
    table->held_ = std::move(held_);
    table->source_ = [held = table.get()](size_t position) { return held->held_[position].get(); };
  }
  table->made_at_.resize(group_count);
  // Without scattered records the runs are the groups, and only suspects
  // can hold a duplicate.
  std::optional<Duplicate> duplicate = table->first_duplicate(scattered ? nullptr : &suspects_);
  return Built{std::move(table), std::move(duplicate)};
}

// ---- PackageTable -----------------------------------------------------------

namespace {

// Where the records came scattered, and so were not screened as they were
// filed, groups this small are screened here first (see `HashScreen`).
constexpr uint32_t kScreenedUpTo = 64;

// Whether two of `hashes` are equal.
bool hashes_repeat(const uint32_t* hashes, uint32_t count) {
  PositionIndex index;
  index.reset(count);
  for (uint32_t k = 0; k < count; ++k) {
    if (!index.insert(hashes[k], k, [](uint32_t) { return true; }).second) return true;
  }
  return false;
}

// Whether two of `hashes` may be equal, by `screen` for a group this small.
bool screen_collides(HashScreen& screen, const uint32_t* hashes, uint32_t count) {
  screen.next_family();
  bool collided = false;
  for (uint32_t k = 0; k < count; ++k) collided |= screen.mark(hashes[k]);
  return collided;
}

}  // namespace

std::optional<PackageTable::Duplicate> PackageTable::first_duplicate(const std::vector<uint32_t>* suspects) const {
  // Versions of a family rarely hash alike, and only a group where two do has
  // its records read. Each group's first duplicate is its earliest in the
  // order given; the first of those is reported.
  std::optional<uint32_t> first;  // grouped place
  const auto position = [&](uint32_t at) { return order_.empty() ? at : order_[at]; };
  auto check = [&](uint32_t g) {
    const uint32_t start = starts_[g], count = starts_[g + 1] - start;
    if (count < 2 || !hashes_repeat(&version_hashes_[start], count)) return;
    if (const std::optional<uint32_t> rank = first_duplicate_in(g)) {
      if (!first || position(start + *rank) < position(*first)) first = start + *rank;
    }
  };
  if (suspects) {
    for (const uint32_t g : *suspects) check(g);
  } else {
    HashScreen screen;
    for (uint32_t g = 0; g + 1 < starts_.size(); ++g) {
      const uint32_t start = starts_[g], count = starts_[g + 1] - start;
      if (count < 2 || (count <= kScreenedUpTo && !screen_collides(screen, &version_hashes_[start], count))) {
        continue;
      }
      check(g);
    }
  }
  if (!first) return std::nullopt;
  const PackageVersion& duplicate = record(*first);
  return Duplicate{duplicate.family, duplicate.version};
}

std::optional<uint32_t> PackageTable::first_duplicate_in(uint32_t g) const {
  const uint32_t start = starts_[g], count = starts_[g + 1] - start;
  PositionIndex index;
  index.reset(count);
  for (uint32_t k = 0; k < count; ++k) {
    const PackageVersion& later = record(start + k);
    const bool fresh = index.insert(version_hashes_[start + k], k, [&](uint32_t earlier) {
      const PackageVersion& other = record(start + earlier);
      return other.family == later.family && other.version == later.version;
    }).second;
    if (!fresh) return k;
  }
  return std::nullopt;
}

PackageTable::~PackageTable() { release_records(held_); }

void PackageTable::keep_records() {
  const size_t count = version_hashes_.size();
  if (held_.size() == count) return;
  held_.reserve(count);
  for (size_t position = 0; position < count; ++position) {
    held_.push_back(source_(position)->shared_from_this());
  }
  source_ = [this](size_t position) { return held_[position].get(); };
}

namespace {

bool is_family(const Rc<FamilyVersions>& family, std::string_view name) {
  return family->entries().front()->family == name;
}

}  // namespace

void PackageTable::make_group(uint32_t g) {
  const uint32_t start = starts_[g], count = starts_[g + 1] - start;
  const size_t first = made_.size();
  for (uint32_t k = 0; k < count; ++k) {
    const PackageVersion& version = record(start + k);
    auto made = std::find_if(made_.begin() + first, made_.end(),
                             [&](const Made& m) { return is_family(m.family, version.family); });
    // The table keeps its records alive for as long as the solve that
    // searches it: its families are lent them.
    if (made == made_.end()) made = made_.insert(made_.end(), Made{g, FamilyVersions::lent(count - k)});
    // A table that is searched has no duplicate (see `first_duplicate`), and
    // its families are never added to.
    made->family->append_lent(version);
  }
}

std::optional<uint32_t> PackageTable::group_of_hash(uint32_t hash) const {
  return groups_.find(hash, [&](uint32_t known) { return group_hashes_[known] == hash; });
}

const PackageVersion* PackageTable::first_record(std::string_view name) const {
  const std::optional<uint32_t> g = group_of(name);
  if (!g) return nullptr;
  // Unless family names hash alike, the group's first record is the one.
  if (group_firsts_[*g]->family == name) return group_firsts_[*g];
  for (uint32_t at = starts_[*g] + 1; at < starts_[*g + 1]; ++at) {
    if (const PackageVersion& version = record(at); version.family == name) return &version;
  }
  return nullptr;
}

bool PackageTable::records_of(const SharedStr& name, uint32_t hash,
                              std::pmr::vector<const PackageVersion*>& out) const {
  const std::optional<uint32_t> g = group_of_hash(hash);
  if (!g) return false;
  const size_t before = out.size();
  // The group's first record is at hand without a call to the source: for
  // the many families of one version, it is the only record read. A family
  // named before is mostly named by its first record's own name object,
  // which tells it without reading the text.
  const PackageVersion& first = *group_firsts_[*g];
  if (first.family_object.same_object(name) || first.family == name.view()) out.push_back(&first);
  for (uint32_t at = starts_[*g] + 1; at < starts_[*g + 1]; ++at) {
    if (const PackageVersion& version = record(at); version.family == name.view()) out.push_back(&version);
  }
  return out.size() != before;
}

Rc<FamilyVersions> PackageTable::family(std::string_view name) {
  const std::optional<uint32_t> g = group_of(name);
  if (!g) return nullptr;
  if (made_at_[*g] == 0) {
    const size_t first = made_.size();
    make_group(*g);
    made_at_[*g] = static_cast<uint32_t>(first + 1);
  }
  for (size_t at = made_at_[*g] - 1; at < made_.size() && made_[at].group == *g; ++at) {
    if (is_family(made_[at].family, name)) return made_[at].family;
  }
  return nullptr;
}

}  // namespace vek
