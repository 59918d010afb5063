// File: version.h
//
// `VekVersion` is a parsed package version such as 1.2.3, 2024.1-beta_2 or
// v1.0: a list of tokens (maximal runs of [a-zA-Z0-9_]), each split into
// alternating digit and non-digit subtokens, plus the first character of the
// text between consecutive tokens (the separators).
//
// Versions have a total order in which a digit subtoken ranks above any
// non-digit one, characters rank "_" < a..z < A..Z < 0..9, a token list that
// is a prefix of another orders first, and separators break the last tie.
//
// Example:
//   v("1.2") < v("1.2.5") < v("1.2").bump() /* 1.2_ */ < v("1.2a")
//   v("1-2") < v("1.2")        // same tokens; '-' orders below '.'
//   v("v1.0") has tokens v1 (subtokens v, 1) and 0.
// where v(text) is *VekVersion::parse_from_string(text).
//
// A `VekVersion` is a handle on an immutable record with a non-atomic count;
// copies share the record. Comparison and equality allocate nothing.
#pragma once

#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/position_index.h"
#include "base/rc.h"
#include "base/trailing.h"

namespace vek {

// The error text of a version with no token character at all.
inline constexpr std::string_view kInvalidVersionToken = "Invalid version token";

class VekVersion {
 public:
  // One digit or non-digit run of a token. `number` is meaningful only when
  // `has_number` (a digit run whose value fits a signed 64-bit integer).
  struct SubToken {
    int64_t number;
    uint32_t offset;  // into the record's character buffer
    uint32_t length;
    bool has_number;
    bool starts_token;  // first subtoken of its token
  };

  // A null handle, only for the unbounded side of a range bound; every other
  // operation requires a parsed version.
  VekVersion() noexcept = default;
  bool is_null() const noexcept { return !inner_; }

  // Parses `text`; nothing when it holds no token character (the error is
  // then `kInvalidVersionToken`).
  static std::optional<VekVersion> parse_from_string(std::string_view text);

  // The successor: tokens of this version with "_" appended to the last
  // subtoken (or as a new subtoken after a number). Every version that extends
  // this one's tokens lies between the two.
  VekVersion bump() const;

  // The text form: token texts with the separators between them.
  std::string to_string() const;
  void append_to(std::string& out) const;

  size_t num_tokens() const noexcept;
  // Subtoken texts of token `i`, in order (for inspection and tests).
  std::vector<std::string_view> token_subtokens(size_t i) const;
  std::u32string_view separators() const noexcept { return inner_->separators(); }
  std::span<const SubToken> subtokens() const noexcept { return inner_->subs(); }
  std::string_view subtoken_text(const SubToken& s) const noexcept { return inner_->chars().substr(s.offset, s.length); }

  // Dotted versions, the common case, compare here by the keys the handles
  // carry, without a call or a visit to the records.
  friend std::strong_ordering operator<=>(const VekVersion& a, const VekVersion& b) noexcept {
    if (a.dotted_key_ && b.dotted_key_) return a.dotted_key_ <=> b.dotted_key_;
    if (a.inner_ == b.inner_) return std::strong_ordering::equal;
    return compare(a, b);
  }
  friend bool operator==(const VekVersion& a, const VekVersion& b) noexcept { return (a <=> b) == 0; }
  bool same_object(const VekVersion& o) const noexcept { return inner_ == o.inner_; }
  // The key by which a dotted version (or the successor of a short one)
  // orders among the others that have one; 0 for any other version.
  uint64_t dotted_key() const noexcept { return dotted_key_; }

 private:
  // The parsed version in one allocation: after the record come all the
  // subtokens of all tokens (in order), the separators (one fewer than the
  // tokens), then every token character (tokens concatenated).
  class VekVersionInner : public RcBase {
   public:
    static Rc<VekVersionInner> make(size_t subs, size_t separators, size_t chars);
    static void operator delete(void* inner) { ::operator delete(inner); }

    std::span<const SubToken> subs() const noexcept { return {sub_data(), sub_count_}; }
    std::u32string_view separators() const noexcept { return {separator_data(), separator_count_}; }
    std::string_view chars() const noexcept { return {char_data(), char_count_}; }
    // Filled by the maker only.
    SubToken* sub_data() const noexcept {
      return reinterpret_cast<SubToken*>(const_cast<char*>(reinterpret_cast<const char*>(this)) + subs_offset());
    }
    char32_t* separator_data() const noexcept { return reinterpret_cast<char32_t*>(sub_data() + sub_count_); }
    char* char_data() const noexcept { return reinterpret_cast<char*>(separator_data() + separator_count_); }

    // Nonzero for the common dotted form (up to four tokens of one digit run
    // each, without leading zeros, below 65534, separated by "."): each token
    // plus one in 16 bits, first token highest, zero for absent ones, so that
    // two such versions order as their keys do. The successor (`bump`) of a
    // dotted version of up to three tokens has the key with its absent
    // tokens all ones: above every extension of the version, below the next
    // value of its last token.
    uint64_t dotted_key = 0;

   private:
    VekVersionInner(size_t subs, size_t separators, size_t chars) noexcept
        : sub_count_(static_cast<uint32_t>(subs)),
          separator_count_(static_cast<uint32_t>(separators)),
          char_count_(static_cast<uint32_t>(chars)) {}
    static constexpr size_t subs_offset() noexcept {
      return offset_after<VekVersionInner, SubToken>();
    }
    uint32_t sub_count_;
    uint32_t separator_count_;
    uint32_t char_count_;
  };
  explicit VekVersion(Rc<const VekVersionInner> inner) : inner_(std::move(inner)), dotted_key_(inner_->dotted_key) {}
  // The general order, for two distinct records that are not both dotted.
  static std::strong_ordering compare(const VekVersion& a, const VekVersion& b) noexcept;

  Rc<const VekVersionInner> inner_;
  uint64_t dotted_key_ = 0;  // the record's, copied beside the handle
};

// VersionTable: versions by their text, so that many ranges parsed together
// (the requirements that one solve parses, which name the same few bounds
// over and over) hold one record per version rather than one per mention.
class VersionTable {
 public:
  // The version of `text`, which must hold a token character: parsed the
  // first time, the same record afterwards.
  VekVersion get(std::string_view text) { return entry(text).version; }
  // Its successor (`bump`), the upper end of a range such as "foo-1.2": made
  // the first time, the same record afterwards.
  VekVersion get_bumped(std::string_view text);

 private:
  struct Entry {
    std::string text;
    VekVersion version;
    VekVersion bumped;  // null until asked for
  };
  Entry& entry(std::string_view text);

  // In the order met, found by their texts.
  std::vector<Entry> entries_;
  PositionIndex index_;
};

}  // namespace vek
