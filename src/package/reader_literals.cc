// File: reader_literals.cc
//
// Reading the literals assigned to the fields: strings (r and u prefixes,
// single and triple quotes, the escapes whose meaning the reader reproduces
// exactly), lists and tuples of strings for `requires`, and lists of them for
// `variants`. An escape or form whose value the reader does not reproduce
// declines the file.
#include <string>
#include <vector>

#include "package/reader_parser.h"

namespace vek::reader {

bool Parser::eat_string_literal(std::string* out) {
  bool raw = false;
  unsigned char c = peek();
  // Python takes r, u (either case) or none; ur, rr, b, f and t strings decline.
  if (c == 'r' || c == 'R' || c == 'u' || c == 'U') {
    if (!is_quote(peek(1))) return false;
    raw = (c | 0x20) == 'r';
    ++pos_;
    c = peek();
  }
  if (!is_quote(c)) return false;
  const bool triple = peek(1) == c && peek(2) == c;
  pos_ += triple ? 3 : 1;
  return eat_string_body(c, triple, raw, out);
}

bool Parser::eat_string_body(unsigned char quote, bool triple, bool raw, std::string* out) {
  for (;;) {
    const size_t run = pos_;
    while (pos_ < text_.size()) {
      const auto c = static_cast<unsigned char>(text_[pos_]);
      if (c == quote || c == '\\' || c == '\n' || c == '\r') break;
      ++pos_;
    }
    if (out) out->append(text_.substr(run, pos_ - run));
    const unsigned char c = peek();
    if (c == 0) return false;
    if (c == quote) {
      if (!triple) {
        ++pos_;
        return true;
      }
      if (peek(1) == quote && peek(2) == quote) {
        pos_ += 3;
        return true;
      }
      if (out) out->push_back(static_cast<char>(c));
      ++pos_;
    } else if (c == '\n' || c == '\r') {
      if (!triple) return false;
      // Python reads CR LF in source as LF.
      if (out) out->push_back('\n');
      pos_ += c == '\r' ? 2 : 1;
    } else if (!eat_escape(raw, out)) {
      return false;
    }
  }
}

// At a backslash inside a literal.
bool Parser::eat_escape(bool raw, std::string* out) {
  const unsigned char next = peek(1);
  if (next == 0) return false;
  const auto put = [out](std::string_view s) {
    if (out) out->append(s);
  };
  const auto put_char = [out](unsigned char ch) {
    if (out) out->push_back(static_cast<char>(ch));
  };
  if (raw) {
    // Both characters stay, and the second never ends the literal.
    put("\\");
    if (next == '\r') {
      put("\n");
      pos_ += 3;
    } else if (next < 0x80) {
      put_char(next);
      pos_ += 2;
    } else {
      ++pos_;  // a multi-byte character is copied as an ordinary one
    }
    return true;
  }
  pos_ += 2;
  switch (next) {
    case '\n':
      return true;  // line continuation
    case '\r':
      ++pos_;  // continuation ending in CR LF
      return true;
    case '\\':
    case '\'':
    case '"':
      put_char(next);
      return true;
    case 'n':
      put("\n");
      return true;
    case 'r':
      put("\r");
      return true;
    case 't':
      put("\t");
      return true;
    case '0':
      if (is_octal_digit(peek())) return false;  // an octal escape: '\056' is '.'
      put(std::string_view("\0", 1));
      return true;
    // Escapes Python interprets in ways the reader does not reproduce.
    case '1': case '2': case '3': case '4': case '5': case '6': case '7':
    case 'x': case 'a': case 'b': case 'f': case 'v': case 'u': case 'U': case 'N':
      return false;
    default:
      if (next >= 0x80) return false;
      // Python keeps an unknown escape as typed (\d, \.).
      put("\\");
      put_char(next);
      return true;
  }
}

// A bracketed list "[...]" or tuple "(...)" of items read by `read_item`,
// separated by commas, with an optional trailing comma. A parenthesised
// single item without a comma is no tuple in Python, so it declines.
template <class ReadItem>
bool Parser::eat_sequence(ReadItem&& read_item) {
  const unsigned char open = peek();
  const unsigned char close = open == '[' ? ']' : open == '(' ? ')' : 0;
  if (!close) return false;
  ++pos_;
  size_t items = 0;
  bool trailing_comma = false;
  for (;;) {
    skip_layout();
    if (peek() == close) break;
    if (!read_item()) return false;
    ++items;
    trailing_comma = false;
    skip_layout();
    if (peek() == ',') {
      ++pos_;
      trailing_comma = true;
    } else if (peek() == close) {
      break;
    } else {
      return false;
    }
  }
  ++pos_;
  return open == '[' || items != 1 || trailing_comma;
}

bool Parser::eat_list_of_strings(std::vector<std::string>& out) {
  out.clear();
  return eat_sequence([&] { return eat_string_literal(&out.emplace_back()); });
}

bool Parser::eat_variants(std::vector<std::vector<std::string>>& out) {
  out.clear();
  return eat_sequence([&] { return eat_list_of_strings(out.emplace_back()); });
}

}  // namespace vek::reader
