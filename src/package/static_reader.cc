#include "package/static_reader.h"

#include <cstring>
#include <utility>

#include "base/inline_vector.h"

namespace vek {
namespace {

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

enum class Field { kName, kVersion, kRequires, kVariants, kOther };

Field field_of(std::string_view ident) {
  if (ident == "name") return Field::kName;
  if (ident == "version") return Field::kVersion;
  if (ident == "requires") return Field::kRequires;
  if (ident == "variants") return Field::kVariants;
  return Field::kOther;
}

bool is_ascii(std::string_view word) {
  for (const char c : word) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// Names through which code reaches the module's namespace, and so every field,
// without naming one: exec("name = 'b'"), globals().update(...),
// exec(open('common.py').read()), vars(), a frame's f_globals. Every word
// that begins with two underscores counts too: the dunder attributes and names
// are the doors to the interpreter's machinery (print.__self__ is the builtins
// module, whose __dict__ holds exec; a function's __globals__ is the module
// namespace; __builtins__ and __import__ hand out both). For ASCII words; see
// `reaches_namespace`.
bool is_namespace_word(std::string_view ascii_word) {
  switch (ascii_word[0]) {
    case '_':
      return ascii_word.size() > 1 && ascii_word[1] == '_';
    case 'e':
      return ascii_word == "exec" || ascii_word == "eval";
    case 'f':
      return ascii_word == "f_globals" || ascii_word == "f_locals" || ascii_word == "f_builtins";
    case 'g':
      return ascii_word == "globals";
    case 'l':
      return ascii_word == "locals";
    case 'v':
      return ascii_word == "vars";
    default:
      return false;
  }
}

// Python folds identifiers with NFKC, so a word with a non-ASCII character may
// be exec or a field (a full-width "ｅｘｅｃ" is `exec`, "ｎａｍｅ" is `name`).
bool reaches_namespace(std::string_view word) { return !is_ascii(word) || is_namespace_word(word); }

// Builtins that reach an attribute by a string, which may be computed
// (getattr(print, "__se" + "lf__") is the builtins module). Module-level code
// runs as the file loads, so there they decline; a function body runs only
// when called, and module-level code never calls the file's functions.
bool names_attribute_by_string(std::string_view word) {
  return word == "getattr" || word == "setattr" || word == "delattr";
}

// Statements that make the file's outcome depend on evaluation.
bool is_declining_keyword(std::string_view ident) {
  static constexpr std::string_view kKeywords[] = {
      "if",     "for",    "try",    "del",    "from",     "pass",  "while",
      "match",  "class",  "raise",  "yield",  "break",    "async", "import",
      "return", "global", "assert", "nonlocal", "continue",
  };
  for (const std::string_view k : kKeywords) {
    if (ident == k) return true;
  }
  return false;
}

// The letters before a quote that make it a prefixed string (rb"", f'', ...).
bool is_string_prefix(std::string_view word) {
  if (word.size() > 2) return false;
  for (const char c : word) {
    if (!std::strchr("rRbBuUfFtT", c)) return false;
  }
  return true;
}

// Formatted (f) and template (t) strings hold expressions that run where the
// string is evaluated.
bool prefix_holds_code(std::string_view prefix) {
  return prefix.find_first_of("fFtT") != std::string_view::npos;
}

// Whether a coding declaration names UTF-8 (after Python's own folding: case,
// "_" for "-", and suffixes such as "utf-8-unix").
bool names_utf8(std::string_view encoding) {
  std::string folded;
  for (const char c : encoding) {
    const auto u = static_cast<unsigned char>(c);
    folded.push_back(c == '_' ? '-' : static_cast<char>(is_ascii_letter(u) ? (u | 0x20) : u));
  }
  return folded == "utf-8" || folded == "utf8" || folded.starts_with("utf-8-");
}

// Whether `line` is a comment holding a coding declaration other than UTF-8:
// blanks, "#", then anything up to "coding:" or "coding=" and a name.
bool declares_other_coding(std::string_view line) {
  size_t i = line.find_first_not_of(" \t\f");
  if (i == std::string_view::npos || line[i] != '#') return false;
  for (size_t at = line.find("coding", i); at != std::string_view::npos; at = line.find("coding", at + 1)) {
    size_t p = at + 6;
    if (p >= line.size() || (line[p] != ':' && line[p] != '=')) continue;
    ++p;
    while (p < line.size() && (line[p] == ' ' || line[p] == '\t')) ++p;
    const size_t start = p;
    while (p < line.size() && (is_ident_char(static_cast<unsigned char>(line[p])) || line[p] == '-' || line[p] == '.')) ++p;
    if (p > start) return !names_utf8(line.substr(start, p - start));
  }
  return false;
}

// Whether Python reads `text` as the UTF-8 lines the reader sees. Python
// refuses NUL bytes, reads a carriage return without a line feed as a line
// break, and decodes a file by a coding declaration on its first two lines;
// the reader declines all three rather than follow them.
bool reads_as_utf8_lines(std::string_view text) {
  if (text.empty()) return true;
  const char* const end = text.data() + text.size();
  if (std::memchr(text.data(), '\0', text.size())) return false;
  for (const char* cr = text.data(); (cr = static_cast<const char*>(std::memchr(cr, '\r', static_cast<size_t>(end - cr))));) {
    if (++cr == end || *cr != '\n') return false;
  }
  const size_t first_end = text.find('\n');
  const std::string_view first = text.substr(0, first_end);
  if (declares_other_coding(first)) return false;
  if (first_end == std::string_view::npos) return true;
  const std::string_view rest = text.substr(first_end + 1);
  return !declares_other_coding(rest.substr(0, rest.find('\n')));
}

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
  // Whether module-level code names a function that the file defines,
  // before or after the def.
  bool names_a_function() const;
  // From just after a "(" to just after its closer, which must be ")". The
  // parameter lists of a def and the arguments of scope(...) both run at
  // module level.
  bool skip_balanced() { return skip_code(Level::kModule, Until::kCloseParen); }
  // The indented lines after a block header, up to the next statement at
  // column 0 (where the position is left) or the end of the text.
  bool skip_block_body(Level level);

  // `out` may be null when the value is not wanted (a docstring).
  bool eat_string_literal(std::string* out);
  bool eat_string_body(unsigned char quote, bool triple, bool raw, std::string* out);
  bool eat_escape(bool raw, std::string* out);
  template <class ReadItem>
  bool eat_sequence(ReadItem&& read_item);
  bool eat_list_of_strings(std::vector<std::string>& out);
  bool eat_variants(std::vector<std::vector<std::string>>& out);

  bool parse_assignment(std::string_view target);
  bool parse_def(bool decorated);
  bool parse_scope_block();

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

std::optional<PackageInfo> Parser::parse() {
  if (!reads_as_utf8_lines(text_)) return std::nullopt;
  bool seen_statement = false;
  bool decorated = false;  // the statement follows a decorator line
  for (;;) {
    // Blank and comment lines; the statement must start its line.
    size_t line_start = pos_;
    for (unsigned char c = peek();; c = peek()) {
      if (is_blank(c)) {
        ++pos_;
      } else if (c == '\n') {
        line_start = ++pos_;
      } else if (c == '#') {
        skip_comment();
      } else {
        break;
      }
    }
    if (pos_ >= text_.size()) break;
    if (pos_ != line_start) return std::nullopt;  // indented at module level

    const unsigned char c = peek();
    bool accepted;
    const bool after_decorator = std::exchange(decorated, false);
    if (is_quote(c) && !seen_statement) {
      accepted = eat_string_literal(nullptr) && finish_line();  // the module docstring
    } else if (c == '@') {
      accepted = skip_statement(Level::kModule);  // a decorator line
      decorated = true;
    } else {
      const std::string_view ident = peek_ident();
      if (ident.empty() || is_declining_keyword(ident)) return std::nullopt;
      if (ident == "def") {
        accepted = parse_def(after_decorator);
      } else if (ident == "with") {
        accepted = parse_scope_block();
      } else {
        accepted = parse_assignment(ident);
      }
    }
    if (!accepted) return std::nullopt;
    seen_statement = true;
  }
  if (!found_.name || !found_.version || names_a_function()) return std::nullopt;
  return std::move(found_.info);
}

bool Parser::names_a_function() const {
  for (const std::string_view function : functions_) {
    for (const std::string_view name : names_) {
      if (name == function) return true;
    }
  }
  return false;
}

void Parser::skip_layout() {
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

bool Parser::finish_line() {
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

std::string_view Parser::peek_ident() const {
  if (!is_ident_start(peek())) return {};
  size_t end = pos_ + 1;
  while (end < text_.size() && is_ident_char(static_cast<unsigned char>(text_[end]))) ++end;
  return text_.substr(pos_, end - pos_);
}

bool Parser::consume_ident(std::string_view word) {
  if (peek_ident() != word) return false;
  pos_ += word.size();
  return true;
}

std::string_view Parser::eat_ident() {
  const std::string_view ident = peek_ident();
  pos_ += ident.size();
  return ident;
}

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

bool Parser::parse_assignment(std::string_view target) {
  pos_ += target.size();
  skip_blanks();
  if (is_namespace_word(target)) return false;  // globals = ..., __builtins__ = ...
  const Field field = field_of(target);
  if (peek() == ':') {  // an annotation; an annotated field declines
    return field == Field::kOther && skip_statement(Level::kModule);
  }
  if (peek() != '=' || peek(1) == '=') return false;
  ++pos_;
  skip_blanks();
  switch (field) {
    case Field::kOther:
      return skip_statement(Level::kModule, Start::kValue);
    case Field::kName:
      found_.info.name.clear();
      found_.name = true;
      return eat_string_literal(&found_.info.name) && finish_line();
    case Field::kVersion:
      found_.info.version.clear();
      found_.version = true;
      return eat_string_literal(&found_.info.version) && finish_line();
    case Field::kRequires:
      return eat_list_of_strings(found_.info.requires_) && finish_line();
    case Field::kVariants:
      return eat_variants(found_.info.variants) && finish_line();
  }
  return false;
}

bool Parser::parse_def(bool decorated) {
  pos_ += 3;
  skip_blanks();
  const std::string_view function = eat_ident();
  // A def of a field computes it (typically under @early()); a def of
  // globals or exec would change what the reader takes those names for.
  if (function.empty() || field_of(function) != Field::kOther || is_namespace_word(function)) return false;
  functions_.push_back(function);
  skip_blanks();
  if (peek() != '(') return false;
  ++pos_;
  // Defaults and annotations are evaluated where the def runs: module level.
  if (!skip_balanced()) return false;
  skip_blanks();
  if (peek() == '-') {  // a return annotation
    if (peek(1) != '>') return false;
    pos_ += 2;
    if (!skip_code(Level::kModule, Until::kColon)) return false;
  }
  if (peek() != ':') return false;
  ++pos_;
  // The rest of the header line already belongs to the body. A decorator is
  // handed the function and may call it as the file loads.
  const Level body = decorated ? Level::kModule : Level::kFunctionBody;
  return skip_statement(body) && skip_block_body(body);
}

bool Parser::parse_scope_block() {
  pos_ += 4;
  skip_blanks();
  if (!consume_ident("scope")) return false;
  skip_blanks();
  if (peek() != '(') return false;
  ++pos_;
  if (!skip_balanced()) return false;
  skip_blanks();
  if (consume_ident("as")) {
    skip_blanks();
    // `as name` would bind the field to the scope object.
    const std::string_view target = eat_ident();
    if (target.empty() || field_of(target) != Field::kOther || is_namespace_word(target)) return false;
    skip_blanks();
  }
  if (peek() != ':') return false;
  ++pos_;
  // A scope body runs at module level.
  return skip_statement(Level::kModule) && skip_block_body(Level::kModule);
}

}  // namespace

std::optional<PackageInfo> parse_static_package_py(std::string_view source) {
  return Parser(source).parse();
}

}  // namespace vek
