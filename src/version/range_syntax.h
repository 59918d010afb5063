// File: range_syntax.h
//
// The text syntax of version ranges. A range text is a "|"-separated list of
// pieces; each piece is one interval written in one of seven forms, tried in
// this order (the first form that reads the whole piece decides):
//
//   form            examples           interval
//   version         1.2                [1.2, 1.2_): 1.2 and every version extending it
//   exact_version   ==1.2              [1.2, 1.2]
//   inclusive_bound 1..2               [1, 2]
//   lower_bound     >1  >=1  1+  >=1+  (1, u) for ">", else [1, u)
//   upper_bound     <2  <=2            (u, 2) for "<", else (u, 2]
//   range_asc       1+<2  >1<=2  1,2   lower part, optional ",", upper part;
//                                      the upper end is inclusive only with "<="
//   range_desc      <2,>1  <=2,1       upper part, ",", lower part; the upper
//                                      end is exclusive only with "<"
//
// A version inside a piece is runs of [0-9a-zA-Z_] joined by single "." or
// "-" (stricter than what the version parser accepts). The empty piece is the
// full range. Pieces are read by hand-written scanning that accepts exactly the
// texts, and captures exactly the parts, of the package system's pattern
// RE_MOX_PACKAGE: seven anchored alternatives, leftmost-first, each with
// optional groups (tests compare the two over generated pieces).
//
// Rejected, as a UsageFault "Invalid version range <piece>": a piece no form
// reads (*, ~1, 1.-2, 1..2..3, anything with a blank), a form without the
// version it needs (==, .., 1.., <, <2+), and a two-sided form whose interval
// holds no version (2..1, 1+<1, >1<=1; 1..1 and <=1,1 give [1, 1]).
//
// Example:
//   match_range_piece("<2,>1") -> range_desc, upper "2" after "<", lower "1" after ">"
//   parse_version_range("1,<2") -> [1, 2)
//   VersionRange::parse("1|2+")  -> [1, 1_) | [2, u)
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "version/range.h"

namespace vek {

enum class RangeForm : uint8_t {
  Version,
  ExactVersion,
  InclusiveBound,
  LowerBound,
  UpperBound,
  RangeAsc,
  RangeDesc,
};

// The pattern's name of a form ("version", "exact_version", ..., "range_desc").
std::string_view range_form_name(RangeForm form);

// One side of a piece as written; views into the piece.
struct BoundText {
  std::optional<std::string_view> version;  // absent when the form matched without it
  std::string_view prefix;                  // ">", ">=", "<", "<=" or "" (none written)
  bool plus = false;                        // a "+" suffix (only lower_bound and range_asc record it)
};

// RangeSyntaxMatch: which form read a piece and what it captured. Forms with a
// single version (version, exact_version, lower_bound) keep it in `lower`;
// upper_bound keeps it in `upper`.
struct RangeSyntaxMatch {
  RangeForm form;
  BoundText lower;
  BoundText upper;
};

// The form that reads the whole of `piece`, or nothing. The empty piece reads
// as a lower_bound without a version (callers treat it as the full range first).
[[nodiscard]] std::optional<RangeSyntaxMatch> match_range_piece(std::string_view piece);

// The interval of one piece (no "|" inside); see the file comment for faults.
// Its versions come from `table` when one is given.
[[nodiscard]] Interval parse_version_range(std::string_view piece, VersionTable* table = nullptr);

}  // namespace vek
