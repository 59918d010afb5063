// File: reader_words.h
//
// What a word of package-file source means to the static reader: one of the
// four fields, a door to the module namespace (exec, globals, dunders), a
// builtin that reaches attributes by string, or the prefix of a string
// literal. The reader declines a file as soon as a word could let evaluation
// change a field behind its back.
//
// Example: field_of("requires") is Field::kRequires; is_namespace_word("exec")
// and is_namespace_word("__dict__") hold; is_string_prefix("rb") holds and
// prefix_holds_code("rb") does not, while prefix_holds_code("f") does.
#pragma once

#include <cstring>
#include <string_view>

namespace vek::reader {

enum class Field { kName, kVersion, kRequires, kVariants, kOther };

inline Field field_of(std::string_view ident) {
  if (ident == "name") return Field::kName;
  if (ident == "version") return Field::kVersion;
  if (ident == "requires") return Field::kRequires;
  if (ident == "variants") return Field::kVariants;
  return Field::kOther;
}

inline bool is_ascii(std::string_view word) {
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
inline bool is_namespace_word(std::string_view ascii_word) {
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
inline bool reaches_namespace(std::string_view word) { return !is_ascii(word) || is_namespace_word(word); }

// Builtins that reach an attribute by a string, which may be computed
// (getattr(print, "__se" + "lf__") is the builtins module). Module-level code
// runs as the file loads, so there they decline; a function body runs only
// when called, and module-level code never calls the file's functions.
inline bool names_attribute_by_string(std::string_view word) {
  return word == "getattr" || word == "setattr" || word == "delattr";
}

// The letters before a quote that make it a prefixed string (rb"", f'', ...).
inline bool is_string_prefix(std::string_view word) {
  if (word.size() > 2) return false;
  for (const char c : word) {
    if (!std::strchr("rRbBuUfFtT", c)) return false;
  }
  return true;
}

// Formatted (f) and template (t) strings hold expressions that run where the
// string is evaluated.
inline bool prefix_holds_code(std::string_view prefix) {
  return prefix.find_first_of("fFtT") != std::string_view::npos;
}

}  // namespace vek::reader
