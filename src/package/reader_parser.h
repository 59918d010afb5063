// File: reader_parser.h
//
// The parser behind `parse_static_package_py` (static_reader.h): the source
// text, a byte position, the fields found so far, and the reading of tokens
// (bytes, blanks, comments, line layout, identifiers), which is inline here
// because every other step is made of it. The rest of the parser's members
// live in one unit per concern:
//
//   static_reader.cc    the statements a package file may hold and what each
//                       one does to the fields (the rules);
//   reader_skip.cc      stepping over code the reader ignores (values of other
//                       names, function bodies, scope blocks) while checking
//                       that it cannot change a field;
//   reader_literals.cc  reading the literals assigned to the fields;
//   reader_source.cc    whether Python reads the text as the same lines;
//   reader_words.h      what a word means to the reader (fields, namespace
//                       doors, string prefixes).
//
// Example:
//   Parser("name = 'foo'\nversion = '1'\n").parse() -> PackageInfo{"foo", "1", {}, {}}
//   Parser("import os\n").parse()                    -> nothing
//
// Internal to the reader: nothing here is used outside src/package.
#pragma once

#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/inline_vector.h"
#include "package/static_reader.h"

namespace vek::reader {

constexpr bool is_ascii_letter(unsigned char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
constexpr bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
constexpr bool is_octal_digit(unsigned char c) { return c >= '0' && c <= '7'; }
constexpr bool is_ident_start(unsigned char c) { return is_ascii_letter(c) || c == '_'; }
constexpr bool is_ident_char(unsigned char c) { return is_ident_start(c) || is_digit(c); }
// A byte of a word as Python's tokenizer sees it: non-ASCII characters may
// belong to identifiers.
constexpr bool is_word_byte(unsigned char c) { return is_ident_char(c) || c >= 0x80; }
// Blanks never include the line feed; a carriage return only ever precedes one.
constexpr bool is_blank(unsigned char c) { return c == ' ' || c == '\t' || c == '\r'; }
constexpr bool is_quote(unsigned char c) { return c == '\'' || c == '"'; }

// Whether Python reads `text` as the UTF-8 lines the reader sees
// (reader_source.cc).
bool reads_as_utf8_lines(std::string_view text);

// Where skipped code runs when Python evaluates the file. Module-level code
// (assignment values, decorators, def headers, scope blocks, and the bodies of
// decorated functions, which the decorator may call) runs as the file loads
// and could rebind or mutate a field; a function body runs only if something
// calls it, and module-level code never names the file's functions.
enum class Level { kModule, kFunctionBody };

// Where a stretch of skipped code begins, which decides the reads it may hold.
enum class Start {
  kValue,      // the value of a module-level assignment to a name that is no field
  kStatement,  // a statement of a block body, at its first character
  kOther,      // anywhere else: decorators, headers, annotations
};

// Where a stretch of skipped code ends.
enum class Until {
  kLineEnd,     // a line feed outside brackets, or the end of the text: one statement
  kColon,       // a ":" outside brackets on the same logical line (return annotations)
  kCloseParen,  // the bracket closing an already opened "(" (argument lists)
};

// The harmless ways module-level code holds the name of a field.
enum class FieldUse {
  kKeywordName,  // the name of a keyword argument (or lambda default): binds no field
  kRead,         // a read of `name` or `version` after the field was assigned
  kOther,        // anything else: a binding, a mutable field, a read too early
};

// The fields found so far.
struct Found {
  PackageInfo info;
  bool name = false;
  bool version = false;
};

// Parser: the source text and a byte position. Every method works at the
// position and advances it as its comment says; a `false` result means the
// file is declined, and the position is then meaningless.
class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  std::optional<PackageInfo> parse();

 private:
  // --- The rules for statements and fields (static_reader.cc) ---
  bool parse_assignment(std::string_view target);
  bool parse_def(bool decorated);
  bool parse_scope_block();
  // Whether module-level code names a function that the file defines,
  // before or after the def.
  bool names_a_function() const;

  // --- Reading tokens (inline, below the class) ---
  // The byte at offset `i`; 0 past the end (the text holds no NUL byte, see
  // `reads_as_utf8_lines`).
  unsigned char byte_at(size_t i) const noexcept {
    return i < text_.size() ? static_cast<unsigned char>(text_[i]) : 0;
  }
  // The byte `ahead` places after the position.
  unsigned char peek(size_t ahead = 0) const noexcept { return byte_at(pos_ + ahead); }

  void skip_blanks() {
    while (is_blank(peek())) ++pos_;
  }
  // From "#" to the line feed, which stays.
  void skip_comment() {
    const void* lf = std::memchr(text_.data() + pos_, '\n', text_.size() - pos_);
    pos_ = lf ? static_cast<size_t>(static_cast<const char*>(lf) - text_.data()) : text_.size();
  }
  // Blanks, line feeds, comments and backslash continuations: the layout
  // allowed between the items of a bracketed list.
  void skip_layout();
  // Blanks, then a line feed, a comment or the end of the text; consumes the
  // rest of the line.
  bool finish_line();

  // The ASCII identifier at the position (empty if none); does not advance.
  std::string_view peek_ident() const;
  // Advances past the identifier at the position if it is exactly `word`.
  bool consume_ident(std::string_view word);
  // The identifier at the position, advancing past it; empty if none.
  std::string_view eat_ident();

  // --- Skipping what is ignored (reader_skip.cc) ---
  bool skip_string_at();
  bool skip_formatted_string_at();
  bool skip_replacement_field(unsigned char quote, int nesting = 0);
  bool skip_code(Level level, Until until, Start start = Start::kOther);
  bool skip_statement(Level level, Start start = Start::kOther) { return skip_code(level, Until::kLineEnd, start); }
  // How module-level code uses the field `word` (a name, not an attribute),
  // read at the position just after it; `in_brackets` tells whether it stands
  // inside brackets.
  FieldUse field_use(std::string_view word, bool in_brackets, Start start) const;
  // At the word "globals", which began at `word_start`: steps over a read of
  // the namespace by a constant key as the whole value of an assignment
  // (`env = globals()["env"]`); false for any other use.
  bool skip_namespace_read(bool module_level, Start start, size_t begin, size_t word_start);
  // From just after a "(" to just after its closer, which must be ")". The
  // parameter lists of a def and the arguments of scope(...) both run at
  // module level.
  bool skip_balanced() { return skip_code(Level::kModule, Until::kCloseParen); }
  // The indented lines after a block header, up to the next statement at
  // column 0 (where the position is left) or the end of the text.
  bool skip_block_body(Level level);

  // --- Reading literals (reader_literals.cc) ---
  // `out` may be null when the value is not wanted (a docstring).
  bool eat_string_literal(std::string* out);
  bool eat_string_body(unsigned char quote, bool triple, bool raw, std::string* out);
  bool eat_escape(bool raw, std::string* out);
  template <class ReadItem>
  bool eat_sequence(ReadItem&& read_item);
  bool eat_list_of_strings(std::vector<std::string>& out);
  bool eat_variants(std::vector<std::vector<std::string>>& out);

  std::string_view text_;
  size_t pos_ = 0;
  Found found_;
  // The names that module-level defs bind, and the names that module-level
  // code holds (fields and attributes aside). Code that names one of the
  // file's functions could call it, and a function body is not checked as
  // module-level code; a lambda or generator may name it before its def.
  InlineVector<std::string_view, 8> functions_;
  InlineVector<std::string_view, 16> names_;
};

inline void Parser::skip_layout() {
  for (;;) {
    const unsigned char c = peek();
    if (is_blank(c) || c == '\n') {
      ++pos_;
    } else if (c == '#') {
      skip_comment();
    } else if (c == '\\' && peek(1) == '\n') {
      pos_ += 2;
    } else if (c == '\\' && peek(1) == '\r' && peek(2) == '\n') {
      pos_ += 3;
    } else {
      return;
    }
  }
}

inline bool Parser::finish_line() {
  skip_blanks();
  switch (peek()) {
    case 0:
      return true;
    case '#':
      skip_comment();
      if (peek() == '\n') ++pos_;
      return true;
    case '\n':
      ++pos_;
      return true;
    default:
      return false;
  }
}

inline std::string_view Parser::peek_ident() const {
  if (!is_ident_start(peek())) return {};
  size_t end = pos_ + 1;
  while (end < text_.size() && is_ident_char(static_cast<unsigned char>(text_[end]))) ++end;
  return text_.substr(pos_, end - pos_);
}

inline bool Parser::consume_ident(std::string_view word) {
  if (peek_ident() != word) return false;
  pos_ += word.size();
  return true;
}

inline std::string_view Parser::eat_ident() {
  const std::string_view ident = peek_ident();
  pos_ += ident.size();
  return ident;
}

}  // namespace vek::reader
