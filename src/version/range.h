// File: range.h
//
// `VersionRange` is a set of versions: what a requirement admits. It is a
// sorted list of disjoint intervals, each bounded below and above by an
// inclusive version, an exclusive version or nothing (unbounded).
//
// Normal form, kept by every operation:
//   - every interval holds at least one version as far as bound order tells
//     (lower below upper, or equal with both ends inclusive);
//   - intervals ascend, and two consecutive ones are separated by at least one
//     version that neither holds: [1,2) and [2,3) merge into [1,3), while
//     [1,2) and (2,3) stay apart (2 lies in neither).
// So two ranges are equal exactly when they are the same set.
//
// The empty range is never a value: an operation whose result could be empty
// returns std::nullopt, and callers read that as "no versions".
//
// Example (printed forms):
//   parse("1+<2")        -> [1, 2)                  prints 1+<2
//   parse("1.2")         -> [1.2, 1.2_)             prints 1.2 (1.2 and what extends it)
//   parse("<=2").inverse() -> (2, unbounded)        prints >2
//   parse("1..2").inverse() -> (u, 1) | (2, u)      prints <1|>2
//
// A `VersionRange` is a small immutable value. A one-interval range (the
// common case) holds its interval in place: building, copying, intersecting or
// uniting one-interval ranges allocates nothing. A longer list sits behind a
// handle with a non-atomic count, shared by every copy. `contains`,
// `intersects`, `issuperset` and `is_any` never allocate.
#pragma once

#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/position_index.h"
#include "base/rc.h"
#include "base/trailing.h"
#include "version/version.h"

namespace vek {

enum class BoundKind : uint8_t { Unbounded, Inclusive, Exclusive };

struct Bound {
  BoundKind kind = BoundKind::Unbounded;
  VekVersion version;  // null when unbounded

  static Bound unbounded() { return Bound{}; }
  static Bound inclusive(VekVersion v) { return Bound{BoundKind::Inclusive, std::move(v)}; }
  static Bound exclusive(VekVersion v) { return Bound{BoundKind::Exclusive, std::move(v)}; }
  bool operator==(const Bound& o) const noexcept {
    return kind == o.kind && (kind == BoundKind::Unbounded || version == o.version);
  }
};

struct Interval {
  Bound lower;
  Bound upper;
  bool operator==(const Interval&) const noexcept = default;
};

class RangeBuilder;

class VersionRange {
 public:
  // Every version: one interval unbounded on both sides.
  static VersionRange any();
  // [v, v]: exactly the versions equal to v.
  static VersionRange exactly(const VekVersion& v);
  // Exactly the versions `version_at(0)` .. `version_at(count - 1)`, given
  // in ascending order (equal ones count once); `count` is at least one.
  template <class VersionAt>
  static VersionRange of_versions(size_t count, VersionAt&& version_at);
  // The union of `intervals`, given in any order and possibly overlapping
  // (each must itself be non-empty). Nothing when the list is empty.
  static std::optional<VersionRange> from_intervals(std::vector<Interval> intervals);
  // The range syntax ("1.2", "==1", "1..2", ">1", "<=2", "1+<2", "<2,>1", "a|b").
  // Text outside the syntax is a UsageFault "Invalid version range <piece>".
  // The versions written come from `table` when one is given.
  static VersionRange parse(std::string_view text, VersionTable* table = nullptr);

  bool is_any() const noexcept;
  bool contains(const VekVersion& v) const noexcept;  // binary search over intervals
  bool intersects(const VersionRange& o) const noexcept;
  bool issuperset(const VersionRange& o) const noexcept;

  std::optional<VersionRange> intersection(const VersionRange& o) const;
  // `union` is a keyword in C++; this is the set union.
  VersionRange union_(const VersionRange& o) const;
  // Nothing for the full range.
  std::optional<VersionRange> inverse() const;
  // This minus `o` (this intersected with the inverse of `o`).
  std::optional<VersionRange> difference(const VersionRange& o) const;

  std::span<const Interval> intervals() const noexcept {
    return list_ ? list_->intervals() : std::span<const Interval>(&single_, 1);
  }
  // Two handles on one interval list (as opposed to equal sets). A
  // one-interval range is held in place, so there it means the same bound
  // kinds on the same version records.
  bool same_object(const VersionRange& o) const noexcept;
  friend bool operator==(const VersionRange& a, const VersionRange& b) noexcept;

  // The printed form: intervals joined by "|", each as "", "v+", ">v", "<v",
  // "<=v", "==v", ">lo<=hi", ">lo<hi", "lo..hi", "v" (for [v, bump(v))) or "lo+<hi".
  std::string to_string() const;
  void append_to(std::string& out) const;

 private:
  friend class RangeBuilder;

  // Two or more intervals, shared by every copy of the range. One
  // allocation: the intervals follow the list, in room made for them.
  class List : public RcBase {
   public:
    // Room for `capacity` intervals, none there yet.
    static Rc<List> with_capacity(size_t capacity);
    ~List() { std::destroy_n(data(), size_); }
    List(const List&) = delete;
    List& operator=(const List&) = delete;
    static void operator delete(void* list) { ::operator delete(list); }

    std::span<const Interval> intervals() const noexcept { return {data(), size_}; }
    bool full() const noexcept { return size_ == capacity_; }
    // Only while the list is being filled, and not full.
    void push(Interval interval) noexcept { new (data() + size_++) Interval(std::move(interval)); }

   private:
    explicit List(uint32_t capacity) noexcept : capacity_(capacity) {}
    static constexpr size_t data_offset() noexcept {
      return offset_after<List, Interval>();
    }
    Interval* data() const noexcept {
      char* self = reinterpret_cast<char*>(const_cast<List*>(this));
      return reinterpret_cast<Interval*>(self + data_offset());
    }
    uint32_t size_ = 0;
    uint32_t capacity_;
  };

  explicit VersionRange(Interval single) noexcept : single_(std::move(single)) {}
  explicit VersionRange(Rc<const List> list) noexcept : list_(std::move(list)) {}

  // The single interval lives in the handle itself (no allocation at all:
  // copying costs the two version increments); `list_` is null then.
  // Longer lists sit behind `list_`, and `single_` stays unbounded.
  Interval single_;
  Rc<const List> list_;
};

template <class VersionAt>
VersionRange VersionRange::of_versions(size_t count, VersionAt&& version_at) {
  if (count == 1) return exactly(version_at(0));
  // Distinct versions always have a version between them (one that extends
  // the lower), so each stays an interval of its own.
  Rc<List> points = List::with_capacity(count);
  for (size_t i = 0; i < count; ++i) {
    const VekVersion& v = version_at(i);
    const std::span<const Interval> so_far = points->intervals();
    if (!so_far.empty() && so_far.back().upper.version == v) continue;
    points->push(Interval{Bound::inclusive(v), Bound::inclusive(v)});
  }
  if (points->intervals().size() == 1) return VersionRange(points->intervals()[0]);
  return VersionRange(Rc<const List>(std::move(points)));
}

// RangeTable: ranges by their text, for the many requirements parsed
// together (those that one solve parses to keep), which write the same few
// ranges over and over: each distinct text is parsed once, its versions
// coming from one `VersionTable`, and read from the table afterwards.
class RangeTable : public RcBase {
 public:
  // The range of `text`, as `VersionRange::parse` reads it; a text outside
  // the syntax is the same UsageFault, and is not kept.
  VersionRange get(std::string_view text);

 private:
  struct Entry {
    std::string text;
    VersionRange range;
  };
  // In the order met, found by their texts.
  std::vector<Entry> entries_;
  PositionIndex index_;
  VersionTable versions_;
};

}  // namespace vek
