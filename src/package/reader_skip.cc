// File: reader_skip.cc
//
// Stepping over the code the static reader ignores: the values of names other
// than the four fields, decorators, def headers and bodies, scope blocks, and
// the strings within them. Skipping is not blind: code that runs as the file
// loads must not be able to bind, mutate or reach a field (see `skip_code`),
// or the file declines.
#include <cstring>

#include "package/reader_parser.h"
#include "package/reader_words.h"

namespace vek::reader {

// Steps over the string literal whose opening quote is at the position (any
// prefix was already stepped over; for finding the end, raw and non-raw
// literals behave alike: a backslash always protects the next character).
bool Parser::skip_string_at() {
  const unsigned char quote = peek();
  if (peek(1) == quote && peek(2) == quote) {
    pos_ += 3;
    for (;;) {
      const unsigned char c = peek();
      if (c == 0) return false;
      if (c == '\\') {
        if (peek(1) == 0) return false;
        pos_ += 2;
      } else if (c == quote && peek(1) == quote && peek(2) == quote) {
        pos_ += 3;
        return true;
      } else {
        ++pos_;
      }
    }
  }
  ++pos_;
  for (;;) {
    const unsigned char c = peek();
    if (c == quote) {
      ++pos_;
      return true;
    }
    switch (c) {
      case 0:
      case '\n':
      case '\r':
        return false;  // unterminated on its line
      case '\\':
        if (peek(1) == 0) return false;
        pos_ += peek(1) == '\r' ? 3 : 2;  // a continuation may end in CR LF
        break;
      default:
        ++pos_;
    }
  }
}

// Steps over the formatted (f or t) string literal whose opening quote is at
// the position, checking the code in its replacement fields as
// `skip_code` checks code in a function body. Python 3.12 lets a field hold
// the string's own quote, comments and line breaks; a reader that ended the
// string at that quote would read the rest of the field as statements, so
// all three decline, and so does a nested formatted string.
bool Parser::skip_formatted_string_at() {
  const unsigned char quote = peek();
  const bool triple = peek(1) == quote && peek(2) == quote;
  pos_ += triple ? 3 : 1;
  for (;;) {
    const unsigned char c = peek();
    if (c == quote && (!triple || (peek(1) == quote && peek(2) == quote))) {
      pos_ += triple ? 3 : 1;
      return true;
    }
    switch (c) {
      case 0:
        return false;
      case '\n':
      case '\r':
        if (!triple) return false;
        ++pos_;
        break;
      case '\\':
        if (peek(1) == 0) return false;
        pos_ += peek(1) == '\r' ? 3 : 2;
        break;
      case '{':
      case '}':
        if (peek(1) == c) {  // "{{" and "}}" stand for the brace itself
          pos_ += 2;
        } else if (c == '}') {
          return false;  // Python refuses a lone "}"
        } else {
          ++pos_;
          if (!skip_replacement_field(quote)) return false;
        }
        break;
      default:
        ++pos_;
    }
  }
}

// From just after the "{" of a replacement field to just after its "}".
// `nesting` counts the fields around it; Python allows a field within the
// format options of another but no deeper.
bool Parser::skip_replacement_field(unsigned char quote, int nesting) {
  if (nesting > 1) return false;
  int depth = 0;
  for (;;) {
    const unsigned char c = peek();
    if (is_ident_start(c) || c >= 0x80) {
      const size_t start = pos_;
      do ++pos_;
      while (is_word_byte(peek()));
      const std::string_view word = text_.substr(start, pos_ - start);
      if (reaches_namespace(word)) return false;
      if (is_quote(peek()) && is_string_prefix(word) && prefix_holds_code(word)) return false;
      continue;
    }
    if (is_digit(c)) {
      do ++pos_;
      while (is_ident_char(peek()));
      continue;
    }
    switch (c) {
      case 0:
      case '\n':
      case '\r':
      case '#':
      case '\\':
        return false;
      case '\'':
      case '"':
        if (c == quote || !skip_string_at()) return false;
        continue;
      case '(':
      case '[':
      case '{':
        ++depth;
        break;
      case ')':
      case ']':
        if (depth == 0) return false;
        --depth;
        break;
      case '}':
        if (depth == 0) {
          ++pos_;
          return true;
        }
        --depth;
        break;
      case ':':
        if (depth == 0) {  // the format options: text, with fields of its own
          for (++pos_;;) {
            const unsigned char f = peek();
            if (f == '}') {
              ++pos_;
              return true;
            }
            if (f == 0 || f == quote || f == '\n' || f == '\r' || f == '\\') return false;
            ++pos_;
            if (f == '{' && !skip_replacement_field(quote, nesting + 1)) return false;
          }
        }
        break;
      default:
        break;
    }
    ++pos_;
  }
}

// Steps over code up to `until`, honouring brackets (of any kind, not matched
// against each other), strings, comments and backslash continuations.
//
// Module-level code runs as the file loads. It must not bind or mutate a
// field: a chained target (x = name = ...), a `:=`, a tuple target, a `for`,
// `as` or `import` binding, or a call such as requires.append(...) would
// change the field behind the reader's back, so a field named there declines
// unless `field_use` finds the use harmless. Attributes (config.name) are not
// fields. The names it holds are kept in `names_` for the final check that it
// names none of the file's functions. A `;` at module level declines too, and
// so do f-strings, whose braces hold code, and getattr and its kin. In a
// function body only `global` statements naming a field matter. At either
// level, a word that reaches the module namespace (`reaches_namespace`)
// declines, except for the one read of `globals()` that `skip_namespace_read`
// allows.
bool Parser::skip_code(Level level, Until until, Start start) {
  const bool module_level = level == Level::kModule;
  const size_t begin = pos_;
  int depth = 0;
  bool after_dot = false;  // the previous token was ".": a word here is an attribute
  bool after_def = false;  // the previous word was "def": a word here is the name it binds
  bool in_global = false;  // inside a `global` statement (function bodies)
  bool field_read = false;  // the value reads `name` or `version`
  bool binds = false;       // the value holds a ":=" or a further "=" (a chained assignment)
  for (;;) {
    const unsigned char c = peek();
    if (is_ident_start(c) || c >= 0x80) {
      const size_t word_start = pos_;
      unsigned char bits = c;  // the bytes or-ed: a non-ASCII word has the high bit
      for (++pos_; is_word_byte(peek()); ++pos_) bits |= peek();
      const std::string_view word = text_.substr(word_start, pos_ - word_start);
      if (is_quote(peek()) && is_string_prefix(word)) {
        if (prefix_holds_code(word)) {
          if (module_level || !skip_formatted_string_at()) return false;
          after_dot = false;
        }
        continue;  // a plain string is skipped next
      }
      if (bits >= 0x80) return false;  // may fold to a field or to exec, see reaches_namespace
      if (!after_dot && word == "globals") {
        if (!skip_namespace_read(module_level, start, begin, word_start)) return false;
        continue;
      }
      if (is_namespace_word(word)) return false;
      if (!after_dot) {
        if (module_level) {
          if (field_of(word) != Field::kOther) {
            const FieldUse use = field_use(word, depth > 0 || until == Until::kCloseParen, start);
            if (use == FieldUse::kOther) return false;
            if (use == FieldUse::kRead) {
              if (binds) return false;
              field_read = true;
            }
          } else if (names_attribute_by_string(word)) {
            return false;
          } else if (after_def) {
            functions_.push_back(word);
          } else {
            names_.push_back(word);
          }
          after_def = word == "def";
        } else {
          if (in_global && field_of(word) != Field::kOther) return false;
          if (word == "global") in_global = true;
        }
      }
      after_dot = false;
      continue;
    }
    switch (c) {
      case 0:
        return until == Until::kLineEnd && depth == 0;
      case '\n':
        ++pos_;
        if (depth == 0 && until == Until::kLineEnd) return true;
        if (depth == 0 && until == Until::kColon) return false;
        continue;
      case ' ':
      case '\t':
      case '\r':
        ++pos_;
        continue;
      case '#':
        skip_comment();
        continue;
      case '\\':  // a line continuation; Python refuses anything else after it
        ++pos_;
        if (peek() == '\r') ++pos_;
        if (peek() != '\n') return false;
        ++pos_;
        continue;
      case '\'':
      case '"':
        if (!skip_string_at()) return false;
        after_dot = false;
        continue;
      case '.':
        ++pos_;
        after_dot = true;
        continue;
      case '(':
      case '[':
      case '{':
        ++depth;
        break;
      case ')':
      case ']':
      case '}':
        if (depth == 0) {
          if (until != Until::kCloseParen) return false;
          ++pos_;
          return c == ')';
        }
        --depth;
        break;
      case ':':
        if (depth == 0 && until == Until::kColon) return true;
        break;
      case '=':
        // A ":=" anywhere, or a further "=" at depth 0 (a chained assignment),
        // may bind the field the value reads: x = (name) = 'y',
        // x = (name\n:= 'y'). Comparisons and augmented operators bind nothing.
        if (start == Start::kValue && peek(1) != '=' &&
            (text_[pos_ - 1] == ':' || (depth == 0 && !std::strchr("=!<>+-*/%&|^@", text_[pos_ - 1])))) {
          if (field_read) return false;
          binds = true;
        }
        break;
      case ';':
        if (depth == 0) {
          if (module_level) return false;
          in_global = false;
        }
        break;
      default:
        if (is_digit(c)) {  // a number: its letters (1e5, 0x1F, 2j) are no words
          do ++pos_;
          while (is_ident_char(peek()));
          after_dot = false;
          continue;
        }
    }
    ++pos_;
    after_dot = false;
  }
}

FieldUse Parser::field_use(std::string_view word, bool in_brackets, Start start) const {
  size_t after = pos_;
  while (is_blank(byte_at(after))) ++after;
  if (byte_at(after) == '=' && byte_at(after + 1) != '=') return in_brackets ? FieldUse::kKeywordName : FieldUse::kOther;
  // `name` and `version` hold strings, which nothing can change; `requires`
  // and `variants` hold lists, which any code given them may mutate.
  const bool assigned = (word == "name" && found_.name) || (word == "version" && found_.version);
  return start == Start::kValue && assigned ? FieldUse::kRead : FieldUse::kOther;
}

bool Parser::skip_namespace_read(bool module_level, Start start, size_t begin, size_t word_start) {
  // The value must begin at the word: an assignment's whole value at module
  // level, or a body statement "target = globals()[...]".
  if (start == Start::kStatement) {
    size_t p = begin;
    while (is_ident_char(byte_at(p))) ++p;
    const std::string_view target = text_.substr(begin, p - begin);
    if (target.empty() || is_digit(byte_at(begin)) || field_of(target) != Field::kOther || is_namespace_word(target)) {
      return false;
    }
    while (is_blank(byte_at(p))) ++p;
    if (byte_at(p) != '=') return false;
    ++p;
    while (is_blank(byte_at(p))) ++p;
    if (p != word_start) return false;
  } else if (start != Start::kValue || begin != word_start) {
    return false;
  }
  skip_blanks();
  if (peek() != '(') return false;
  ++pos_;
  skip_blanks();
  if (peek() != ')') return false;
  ++pos_;
  skip_blanks();
  if (peek() != '[') return false;
  ++pos_;
  skip_blanks();
  // The key: a plain quoted identifier, with no prefix, escape or second part.
  const unsigned char quote = peek();
  if (!is_quote(quote)) return false;
  ++pos_;
  const std::string_view key = eat_ident();
  if (key.empty() || peek() != quote) return false;
  ++pos_;
  skip_blanks();
  if (peek() != ']') return false;
  ++pos_;
  skip_blanks();
  // Nothing may follow on the line: no write, call, item or further target.
  if (peek() != '\n' && peek() != '#' && peek() != 0) return false;
  // The read is the name `key` read where the statement stands.
  if (field_of(key) != Field::kOther || is_namespace_word(key)) return false;
  if (module_level) names_.push_back(key);
  return true;
}

bool Parser::skip_block_body(Level level) {
  for (;;) {
    const size_t line_start = pos_;
    skip_blanks();
    const unsigned char c = peek();
    if (c == '\n') {
      ++pos_;
    } else if (c == '#') {
      skip_comment();
    } else if (c == 0) {
      return true;
    } else if (pos_ == line_start) {
      return true;
    } else if (!skip_statement(level, Start::kStatement)) {
      return false;
    }
  }
}

}  // namespace vek::reader
