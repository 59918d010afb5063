#include "version/range.h"

#include <algorithm>

#include "base/fault.h"

namespace vek {

Rc<VersionRange::List> VersionRange::List::with_capacity(size_t capacity) {
  void* memory = ::operator new(data_offset() + capacity * sizeof(Interval));
  return Rc<List>(new (memory) List(static_cast<uint32_t>(capacity)));
}

namespace {

bool is_unbounded(const Bound& b) noexcept { return b.kind == BoundKind::Unbounded; }
bool is_inclusive(const Bound& b) noexcept { return b.kind == BoundKind::Inclusive; }

// Lower bounds in the order of where their intervals start: unbounded first,
// then by version, and [v before (v on the same version.
std::strong_ordering compare_lower(const Bound& a, const Bound& b) noexcept {
  if (is_unbounded(a) || is_unbounded(b)) return is_unbounded(b) <=> is_unbounded(a);
  if (auto c = a.version <=> b.version; c != 0) return c;
  return is_inclusive(b) <=> is_inclusive(a);
}

// Upper bounds in the order of where their intervals end: by version, v)
// before v] on the same version, and unbounded last.
std::strong_ordering compare_upper(const Bound& a, const Bound& b) noexcept {
  if (is_unbounded(a) || is_unbounded(b)) return is_unbounded(a) <=> is_unbounded(b);
  if (auto c = a.version <=> b.version; c != 0) return c;
  return is_inclusive(a) <=> is_inclusive(b);
}

// Whether (lower, upper) holds a version, by bound order alone.
bool non_empty(const Bound& lower, const Bound& upper) noexcept {
  if (is_unbounded(lower) || is_unbounded(upper)) return true;
  const auto c = lower.version <=> upper.version;
  return c < 0 || (c == 0 && is_inclusive(lower) && is_inclusive(upper));
}

// Whether an interval ending at `upper` and a later-starting one beginning at
// `lower` leave no version between them, so that they form one interval.
bool joins(const Bound& upper, const Bound& lower) noexcept {
  if (is_unbounded(upper) || is_unbounded(lower)) return true;
  const auto c = upper.version <=> lower.version;
  if (c != 0) return c > 0;
  return is_inclusive(upper) || is_inclusive(lower);
}

bool admits_above(const Bound& lower, const VekVersion& v) noexcept {
  if (is_unbounded(lower)) return true;
  const auto c = lower.version <=> v;
  return c < 0 || (c == 0 && is_inclusive(lower));
}

bool admits_below(const Bound& upper, const VekVersion& v) noexcept {
  if (is_unbounded(upper)) return true;
  const auto c = v <=> upper.version;
  return c < 0 || (c == 0 && is_inclusive(upper));
}

// The same limit seen from the other side: the bound of the complement.
Bound flipped(const Bound& b) {
  return Bound{is_inclusive(b) ? BoundKind::Exclusive : BoundKind::Inclusive, b.version};
}

// The gaps between the intervals of a range, in order, as a random-access
// sequence of intervals made on demand: the complement without building it.
class Gaps {
 public:
  explicit Gaps(std::span<const Interval> of) noexcept
      : of_(of), leading_(!is_unbounded(of.front().lower)) {
    size_ = of.size() - 1 + (leading_ ? 1 : 0) + (is_unbounded(of.back().upper) ? 0 : 1);
  }
  size_t size() const noexcept { return size_; }
  Interval operator[](size_t k) const {
    // Gap k lies before interval k - leading_ + 1 of the range.
    const size_t next = k + (leading_ ? 0 : 1);
    Bound lower = next == 0 ? Bound::unbounded() : flipped(of_[next - 1].upper);
    Bound upper = next == of_.size() ? Bound::unbounded() : flipped(of_[next].lower);
    return Interval{std::move(lower), std::move(upper)};
  }

 private:
  std::span<const Interval> of_;
  bool leading_;
  size_t size_;
};

// Calls `emit(lower, upper)` for each non-empty overlap of an interval of `a`
// with one of `b`, in ascending order, until `emit` returns false. Both are
// random-access sequences of ascending, disjoint intervals.
template <class A, class B, class Emit>
void for_each_overlap(const A& a, const B& b, Emit&& emit) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    const auto& x = a[i];
    const auto& y = b[j];
    const Bound& lower = compare_lower(x.lower, y.lower) >= 0 ? x.lower : y.lower;
    const auto ends = compare_upper(x.upper, y.upper);
    const Bound& upper = ends <= 0 ? x.upper : y.upper;
    if (non_empty(lower, upper) && !emit(lower, upper)) return;
    if (ends <= 0) ++i;
    if (ends >= 0) ++j;
  }
}

// Whether some interval of `a` overlaps one of `b` (both as in
// `for_each_overlap`). Each interval of the shorter side is looked up in the
// longer one by binary search: a slice's range of single versions is long,
// the requirement ranges tested against it are mostly one interval.
template <class A, class B>
bool any_overlap(const A& a, const B& b) {
  if (a.size() > b.size()) return any_overlap(b, a);
  for (size_t i = 0; i < a.size(); ++i) {
    const auto& x = a[i];
    // The first interval of `b` that does not end before x begins is the
    // only one that can overlap x without one lying wholly after x.
    size_t lo = 0, hi = b.size();
    while (lo < hi) {
      const size_t mid = lo + (hi - lo) / 2;
      if (non_empty(x.lower, b[mid].upper)) {
        hi = mid;
      } else {
        lo = mid + 1;
      }
    }
    if (lo == b.size()) return false;  // so does every later x
    const auto& y = b[lo];
    const Bound& lower = compare_lower(x.lower, y.lower) >= 0 ? x.lower : y.lower;
    const Bound& upper = compare_upper(x.upper, y.upper) <= 0 ? x.upper : y.upper;
    if (non_empty(lower, upper)) return true;
  }
  return false;
}

}  // namespace

// Collects intervals in ascending order of their lower bounds, joining each
// with the previous one where no version separates them, and makes the range.
// A one-interval result allocates nothing; a longer one allocates its list
// once, with room for `max_intervals`, which must bound the intervals added.
class RangeBuilder {
 public:
  explicit RangeBuilder(size_t max_intervals) noexcept : max_intervals_(max_intervals) {}

  void add(const Bound& lower, const Bound& upper) {
    if (has_last_ && joins(last_.upper, lower)) {
      if (compare_upper(upper, last_.upper) > 0) last_.upper = upper;
      return;
    }
    if (has_last_) push(std::move(last_));
    last_ = Interval{lower, upper};
    has_last_ = true;
  }
  void add(const Interval& iv) { add(iv.lower, iv.upper); }

  std::optional<VersionRange> finish() && {
    if (!has_last_) return std::nullopt;
    if (!done_) return VersionRange(std::move(last_));
    push(std::move(last_));
    return VersionRange(Rc<const VersionRange::List>(std::move(done_)));
  }

 private:
  void push(Interval interval) {
    if (!done_) done_ = VersionRange::List::with_capacity(max_intervals_);
    VEK_CHECK(!done_->full(), "a range builder has room for every interval");
    done_->push(std::move(interval));
  }

  size_t max_intervals_;
  Rc<VersionRange::List> done_;
  Interval last_;
  bool has_last_ = false;
};

namespace {

#ifndef NDEBUG
// Every operation keeps the normal form; debug builds check it.
void check_normal_form(const VersionRange& r) {
  const auto ivs = r.intervals();
  for (size_t k = 0; k < ivs.size(); ++k) {
    VEK_CHECK(non_empty(ivs[k].lower, ivs[k].upper), "range interval is empty");
    if (k > 0) VEK_CHECK(!joins(ivs[k - 1].upper, ivs[k].lower), "range intervals are not apart");
  }
}
#endif

std::optional<VersionRange> checked(std::optional<VersionRange> r) {
#ifndef NDEBUG
  if (r) check_normal_form(*r);
#endif
  return r;
}

}  // namespace

VersionRange VersionRange::any() { return VersionRange(Interval{}); }

VersionRange VersionRange::exactly(const VekVersion& v) {
  return VersionRange(Interval{Bound::inclusive(v), Bound::inclusive(v)});
}

std::optional<VersionRange> VersionRange::from_intervals(std::vector<Interval> intervals) {
  for (const Interval& iv : intervals) {
    VEK_CHECK(non_empty(iv.lower, iv.upper), "a range is built from non-empty intervals");
  }
  const auto by_lower = [](const Interval& a, const Interval& b) { return compare_lower(a.lower, b.lower) < 0; };
  if (!std::is_sorted(intervals.begin(), intervals.end(), by_lower)) {
    std::sort(intervals.begin(), intervals.end(), by_lower);
  }
  RangeBuilder out(intervals.size());
  for (const Interval& iv : intervals) out.add(iv);
  return checked(std::move(out).finish());
}

bool VersionRange::is_any() const noexcept {
  return !list_ && is_unbounded(single_.lower) && is_unbounded(single_.upper);
}

bool VersionRange::contains(const VekVersion& v) const noexcept {
  // The first interval whose upper bound admits v is the only candidate.
  const auto ivs = intervals();
  const auto it = std::partition_point(ivs.begin(), ivs.end(),
                                       [&](const Interval& iv) { return !admits_below(iv.upper, v); });
  return it != ivs.end() && admits_above(it->lower, v);
}

bool VersionRange::intersects(const VersionRange& o) const noexcept {
  return any_overlap(intervals(), o.intervals());
}

bool VersionRange::issuperset(const VersionRange& o) const noexcept {
  // `o` lies within this range when it meets none of this range's gaps.
  const Gaps gaps(intervals());
  return gaps.size() == 0 || !any_overlap(o.intervals(), gaps);
}

std::optional<VersionRange> VersionRange::intersection(const VersionRange& o) const {
  RangeBuilder out(intervals().size() + o.intervals().size());
  for_each_overlap(intervals(), o.intervals(), [&](const Bound& lower, const Bound& upper) {
    out.add(lower, upper);
    return true;
  });
  return checked(std::move(out).finish());
}

VersionRange VersionRange::union_(const VersionRange& o) const {
  if (!list_ && !o.list_) {
    // Two single intervals (the common case), read as the builder reads
    // them: one interval when the later-starting one joins the other.
    const bool this_first = compare_lower(single_.lower, o.single_.lower) <= 0;
    const Interval& x = this_first ? single_ : o.single_;
    const Interval& y = this_first ? o.single_ : single_;
    if (joins(x.upper, y.lower)) {
      return VersionRange(Interval{x.lower, compare_upper(y.upper, x.upper) > 0 ? y.upper : x.upper});
    }
  }
  const auto a = intervals();
  const auto b = o.intervals();
  RangeBuilder out(a.size() + b.size());
  size_t i = 0, j = 0;
  while (i < a.size() || j < b.size()) {
    const bool take_a = j == b.size() || (i < a.size() && compare_lower(a[i].lower, b[j].lower) <= 0);
    out.add(take_a ? a[i++] : b[j++]);
  }
  return *checked(std::move(out).finish());
}

std::optional<VersionRange> VersionRange::inverse() const {
  if (is_any()) return std::nullopt;
  const Gaps gaps(intervals());
  RangeBuilder out(gaps.size());
  for (size_t k = 0; k < gaps.size(); ++k) out.add(gaps[k]);
  return checked(std::move(out).finish());
}

std::optional<VersionRange> VersionRange::difference(const VersionRange& o) const {
  if (o.is_any()) return std::nullopt;
  RangeBuilder out(intervals().size() + o.intervals().size() + 1);
  for_each_overlap(intervals(), Gaps(o.intervals()), [&](const Bound& lower, const Bound& upper) {
    out.add(lower, upper);
    return true;
  });
  return checked(std::move(out).finish());
}

bool VersionRange::same_object(const VersionRange& o) const noexcept {
  if (list_ || o.list_) return list_ == o.list_;
  const auto same = [](const Bound& a, const Bound& b) {
    return a.kind == b.kind && a.version.same_object(b.version);
  };
  return same(single_.lower, o.single_.lower) && same(single_.upper, o.single_.upper);
}

bool operator==(const VersionRange& a, const VersionRange& b) noexcept {
  if (a.list_ && a.list_ == b.list_) return true;
  const auto x = a.intervals();
  const auto y = b.intervals();
  return std::equal(x.begin(), x.end(), y.begin(), y.end());
}

void VersionRange::append_to(std::string& out) const {
  bool first = true;
  for (const Interval& iv : intervals()) {
    if (!first) out.push_back('|');
    first = false;
    const Bound& lo = iv.lower;
    const Bound& hi = iv.upper;
    if (is_unbounded(lo) && is_unbounded(hi)) continue;
    if (is_unbounded(hi)) {
      if (is_inclusive(lo)) {
        lo.version.append_to(out);
        out.push_back('+');
      } else {
        out.push_back('>');
        lo.version.append_to(out);
      }
    } else if (is_unbounded(lo)) {
      out.append(is_inclusive(hi) ? "<=" : "<");
      hi.version.append_to(out);
    } else if (lo.version == hi.version) {
      out.append("==");
      hi.version.append_to(out);
    } else if (!is_inclusive(lo)) {
      out.push_back('>');
      lo.version.append_to(out);
      out.append(is_inclusive(hi) ? "<=" : "<");
      hi.version.append_to(out);
    } else if (is_inclusive(hi)) {
      lo.version.append_to(out);
      out.append("..");
      hi.version.append_to(out);
    } else if (hi.version == lo.version.bump()) {
      lo.version.append_to(out);
    } else {
      lo.version.append_to(out);
      out.append("+<");
      hi.version.append_to(out);
    }
  }
}

std::string VersionRange::to_string() const {
  std::string out;
  append_to(out);
  return out;
}

}  // namespace vek
