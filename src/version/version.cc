#include "version/version.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <new>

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

namespace {

// Walks the tokens of `text`: `separator(c)` before each token but the first,
// with the first character of the text between them, and `subtoken(run,
// digits, first)` for each run of digits or of other token characters.
template <class Separator, class Subtoken>
void scan_tokens(std::string_view text, Separator&& separator, Subtoken&& subtoken) {
  const size_t n = text.size();
  size_t pos = 0;
  size_t prev_token_end = std::string_view::npos;
  while (pos < n) {
    if (!is_token_char(static_cast<unsigned char>(text[pos]))) {
      ++pos;
      continue;
    }
    if (prev_token_end != std::string_view::npos) {
      separator(utf8::decode_first(text.substr(prev_token_end, pos - prev_token_end)));
    }
    bool first = true;
    while (pos < n && is_token_char(static_cast<unsigned char>(text[pos]))) {
      const bool digits = is_digit(static_cast<unsigned char>(text[pos]));
      const size_t start = pos;
      while (pos < n && is_token_char(static_cast<unsigned char>(text[pos])) &&
             is_digit(static_cast<unsigned char>(text[pos])) == digits) {
        ++pos;
      }
      subtoken(text.substr(start, pos - start), digits, first);
      first = false;
    }
    prev_token_end = pos;
  }
}

// Whether `text` has the plain dotted form ("1", "2.10.3"): digit runs
// joined by single dots, nothing around them. Sets `dots` to their number.
bool plain_dotted(std::string_view text, size_t& dots) noexcept {
  if (text.empty() || !is_digit(static_cast<unsigned char>(text.front())) ||
      !is_digit(static_cast<unsigned char>(text.back()))) {
    return false;
  }
  dots = 0;
  for (size_t i = 1; i + 1 < text.size(); ++i) {
    if (is_digit(static_cast<unsigned char>(text[i]))) continue;
    if (text[i] != '.' || text[i + 1] == '.') return false;
    ++dots;
  }
  return true;
}

}  // namespace

Rc<VekVersion::VekVersionInner> VekVersion::VekVersionInner::make(size_t subs, size_t separators, size_t chars) {
  static_assert(alignof(char32_t) <= alignof(SubToken) && sizeof(SubToken) % alignof(char32_t) == 0);
  void* memory = ::operator new(subs_offset() + subs * sizeof(SubToken) + separators * sizeof(char32_t) + chars);
  return Rc<VekVersionInner>(new (memory) VekVersionInner(subs, separators, chars));
}

std::optional<VekVersion> VekVersion::parse_from_string(std::string_view text) {
  // The plain dotted form, by far the most common, is read in one pass: a
  // number subtoken per token and a dot between tokens, as the walk below
  // would read it.
  if (size_t dots = 0; plain_dotted(text, dots)) {
    Rc<VekVersionInner> inner = VekVersionInner::make(dots + 1, dots, text.size() - dots);
    SubToken* sub = inner->sub_data();
    char32_t* separator = inner->separator_data();
    char* const buffer = inner->char_data();
    uint32_t offset = 0;
    size_t start = 0;
    for (size_t end = 0; end <= text.size(); ++end) {
      if (end < text.size() && text[end] != '.') continue;
      const std::string_view run = text.substr(start, end - start);
      const std::optional<int64_t> value = digit_value(run);
      *sub++ = SubToken{value.value_or(0), offset, static_cast<uint32_t>(run.size()), value.has_value(), true};
      std::memcpy(buffer + offset, run.data(), run.size());
      offset += static_cast<uint32_t>(run.size());
      if (end < text.size()) *separator++ = U'.';
      start = end + 1;
    }
    inner->dotted_key = dotted_key_of(inner->chars(), inner->subs(), inner->separators());
    return VekVersion(std::move(inner));
  }
  // Counted first, so that the record is made at its size.
  size_t subs = 0, separators = 0, chars = 0;
  scan_tokens(
      text, [&](char32_t) { ++separators; },
      [&](std::string_view run, bool, bool) {
        ++subs;
        chars += run.size();
      });
  if (subs == 0) return std::nullopt;
  Rc<VekVersionInner> inner = VekVersionInner::make(subs, separators, chars);
  SubToken* sub = inner->sub_data();
  char32_t* separator = inner->separator_data();
  char* const buffer = inner->char_data();
  uint32_t offset = 0;
  scan_tokens(
      text, [&](char32_t c) { *separator++ = c; },
      [&](std::string_view run, bool digits, bool first) {
        *sub = SubToken{0, offset, static_cast<uint32_t>(run.size()), false, first};
        if (digits) {
          if (auto value = digit_value(run)) {
            sub->number = *value;
            sub->has_number = true;
          }
        }
        ++sub;
        std::memcpy(buffer + offset, run.data(), run.size());
        offset += static_cast<uint32_t>(run.size());
      });
  inner->dotted_key = dotted_key_of(inner->chars(), inner->subs(), inner->separators());
  return VekVersion(std::move(inner));
}

VekVersion VekVersion::bump() const {
  const std::span<const SubToken> subs = inner_->subs();
  VEK_CHECK(!subs.empty(), "Token should have at least one subtoken");
  // "_" is a subtoken of its own after a number; otherwise the last
  // subtoken's text ends the buffer, so the "_" extends it in place.
  const bool own_subtoken = subs.back().has_number;
  const std::string_view chars = inner_->chars();
  const std::u32string_view separators = inner_->separators();
  Rc<VekVersionInner> inner = VekVersionInner::make(subs.size() + (own_subtoken ? 1 : 0), separators.size(),
                                                    chars.size() + 1);
  SubToken* sub = std::copy(subs.begin(), subs.end(), inner->sub_data());
  if (own_subtoken) {
    *sub = SubToken{0, static_cast<uint32_t>(chars.size()), 1, false, false};
  } else {
    ++sub[-1].length;
  }
  std::copy(separators.begin(), separators.end(), inner->separator_data());
  std::memcpy(inner->char_data(), chars.data(), chars.size());
  inner->char_data()[chars.size()] = '_';
  // A dotted version has one subtoken per token.
  const size_t tokens = subs.size();
  inner->dotted_key = inner_->dotted_key != 0 && tokens < 4 ? inner_->dotted_key | (~uint64_t{0} >> (16 * tokens)) : 0;
  return VekVersion(std::move(inner));
}

size_t VekVersion::num_tokens() const noexcept { return inner_->separators().size() + 1; }

std::vector<std::string_view> VekVersion::token_subtokens(size_t i) const {
  std::vector<std::string_view> out;
  size_t token = 0;
  const std::span<const SubToken> subs = inner_->subs();
  for (size_t k = 0; k < subs.size(); ++k) {
    if (k > 0 && subs[k].starts_token) ++token;
    if (token == i) out.push_back(subtoken_text(subs[k]));
  }
  return out;
}

void VekVersion::append_to(std::string& out) const {
  // A dotted version prints from the key its handle carries, without a visit
  // to the record: an answer prints a version per package. The key of a
  // successor (absent tokens all ones) does not give its text.
  if (dotted_key_ != 0) {
    char text[4 * 6];
    char* end = text;
    bool successor = false;
    for (int shift = 48; shift >= 0; shift -= 16) {
      const auto field = static_cast<uint32_t>((dotted_key_ >> shift) & 0xFFFF);
      if (field == 0) break;
      if (field == 0xFFFF) {
        successor = true;
        break;
      }
      if (end != text) *end++ = '.';
      end = std::to_chars(end, text + sizeof text, field - 1).ptr;
    }
    if (!successor) {
      out.append(text, end);
      return;
    }
  }
  size_t token = 0;
  const std::span<const SubToken> subs = inner_->subs();
  const std::u32string_view separators = inner_->separators();
  for (size_t k = 0; k < subs.size(); ++k) {
    const SubToken& s = subs[k];
    if (k > 0 && s.starts_token) utf8::append(out, separators[token++]);
    out.append(subtoken_text(s));
  }
}

std::string VekVersion::to_string() const {
  std::string out;
  append_to(out);
  return out;
}

std::strong_ordering VekVersion::compare(const VekVersion& a, const VekVersion& b) noexcept {
  const std::span<const SubToken> sa = a.inner_->subs();
  const std::span<const SubToken> sb = b.inner_->subs();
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
  return a.inner_->separators() <=> b.inner_->separators();
}

VersionTable::Entry& VersionTable::entry(std::string_view text) {
  const uint32_t hash = short_text_hash(text);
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
