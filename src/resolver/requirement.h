// File: requirement.h
//
// `Requirement` is one package request as the resolver understands it: a
// family name, an optional range and two flags.
//   foo-1.2     admits foo within 1.2 and pulls foo in;
//   !foo-1.2    conflict: forbids foo within 1.2;
//   ~foo-1.2    weak: admits foo only within 1.2 but does not pull it in. It is
//               stored as a conflict on the complement (every version but 1.2);
//               with nothing to forbid (~foo) the stored range is absent.
// Only a weak requirement lacks a range.
//
// `RequirementList` merges an ordered list of requirements into one per family
// (in order of first appearance), or reports the first pair that cannot both
// hold.
//
// Example:
//   Requirement::parse("foo-1+").merged(Requirement::parse("foo<2"))  -> foo-1+<2
//   Requirement::parse("~foo-1").merged(Requirement::parse("~foo-2")) -> !foo
//   RequirementList::build({foo-1, bar, foo-2}).conflict()             -> (foo-1, foo-2)
//
// A `Requirement` is cheap to copy: its name is a shared handle and its range
// a small value (a one-interval range holds two version handles; a longer one
// is a shared list), so a copy costs a few count increments, no allocation.
// Parsing goes through a bounded per-thread cache of texts (never shared
// between threads, so it takes no lock).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/position_index.h"
#include "base/shared_str.h"
#include "base/trailing.h"
#include "version/range.h"

namespace vek {

class Requirement {
 public:
  Requirement(char sep, SharedStr name, std::optional<VersionRange> range, bool weak, bool conflict)
      : name_(std::move(name)), range_(std::move(range)), sep_(sep), weak_(weak), conflict_(conflict) {}

  // Parses a requirement text ("foo", "!foo-1", "~foo<2", "foo@1.2", ".x-1"...).
  // A malformed range part is a UsageFault ("Invalid version range <piece>");
  // nothing is cached then.
  static Requirement parse(std::string_view text);
  // The same without this thread's cache, for values that may outlive it:
  // the cache is dropped when its thread ends, without any lock, so nothing
  // that lives on elsewhere may share a handle with it. Names come from
  // `names` and ranges from `ranges`, which the caller keeps across texts
  // parsed together (and which gain the new ones).
  static Requirement parse_unshared(std::string_view text, class NameTable& names, RangeTable& ranges);
  // Number of texts in this thread's cache. The cache is dropped whole when it
  // reaches its limit (a million texts unless a test sets another; 0 caches
  // nothing), so it stays bounded on long-lived threads.
  static size_t parse_cache_size() noexcept;
  static constexpr size_t kDefaultParseCacheLimit = 1'000'000;
  static void set_parse_cache_limit(size_t limit);

  // Both requirements on one family combined; nothing when they cannot both
  // hold or name different families.
  static std::optional<Requirement> merged(const Requirement& a, const Requirement& b);

  char sep() const noexcept { return sep_; }
  const SharedStr& name() const noexcept { return name_; }
  const std::optional<VersionRange>& range() const noexcept { return range_; }
  bool weak() const noexcept { return weak_; }
  bool conflict() const noexcept { return conflict_; }

  // The text form: prefix, name, separator where needed, printed range
  // (a weak requirement shows its written range again, not the stored one).
  std::string to_string() const;
  void append_to(std::string& out) const;

  // Value equality: separator, name, range intervals and flags.
  friend bool operator==(const Requirement& a, const Requirement& b) noexcept;

 private:
  SharedStr name_;
  std::optional<VersionRange> range_;
  char sep_;
  bool weak_;
  bool conflict_;
};

// NameTable: family names by their text, so that the requirements parsed in
// one solve name each family with one object, and equal names held once
// compare as pointers. A name met for the first time is the object that
// `known(name)` gives, when it gives one (not empty), or a new one.
class NameTable : public RcBase {
 public:
  using Known = std::function<SharedStr(std::string_view name)>;
  explicit NameTable(Known known = nullptr) : known_(std::move(known)) {}

  SharedStr get(std::string_view name);
  // `name` itself, unless the thread's parse cache holds it (see
  // `SharedStr::thread_held`): then this table's object for it, since
  // nothing kept past the solve may share a name of that cache. Names
  // compare by their text, so any other object serves as it is.
  SharedStr keepable(const SharedStr& name) { return name.thread_held() ? get(name.view()) : name; }

 private:
  Known known_;
  std::vector<SharedStr> names_;
  PositionIndex index_;  // of `names_`, by `short_text_hash`
};

class RequirementList {
 public:
  // No requirements.
  RequirementList() = default;
  // Merge pass then order pass (see the file comment). The requirements are
  // moved out of `input`, whose array the caller may reuse.
  static RequirementList build(std::span<Requirement> input);
  static RequirementList build(std::vector<Requirement>&& input) { return build(std::span(input)); }

  // The first pair that cannot both hold: (merged so far, incoming); null
  // when all hold together.
  const std::pair<Requirement, Requirement>* conflict() const noexcept { return body().conflict.get(); }
  // One merged requirement per family in order of first appearance; empty on conflict.
  std::span<const Requirement> requirements() const noexcept {
    return body().conflict ? std::span<const Requirement>() : body().merged();
  }
  // Families whose merged requirement is not a conflict / is one; empty on conflict.
  std::span<const SharedStr> names() const noexcept { return body().families().first(body().names); }
  std::span<const SharedStr> conflict_names() const noexcept { return body().families().subspan(body().names); }
  // The merged requirement on `family` (on conflict: what was merged before it).
  const Requirement* find(const SharedStr& family) const { return body().find(family, family.hash()); }
  const Requirement* find(std::string_view family) const { return body().find(family, SharedStr::hash_of(family)); }

 private:
  // A built list never changes, so copies share it: copying a list costs one
  // count increment. Solves keep the lists of the packages they met, so a
  // body is one allocation, its arrays placed after it: the families'
  // hashes, the merged requirements and their families (the non-conflict
  // ones first). The rarely needed parts sit behind pointers.
  struct Body : RcBase {
    using Index = PositionIndex;
    // Lists up to this long are searched by scanning their name hashes,
    // which beats a hash map at the sizes package requirements come in.
    static constexpr size_t kScanLimit = 16;

    // A body holding `merged` (moved out), with `index` if past kScanLimit.
    static Rc<const Body> make(std::span<Requirement> merged,
                               std::unique_ptr<const std::pair<Requirement, Requirement>> conflict,
                               std::unique_ptr<Index> index);
    Body() = default;  // no requirements
    Body(const Body&) = delete;
    Body& operator=(const Body&) = delete;
    ~Body();
    static void operator delete(void* body) { ::operator delete(body); }

    std::unique_ptr<const std::pair<Requirement, Requirement>> conflict;
    // Positions in `merged` by name, only past `kScanLimit` entries.
    std::unique_ptr<Index> index;
    // Merged requirements: one per family, in order of first appearance
    // (on conflict, those merged before it).
    uint32_t size = 0;
    // Families that are not conflicts, at the front of `families` (which is
    // empty on conflict).
    uint32_t names = 0;

    std::span<const Requirement> merged() const noexcept {
      return {reinterpret_cast<const Requirement*>(base() + requirements_offset(size)), size};
    }
    std::span<const SharedStr> families() const noexcept {
      return {reinterpret_cast<const SharedStr*>(base() + families_offset(size)), family_count_};
    }
    const size_t* hashes() const noexcept { return reinterpret_cast<const size_t*>(base() + hashes_offset()); }

    static constexpr size_t kNone = SIZE_MAX;
    // The index in `merged` of the family's entry, or kNone. `Family` is a
    // string_view or a SharedStr; names interned together then compare as
    // pointers.
    template <class Family>
    size_t position(const Family& family, size_t hash) const;
    const Requirement* find(const auto& family, size_t hash) const {
      const size_t at = position(family, hash);
      return at == kNone ? nullptr : &merged()[at];
    }

   private:
    uint32_t family_count_ = 0;
    // Where the arrays start: past the body, each aligned as the one before.
    // The hashes come first, so that a lookup finds its position on the
    // cache line of the body's own fields before it reads a requirement.
    static constexpr size_t hashes_offset() noexcept { return offset_after<Body, size_t>(); }
    static constexpr size_t requirements_offset(size_t size) noexcept {
      return hashes_offset() + size * sizeof(size_t);
    }
    static constexpr size_t families_offset(size_t size) noexcept {
      return requirements_offset(size) + size * sizeof(Requirement);
    }
    static constexpr size_t end_offset(size_t size) noexcept { return families_offset(size) + size * sizeof(SharedStr); }
    const char* base() const noexcept { return reinterpret_cast<const char*>(this); }
  };
  static const Body& empty_body() noexcept;
  const Body& body() const noexcept { return body_ ? *body_ : empty_body(); }

  Rc<const Body> body_;
};

// RequirementRefs: requirements for a pass that reads each a few times and
// keeps none. Most are read where they live (a variant's merged list, which
// outlives the pass); only those that must be made (a union, a merge) are
// held here. A copy of a requirement takes a count on its name and on its
// range's versions, objects that each lie apart, and a large resolve passes
// one requirement per package.
class RequirementRefs {
 public:
  size_t size() const noexcept { return refs_.size(); }
  bool empty() const noexcept { return refs_.empty(); }
  const Requirement& operator[](size_t i) const noexcept { return *refs_[i]; }
  // Appends `requirement`, which must live until `clear`.
  void push_back_borrowed(const Requirement& requirement) { refs_.push_back(&requirement); }
  // Appends a requirement made of `args`.
  template <class... Args>
  void emplace_back(Args&&... args) {
    refs_.push_back(&made_.emplace_back(std::forward<Args>(args)...));
  }
  // Replaces the requirement at `i` by `requirement`.
  void replace(size_t i, Requirement requirement) { refs_[i] = &made_.emplace_back(std::move(requirement)); }
  // Makes the requirement at `to` the one at `from`.
  void copy_within(size_t from, size_t to) noexcept { refs_[to] = refs_[from]; }
  // Appends every requirement of `other`, which must keep them until
  // `clear`.
  void append_borrowed(const RequirementRefs& other) {
    refs_.insert(refs_.end(), other.refs_.begin(), other.refs_.end());
  }
  // Keeps the first `count`.
  void truncate(size_t count) { refs_.resize(count); }
  void clear() {
    refs_.clear();
    made_.clear();
  }

 private:
  std::vector<const Requirement*> refs_;
  std::deque<Requirement> made_;
};

}  // namespace vek
