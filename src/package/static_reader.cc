// File: static_reader.cc
//
// The rules of the static reader: which statements a package file may hold
// at module level (a docstring, decorators, assignments and annotations, defs,
// scope blocks), what each does to the four fields, and the checks made once
// the whole file is read. The parser's other concerns live beside it (see
// reader_parser.h).
#include "package/static_reader.h"

#include <utility>

#include "package/reader_parser.h"
#include "package/reader_words.h"

namespace vek {
namespace reader {
namespace {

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

}  // namespace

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

}  // namespace reader

std::optional<PackageInfo> parse_static_package_py(std::string_view source) {
  return reader::Parser(source).parse();
}

}  // namespace vek
