#include "version/range_syntax.h"

#include <algorithm>
#include <string>
#include <vector>

#include "base/fault.h"

namespace vek {
namespace {

// Each reader below follows one alternative of the pattern. Where the
// pattern could backtrack, the reader takes the only choice that can still
// lead to a match of the whole piece: a version is always the longest one
// at its position (a shorter one leaves a token character or a lone separator
// that nothing after it accepts, or it reads a piece an earlier form has
// already taken), and an operator is ">=" or "<=" whenever the "=" is there.

constexpr bool is_token_char(char c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Cursor over a piece.
class Scanner {
 public:
  explicit Scanner(std::string_view piece) noexcept : s_(piece) {}

  bool at_end() const noexcept { return pos_ == s_.size(); }
  bool take(char c) noexcept {
    if (pos_ < s_.size() && s_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  bool take(std::string_view text) noexcept {
    if (s_.substr(pos_, text.size()) != text) return false;
    pos_ += text.size();
    return true;
  }

  // The longest version at the cursor: runs of token characters joined by
  // single "." or "-".
  std::optional<std::string_view> version() noexcept {
    const size_t start = pos_;
    if (!token_run()) return std::nullopt;
    while (pos_ + 1 < s_.size() && (s_[pos_] == '.' || s_[pos_] == '-') && is_token_char(s_[pos_ + 1])) {
      ++pos_;
      token_run();
    }
    return s_.substr(start, pos_ - start);
  }

  // A version reaching exactly to the end of the piece, or nothing written at
  // all; false when something else stands there.
  bool version_to_end(std::optional<std::string_view>& out) noexcept {
    out = version();
    return at_end();
  }

  // (>|>=)? : ">=" when the "=" follows.
  std::string_view greater_prefix() noexcept { return op('>'); }
  // (<|<=)? and (<=?)? : "<=" when the "=" follows.
  std::string_view less_prefix() noexcept { return op('<'); }

 private:
  bool token_run() noexcept {
    const size_t start = pos_;
    while (pos_ < s_.size() && is_token_char(s_[pos_])) ++pos_;
    return pos_ > start;
  }
  std::string_view op(char c) noexcept {
    const size_t start = pos_;
    if (!take(c)) return {};
    take('=');
    return s_.substr(start, pos_ - start);
  }

  std::string_view s_;
  size_t pos_ = 0;
};

// 1 version: ^V$
std::optional<RangeSyntaxMatch> read_version(std::string_view piece) {
  Scanner in(piece);
  RangeSyntaxMatch m{RangeForm::Version, {}, {}};
  if (!in.version_to_end(m.lower.version) || !m.lower.version) return std::nullopt;
  return m;
}

// 2 exact_version: ^==(V)?$
std::optional<RangeSyntaxMatch> read_exact_version(std::string_view piece) {
  Scanner in(piece);
  RangeSyntaxMatch m{RangeForm::ExactVersion, {}, {}};
  if (!in.take("==") || !in.version_to_end(m.lower.version)) return std::nullopt;
  return m;
}

// 3 inclusive_bound: ^(V)?\.\.(V)?$
std::optional<RangeSyntaxMatch> read_inclusive_bound(std::string_view piece) {
  Scanner in(piece);
  RangeSyntaxMatch m{RangeForm::InclusiveBound, {}, {}};
  m.lower.version = in.version();
  if (!in.take("..") || !in.version_to_end(m.upper.version)) return std::nullopt;
  return m;
}

// 4 lower_bound: ^(>|>=)?(V)?(\+?)$
std::optional<RangeSyntaxMatch> read_lower_bound(std::string_view piece) {
  Scanner in(piece);
  RangeSyntaxMatch m{RangeForm::LowerBound, {}, {}};
  m.lower.prefix = in.greater_prefix();
  m.lower.version = in.version();
  m.lower.plus = in.take('+');
  if (!in.at_end()) return std::nullopt;
  return m;
}

// 5 upper_bound: ^(<|<=)?(V)?$
std::optional<RangeSyntaxMatch> read_upper_bound(std::string_view piece) {
  Scanner in(piece);
  RangeSyntaxMatch m{RangeForm::UpperBound, {}, {}};
  m.upper.prefix = in.less_prefix();
  if (!in.version_to_end(m.upper.version)) return std::nullopt;
  return m;
}

// 6 range_asc: ^((>|>=)?(V)?(\+?))(,?(<|<=)?(V)?)$
std::optional<RangeSyntaxMatch> read_range_asc(std::string_view piece) {
  Scanner in(piece);
  RangeSyntaxMatch m{RangeForm::RangeAsc, {}, {}};
  m.lower.prefix = in.greater_prefix();
  m.lower.version = in.version();
  m.lower.plus = in.take('+');
  in.take(',');
  m.upper.prefix = in.less_prefix();
  if (!in.version_to_end(m.upper.version)) return std::nullopt;
  return m;
}

// 7 range_desc: ^((<=?)?(V)(\+?)?)(,((<|<=|>=?)?(V)(\+?)?))?$
std::optional<RangeSyntaxMatch> read_range_desc(std::string_view piece) {
  Scanner in(piece);
  RangeSyntaxMatch m{RangeForm::RangeDesc, {}, {}};
  m.upper.prefix = in.less_prefix();
  m.upper.version = in.version();
  if (!m.upper.version) return std::nullopt;
  in.take('+');
  if (in.at_end()) return m;
  if (!in.take(',')) return std::nullopt;
  m.lower.prefix = in.less_prefix();
  if (m.lower.prefix.empty()) m.lower.prefix = in.greater_prefix();
  m.lower.version = in.version();
  in.take('+');
  if (!m.lower.version || !in.at_end()) return std::nullopt;
  return m;
}

// The length of the digits-and-dots version at the start of `text` ("1",
// "1.25", not "1." or ".1"); 0 when there is none.
size_t dotted_prefix(std::string_view text) noexcept {
  size_t end = 0;
  for (size_t pos = 0;;) {
    const size_t run = pos;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') ++pos;
    if (pos == run) return end;
    end = pos;
    if (pos + 1 >= text.size() || text[pos] != '.') return end;
    ++pos;
  }
}

// The pieces that package requirements mostly hold, with digits-and-dots
// versions: "1.2", "1.2+", "<2", "1.2+<2" and "==1.2". Read directly, as the
// general readers would read them; nothing for any other piece.
std::optional<RangeSyntaxMatch> match_common_piece(std::string_view piece) {
  const auto dotted_to_end = [](std::string_view text) { return !text.empty() && dotted_prefix(text) == text.size(); };
  if (piece.starts_with("==")) {
    if (!dotted_to_end(piece.substr(2))) return std::nullopt;
    return RangeSyntaxMatch{RangeForm::ExactVersion, {piece.substr(2), {}, false}, {}};
  }
  if (piece.starts_with('<')) {
    if (!dotted_to_end(piece.substr(1))) return std::nullopt;
    return RangeSyntaxMatch{RangeForm::UpperBound, {}, {piece.substr(1), piece.substr(0, 1), false}};
  }
  const size_t lower = dotted_prefix(piece);
  if (lower == 0) return std::nullopt;
  const std::string_view version = piece.substr(0, lower);
  const std::string_view rest = piece.substr(lower);
  if (rest.empty()) return RangeSyntaxMatch{RangeForm::Version, {version, {}, false}, {}};
  if (rest == "+") return RangeSyntaxMatch{RangeForm::LowerBound, {version, {}, true}, {}};
  if (!rest.starts_with("+<") || !dotted_to_end(rest.substr(2))) return std::nullopt;
  return RangeSyntaxMatch{RangeForm::RangeAsc, {version, {}, true}, {rest.substr(2), rest.substr(1, 1), false}};
}

[[noreturn]] void invalid_piece(std::string_view piece) {
  std::string message = "Invalid version range ";
  message.append(piece);
  usage_fault(std::move(message));
}

VekVersion version_of(std::string_view piece, const std::optional<std::string_view>& text, VersionTable* table) {
  if (!text) invalid_piece(piece);
  if (table) return table->get(*text);
  auto v = VekVersion::parse_from_string(*text);
  VEK_CHECK(v, "a range version always has a token");
  return *std::move(v);
}

}  // namespace

std::string_view range_form_name(RangeForm form) {
  switch (form) {
    case RangeForm::Version: return "version";
    case RangeForm::ExactVersion: return "exact_version";
    case RangeForm::InclusiveBound: return "inclusive_bound";
    case RangeForm::LowerBound: return "lower_bound";
    case RangeForm::UpperBound: return "upper_bound";
    case RangeForm::RangeAsc: return "range_asc";
    case RangeForm::RangeDesc: return "range_desc";
  }
  VEK_UNREACHABLE("unknown range form");
}

std::optional<RangeSyntaxMatch> match_range_piece(std::string_view piece) {
  if (auto m = match_common_piece(piece)) return m;
  // The forms are tried in order, the first match wins. A form that needs a
  // character the piece lacks, or cannot hold one that it has, would fail:
  // one look at the piece skips those.
  bool has_less = false, has_greater = false, has_plus = false, has_comma = false, has_equals = false;
  for (char c : piece) {
    has_less |= c == '<';
    has_greater |= c == '>';
    has_plus |= c == '+';
    has_comma |= c == ',';
    has_equals |= c == '=';
  }
  const bool operators = has_less || has_greater || has_plus || has_comma || has_equals;
  if (!operators) {
    if (auto m = read_version(piece)) return m;
  }
  if (piece.starts_with("==")) {
    if (auto m = read_exact_version(piece)) return m;
  }
  if (piece.find("..") != std::string_view::npos) {
    if (auto m = read_inclusive_bound(piece)) return m;
  }
  if (!has_less && !has_comma) {
    if (auto m = read_lower_bound(piece)) return m;
  }
  if (!has_greater && !has_plus && !has_comma) {
    if (auto m = read_upper_bound(piece)) return m;
  }
  if (auto m = read_range_asc(piece)) return m;
  return read_range_desc(piece);
}

Interval parse_version_range(std::string_view piece, VersionTable* table) {
  if (piece.empty()) return Interval{};
  const auto m = match_range_piece(piece);
  if (!m) invalid_piece(piece);
  const auto lower_at = [&](bool exclusive) {
    VekVersion v = version_of(piece, m->lower.version, table);
    return exclusive ? Bound::exclusive(std::move(v)) : Bound::inclusive(std::move(v));
  };
  const auto upper_at = [&](bool exclusive) {
    VekVersion v = version_of(piece, m->upper.version, table);
    return exclusive ? Bound::exclusive(std::move(v)) : Bound::inclusive(std::move(v));
  };
  Interval iv;
  switch (m->form) {
    case RangeForm::Version: {
      VekVersion v = version_of(piece, m->lower.version, table);
      iv.upper = Bound::exclusive(table ? table->get_bumped(*m->lower.version) : v.bump());
      iv.lower = Bound::inclusive(std::move(v));
      return iv;
    }
    case RangeForm::ExactVersion:
      iv.lower = lower_at(false);
      iv.upper = iv.lower;
      return iv;
    case RangeForm::LowerBound:
      iv.lower = lower_at(m->lower.prefix == ">");
      return iv;
    case RangeForm::UpperBound:
      iv.upper = upper_at(m->upper.prefix == "<");
      return iv;
    case RangeForm::InclusiveBound:
      iv.lower = lower_at(false);
      iv.upper = upper_at(false);
      break;
    case RangeForm::RangeAsc:
      iv.lower = lower_at(m->lower.prefix == ">");
      iv.upper = upper_at(m->upper.prefix != "<=");
      break;
    case RangeForm::RangeDesc:
      iv.upper = upper_at(m->upper.prefix == "<");
      iv.lower = lower_at(m->lower.prefix == ">");
      break;
  }
  // Two-sided forms: the interval must hold a version (lower below upper, or
  // equal with both ends inclusive); anything else is no range at all.
  const auto order = iv.lower.version <=> iv.upper.version;
  const bool holds = order < 0 || (order == 0 && iv.lower.kind == BoundKind::Inclusive &&
                                    iv.upper.kind == BoundKind::Inclusive);
  if (!holds) invalid_piece(piece);
  return iv;
}

VersionRange VersionRange::parse(std::string_view text, VersionTable* table) {
  if (text.find('|') == std::string_view::npos) return VersionRange(parse_version_range(text, table));
  // The union of the pieces, built a batch at a time: a batch costs a sort
  // rather than one union per piece, and folding each full batch into the
  // result keeps memory in proportion to the distinct intervals named, not to
  // the pieces written (a million times "1" is one interval). A batch is at
  // least as long as the result, so the folds cost a linear amount in all.
  constexpr size_t kMinBatch = 4096;
  std::optional<VersionRange> result;
  std::vector<Interval> pieces;
  const auto fold = [&] {
    VersionRange batch = *from_intervals(std::move(pieces));
    pieces.clear();
    result = result ? result->union_(batch) : std::move(batch);
  };
  size_t start = 0;
  for (;;) {
    const size_t bar = text.find('|', start);
    pieces.push_back(
        parse_version_range(text.substr(start, bar == std::string_view::npos ? bar : bar - start), table));
    if (bar == std::string_view::npos) break;
    start = bar + 1;
    if (pieces.size() >= std::max(kMinBatch, result ? result->intervals().size() : 0)) fold();
  }
  fold();
  return *std::move(result);
}

VersionRange RangeTable::get(std::string_view text) {
  const uint32_t hash = short_text_hash(text);
  const auto same = [&](uint32_t known) { return entries_[known].text == text; };
  if (const std::optional<uint32_t> at = index_.find(hash, same)) return entries_[*at].range;
  VersionRange range = VersionRange::parse(text, &versions_);
  index_.insert(hash, static_cast<uint32_t>(entries_.size()), same);
  return entries_.emplace_back(Entry{std::string(text), std::move(range)}).range;
}

}  // namespace vek
