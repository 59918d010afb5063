#include "version/version.h"

#include <limits>

#include "base/fault.h"
#include "base/utf8.h"

namespace vek {
namespace {

constexpr bool is_token_char(unsigned char c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}
constexpr bool is_digit(unsigned char c) noexcept { return c >= '0' && c <= '9'; }

// Rank of a character in subtoken text comparison: "_" < a..z < A..Z < 0..9.
constexpr uint8_t char_rank(unsigned char c) noexcept {
  if (c == '_') return 0;
  if (c >= 'a' && c <= 'z') return static_cast<uint8_t>(1 + (c - 'a'));
  if (c >= 'A' && c <= 'Z') return static_cast<uint8_t>(27 + (c - 'A'));
  if (c >= '0' && c <= '9') return static_cast<uint8_t>(53 + (c - '0'));
  return 255;
}

std::strong_ordering compare_subtokens(std::string_view a, std::string_view b) noexcept {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const uint8_t ra = char_rank(static_cast<unsigned char>(a[i]));
    const uint8_t rb = char_rank(static_cast<unsigned char>(b[i]));
    if (ra != rb) return ra <=> rb;
  }
  return a.size() <=> b.size();
}

// Value of a digit run, or nothing above the largest signed 64-bit integer.
std::optional<int64_t> digit_value(std::string_view digits) noexcept {
  constexpr uint64_t kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  uint64_t value = 0;
  for (char c : digits) {
    const uint64_t d = static_cast<uint64_t>(c - '0');
    if (value > (kMax - d) / 10) return std::nullopt;
    value = value * 10 + d;
  }
  return static_cast<int64_t>(value);
}

// The `dotted_key` of a version, or 0 when it does not have the dotted form.
uint64_t dotted_key_of(std::string_view chars, std::span<const VekVersion::SubToken> subs,
                       std::u32string_view separators) noexcept {
  constexpr size_t kMaxTokens = 4;
  // Fields stop below 0xFFFF, which marks the absent tokens of a successor.
  constexpr int64_t kMaxNumber = 0xFFFD;
  if (subs.size() > kMaxTokens) return 0;
  for (char32_t separator : separators) {
    if (separator != U'.') return 0;
  }
  uint64_t key = 0;
  for (size_t i = 0; i < kMaxTokens; ++i) {
    uint64_t field = 0;
    if (i < subs.size()) {
      const VekVersion::SubToken& sub = subs[i];
      // One subtoken per token; "01" orders below "1", so no leading zeros.
      if (!sub.starts_token || !sub.has_number || sub.number > kMaxNumber) return 0;
      if (sub.length > 1 && chars[sub.offset] == '0') return 0;
      field = static_cast<uint64_t>(sub.number) + 1;
    }
    key = (key << 16) | field;
  }
  return key;
}

}  // namespace

std::optional<VekVersion> VekVersion::parse_from_string(std::string_view text) {
  auto inner = make_rc<VekVersionInner>();
  const size_t n = text.size();
  // Room for the subtokens of the usual short versions, without regrowing.
  inner->subs.reserve(std::min<size_t>(n, 8));
  size_t pos = 0;
  size_t prev_token_end = std::string_view::npos;
  while (pos < n) {
    if (!is_token_char(static_cast<unsigned char>(text[pos]))) {
      ++pos;
      continue;
    }
    if (prev_token_end != std::string_view::npos) {
      inner->separators.push_back(utf8::decode_first(text.substr(prev_token_end, pos - prev_token_end)));
    }
    bool first = true;
    while (pos < n && is_token_char(static_cast<unsigned char>(text[pos]))) {
      const bool digits = is_digit(static_cast<unsigned char>(text[pos]));
      const size_t start = pos;
      while (pos < n && is_token_char(static_cast<unsigned char>(text[pos])) &&
             is_digit(static_cast<unsigned char>(text[pos])) == digits) {
        ++pos;
      }
      const std::string_view run = text.substr(start, pos - start);
      SubToken sub{0, static_cast<uint32_t>(inner->chars.size()), static_cast<uint32_t>(run.size()),
                   false, first};
      if (digits) {
        if (auto value = digit_value(run)) {
          sub.number = *value;
          sub.has_number = true;
        }
      }
      inner->chars.append(run);
      inner->subs.push_back(sub);
      first = false;
    }
    prev_token_end = pos;
  }
  if (inner->subs.empty()) return std::nullopt;
  inner->dotted_key = dotted_key_of(inner->chars, inner->subs, inner->separators);
  return VekVersion(std::move(inner));
}

VekVersion VekVersion::bump() const {
  VEK_CHECK(!inner_->subs.empty(), "Token should have at least one subtoken");
  auto inner = make_rc<VekVersionInner>(*inner_);
  SubToken& last = inner->subs.back();
  if (last.has_number) {
    inner->subs.push_back(SubToken{0, static_cast<uint32_t>(inner->chars.size()), 1, false, false});
  } else {
    // The last subtoken's text ends the buffer, so the "_" extends it in place.
    ++last.length;
  }
  inner->chars.push_back('_');
  // A dotted version has one subtoken per token.
  const size_t tokens = inner_->subs.size();
  inner->dotted_key = inner_->dotted_key != 0 && tokens < 4 ? inner_->dotted_key | (~uint64_t{0} >> (16 * tokens)) : 0;
  return VekVersion(std::move(inner));
}

size_t VekVersion::num_tokens() const noexcept { return inner_->separators.size() + 1; }

std::span<const VekVersion::SubToken> VekVersion::subtokens() const noexcept { return inner_->subs; }

std::vector<std::string_view> VekVersion::token_subtokens(size_t i) const {
  std::vector<std::string_view> out;
  size_t token = 0;
  for (size_t k = 0; k < inner_->subs.size(); ++k) {
    if (k > 0 && inner_->subs[k].starts_token) ++token;
    if (token == i) out.push_back(subtoken_text(inner_->subs[k]));
  }
  return out;
}

void VekVersion::append_to(std::string& out) const {
  size_t token = 0;
  for (size_t k = 0; k < inner_->subs.size(); ++k) {
    const SubToken& s = inner_->subs[k];
    if (k > 0 && s.starts_token) utf8::append(out, inner_->separators[token++]);
    out.append(subtoken_text(s));
  }
}

std::string VekVersion::to_string() const {
  std::string out;
  append_to(out);
  return out;
}

std::strong_ordering VekVersion::compare(const VekVersion& a, const VekVersion& b) noexcept {
  const auto& sa = a.inner_->subs;
  const auto& sb = b.inner_->subs;
  const size_t na = sa.size(), nb = sb.size();
  size_t i = 0, j = 0;
  // Walk both token lists; i and j always stand on the start of a token.
  while (i < na && j < nb) {
    for (;;) {
      const SubToken& x = sa[i];
      const SubToken& y = sb[j];
      std::strong_ordering c = std::strong_ordering::equal;
      if (x.has_number && y.has_number) {
        c = x.number <=> y.number;
        if (c == 0) c = compare_subtokens(a.subtoken_text(x), b.subtoken_text(y));
      } else if (x.has_number) {
        c = std::strong_ordering::greater;
      } else if (y.has_number) {
        c = std::strong_ordering::less;
      } else {
        c = compare_subtokens(a.subtoken_text(x), b.subtoken_text(y));
      }
      if (c != 0) return c;
      ++i;
      ++j;
      const bool a_done = i == na || sa[i].starts_token;
      const bool b_done = j == nb || sb[j].starts_token;
      if (a_done && b_done) break;
      if (a_done) return std::strong_ordering::less;
      if (b_done) return std::strong_ordering::greater;
    }
  }
  if (i < na) return std::strong_ordering::greater;
  if (j < nb) return std::strong_ordering::less;
  return a.inner_->separators <=> b.inner_->separators;
}

VersionTable::Entry& VersionTable::entry(std::string_view text) {
  // Version texts are a few characters: an inline FNV-1a beats a call.
  uint32_t hash = 2166136261u;
  for (const char c : text) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
  const auto same = [&](uint32_t known) { return entries_[known].text == text; };
  if (const std::optional<uint32_t> at = index_.find(hash, same)) return entries_[*at];
  std::optional<VekVersion> version = VekVersion::parse_from_string(text);
  VEK_CHECK(version, "a table's version always has a token");
  index_.insert(hash, static_cast<uint32_t>(entries_.size()), same);
  return entries_.emplace_back(Entry{std::string(text), *std::move(version), VekVersion()});
}

VekVersion VersionTable::get_bumped(std::string_view text) {
  Entry& found = entry(text);
  if (found.bumped.is_null()) found.bumped = found.version.bump();
  return found.bumped;
}

}  // namespace vek
