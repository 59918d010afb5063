#include "resolver/requirement.h"

#include <functional>
#include <memory>
#include <new>
#include <unordered_map>
#include <unordered_set>

#include "base/fault.h"

namespace vek {
namespace {

// Keys are the exact requirement texts; probing with a string_view builds no key.
struct TextHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};
struct TextEq {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const noexcept { return a == b; }
};
using RequirementCache = std::unordered_map<std::string, Requirement, TextHash, TextEq>;

// Parsed requirement texts of this thread. Requirement texts repeat across the
// versions and variants of every solve, so each distinct text is parsed once
// per thread. Never shared between threads (the handles inside are not
// thread-safe), hence no lock. A long-lived thread that resolves against
// changing repositories meets ever new texts, so the cache is dropped whole
// when it reaches its limit: entries are only a shortcut, and a text parsed
// again gives an equal requirement.
//
// Family names are interned beside the entries: every requirement on a family
// parsed by this thread holds the same name, so that comparing names, which
// the resolver does constantly, mostly compares two pointers.
struct ParseCache {
  RequirementCache entries;
  std::unordered_set<SharedStr, SharedStrHash, SharedStrEq> names;
  size_t limit = Requirement::kDefaultParseCacheLimit;

  void clear() {
    entries = RequirementCache();
    names = {};
  }
  SharedStr name(std::string_view text) {
    if (limit == 0) return SharedStr(text);
    if (const auto found = names.find(text); found != names.end()) return *found;
    return *names.insert(SharedStr::held_by_thread(text)).first;
  }
};
thread_local ParseCache PARSE_CACHE;

constexpr bool is_delimiter(char c) noexcept {
  return c == '-' || c == '@' || c == '#' || c == '<' || c == '=' || c == '>';
}

// `name_of(text)` gives the family name's handle, `range_of(text)` the range
// written.
template <class NameOf, class RangeOf>
Requirement parse_uncached(std::string_view text, NameOf&& name_of, RangeOf&& range_of) {
  bool weak = false;
  bool conflict = false;
  std::string_view rest = text;
  if (!rest.empty() && rest.front() == '~') {
    weak = conflict = true;
    rest.remove_prefix(1);
  } else if (!rest.empty() && rest.front() == '!') {
    conflict = true;
    rest.remove_prefix(1);
  }
  size_t cut = 0;
  while (cut < rest.size() && !is_delimiter(rest[cut])) ++cut;
  const SharedStr name = name_of(rest.substr(0, cut));
  if (cut == rest.size()) {
    return Requirement('-', name, weak ? std::nullopt : std::optional(VersionRange::any()), weak, conflict);
  }
  char sep = '-';
  std::string_view range_text = rest.substr(cut);
  if (rest[cut] == '-' || rest[cut] == '@' || rest[cut] == '#') {
    sep = rest[cut];
    range_text.remove_prefix(1);
  }
  VersionRange written = range_of(range_text);
  // A weak requirement forbids what lies outside its written range.
  std::optional<VersionRange> range = weak ? written.inverse() : std::optional(std::move(written));
  return Requirement(sep, name, std::move(range), weak, conflict);
}

Requirement with_range(const Requirement& like, std::optional<VersionRange> range, bool weak, bool conflict) {
  return Requirement(like.sep(), like.name(), std::move(range), weak, conflict);
}

}  // namespace

Requirement Requirement::parse(std::string_view text) {
  RequirementCache& cache = PARSE_CACHE.entries;
  if (auto hit = cache.find(text); hit != cache.end()) return hit->second;
  Requirement parsed = parse_uncached(
      text, [](std::string_view name) { return PARSE_CACHE.name(name); },
      [](std::string_view range) { return VersionRange::parse(range); });
  if (cache.size() >= PARSE_CACHE.limit) PARSE_CACHE.clear();
  if (PARSE_CACHE.limit > 0) cache.insert_or_assign(std::string(text), parsed);
  return parsed;
}

Requirement Requirement::parse_unshared(std::string_view text, NameTable& names, RangeTable& ranges) {
  return parse_uncached(
      text, [&](std::string_view name) { return names.get(name); },
      [&](std::string_view range) { return ranges.get(range); });
}

SharedStr NameTable::get(std::string_view name) {
  // Asked once for every text parsed: the short hash rather than the names'
  // own (which a new name computes once).
  const auto [at, fresh] = index_.insert(short_text_hash(name),
                                         static_cast<uint32_t>(names_.size()),
                                         [&](uint32_t known) { return names_[known].view() == name; });
  if (fresh) {
    SharedStr known = known_ ? known_(name) : SharedStr();
    names_.push_back(known.empty() ? SharedStr(name) : std::move(known));
  }
  return names_[at];
}

size_t Requirement::parse_cache_size() noexcept { return PARSE_CACHE.entries.size(); }

void Requirement::set_parse_cache_limit(size_t limit) {
  PARSE_CACHE.limit = limit;
  if (PARSE_CACHE.entries.size() > limit) PARSE_CACHE.clear();
}

std::optional<Requirement> Requirement::merged(const Requirement& a, const Requirement& b) {
  if (a.name_ != b.name_) return std::nullopt;
  if (!a.range_) return b;
  if (!b.range_) return a;
  const VersionRange& ra = *a.range_;
  const VersionRange& rb = *b.range_;
  if (!a.conflict_ && !b.conflict_) {
    auto both = ra.intersection(rb);
    if (!both) return std::nullopt;
    return with_range(a, std::move(both), a.weak_, a.conflict_);
  }
  if (!a.conflict_) {
    auto left = ra.difference(rb);
    if (!left) return std::nullopt;
    return with_range(a, std::move(left), a.weak_, a.conflict_);
  }
  if (!b.conflict_) {
    auto left = rb.difference(ra);
    if (!left) return std::nullopt;
    return with_range(b, std::move(left), b.weak_, false);
  }
  VersionRange forbidden = ra.union_(rb);
  const bool weak = a.weak_ && b.weak_ && !forbidden.is_any();
  return with_range(a, std::move(forbidden), weak, true);
}

void Requirement::append_to(std::string& out) const {
  if (weak_) {
    out.push_back('~');
  } else if (conflict_) {
    out.push_back('!');
  }
  out.append(name_.view());
  // A weak requirement shows the range it admits, i.e. its written one.
  std::optional<VersionRange> shown = weak_ && range_ ? range_->inverse() : range_;
  if (!shown || shown->is_any()) return;
  const size_t at = out.size();
  shown->append_to(out);
  const char first = at < out.size() ? out[at] : '\0';
  if (first != '<' && first != '=' && first != '>') out.insert(out.begin() + static_cast<ptrdiff_t>(at), sep_);
}

std::string Requirement::to_string() const {
  std::string out;
  append_to(out);
  return out;
}

bool operator==(const Requirement& a, const Requirement& b) noexcept {
  return a.sep_ == b.sep_ && a.name_ == b.name_ && a.range_ == b.range_ && a.weak_ == b.weak_ &&
         a.conflict_ == b.conflict_;
}

RequirementList RequirementList::build(std::span<Requirement> input) {
  // Merged in place: the first `kept` requirements of `input` are the
  // families met so far, each merged with the later ones on it.
  size_t kept = 0;
  std::unique_ptr<const std::pair<Requirement, Requirement>> conflict;
  std::unique_ptr<Body::Index> index;
  // Positions among the first `kept` by name, filed under the name's hash.
  const auto file = [&](size_t position) {
    const SharedStr& name = input[position].name();
    (void)index->insert(static_cast<uint32_t>(name.hash()), static_cast<uint32_t>(position),
                        [](uint32_t) { return false; });  // the kept names differ
  };
  for (size_t i = 0; i < input.size(); ++i) {
    Requirement& incoming = input[i];
    size_t at = Body::kNone;
    if (index) {
      const std::optional<uint32_t> found = index->find(static_cast<uint32_t>(incoming.name().hash()),
                                                        [&](uint32_t j) { return input[j].name() == incoming.name(); });
      if (found) at = *found;
    } else {
      for (size_t j = 0; j < kept && at == Body::kNone; ++j) {
        if (input[j].name() == incoming.name()) at = j;
      }
    }
    if (at == Body::kNone) {
      if (i != kept) input[kept] = std::move(incoming);
      ++kept;
      if (index) {
        file(kept - 1);
      } else if (kept > Body::kScanLimit) {
        index = std::make_unique<Body::Index>();
        for (size_t j = 0; j < kept; ++j) file(j);
      }
      continue;
    }
    std::optional<Requirement> merged = Requirement::merged(input[at], incoming);
    if (!merged) {
      conflict = std::make_unique<const std::pair<Requirement, Requirement>>(input[at], std::move(incoming));
      break;
    }
    input[at] = *std::move(merged);
  }
  RequirementList list;
  if (kept > 0 || conflict) list.body_ = Body::make(std::span(input.data(), kept), std::move(conflict), std::move(index));
  return list;
}

Rc<const RequirementList::Body> RequirementList::Body::make(
    std::span<Requirement> merged, std::unique_ptr<const std::pair<Requirement, Requirement>> conflict,
    std::unique_ptr<Index> index) {
  static_assert(alignof(Requirement) <= alignof(std::max_align_t));
  static_assert(alignof(Requirement) <= alignof(size_t) && alignof(SharedStr) <= alignof(Requirement));
  const size_t n = merged.size();
  void* memory = ::operator new(end_offset(n));
  auto* body = new (memory) Body();
  char* at = reinterpret_cast<char*>(body);
  auto* requirements = reinterpret_cast<Requirement*>(at + requirements_offset(n));
  auto* hashes = reinterpret_cast<size_t*>(at + hashes_offset());
  for (size_t i = 0; i < n; ++i) {
    new (requirements + i) Requirement(std::move(merged[i]));
    hashes[i] = requirements[i].name().hash();
  }
  body->size = static_cast<uint32_t>(n);
  if (!conflict) {
    auto* families = reinterpret_cast<SharedStr*>(at + families_offset(n));
    uint32_t count = 0;
    for (size_t i = 0; i < n; ++i) {
      if (!requirements[i].conflict()) new (families + count++) SharedStr(requirements[i].name());
    }
    body->names = count;
    for (size_t i = 0; i < n; ++i) {
      if (requirements[i].conflict()) new (families + count++) SharedStr(requirements[i].name());
    }
    body->family_count_ = count;
  }
  body->conflict = std::move(conflict);
  body->index = std::move(index);
  return Rc<const Body>(body);
}

RequirementList::Body::~Body() {
  std::destroy_n(const_cast<SharedStr*>(families().data()), family_count_);
  std::destroy_n(const_cast<Requirement*>(merged().data()), size);
}

const RequirementList::Body& RequirementList::empty_body() noexcept {
  // Never counted: only referred to, never held by a handle.
  static const Body none;
  return none;
}

template <class Family>
size_t RequirementList::Body::position(const Family& family, size_t hash) const {
  const Requirement* requirements = merged().data();
  if (index) {
    const std::optional<uint32_t> found =
        index->find(static_cast<uint32_t>(hash), [&](uint32_t i) { return requirements[i].name() == family; });
    return found ? *found : kNone;
  }
  const size_t* known = hashes();
  for (size_t i = 0; i < size; ++i) {
    if (known[i] == hash && requirements[i].name() == family) return i;
  }
  return kNone;
}

template size_t RequirementList::Body::position(const std::string_view&, size_t) const;
template size_t RequirementList::Body::position(const SharedStr&, size_t) const;

}  // namespace vek
