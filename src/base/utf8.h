// File: utf8.h
//
// The few UTF-8 operations the core needs: decoding the first code point of a
// text, encoding one code point, and checking bytes read from a file. Texts
// reaching the core are valid UTF-8 (the Python boundary and the file reader
// check); a stray byte decodes as its own value.
#pragma once

#include <string>
#include <string_view>

namespace vek::utf8 {

// Number of bytes of the sequence that `lead` starts (1 for a stray byte).
constexpr size_t sequence_length(unsigned char lead) noexcept {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 1;
}

char32_t decode_first(std::string_view text) noexcept;
void append(std::string& out, char32_t cp);

// Whether `bytes` is well-formed UTF-8 as Python's strict decoder reads it:
// no overlong forms, no surrogates (U+D800..U+DFFF), nothing above U+10FFFF.
bool is_valid(std::string_view bytes) noexcept;

}  // namespace vek::utf8
