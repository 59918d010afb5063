// File: reader_source.cc
//
// The check made before any token is read: whether Python reads the source as
// the same UTF-8 lines as the reader. A NUL byte, a carriage return without a
// line feed, and a coding declaration other than UTF-8 on the first two lines
// decline the file.
//
// Example: reads_as_utf8_lines("# -*- coding: utf-8 -*-\nname = 'x'\n")
// holds; reads_as_utf8_lines("# coding: latin-1\nname = 'x'\n") and
// reads_as_utf8_lines("name = 'x'\rversion = '1'\n") do not.
#include <cstring>
#include <string>

#include "package/reader_parser.h"

namespace vek::reader {
namespace {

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

}  // namespace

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

}  // namespace vek::reader
