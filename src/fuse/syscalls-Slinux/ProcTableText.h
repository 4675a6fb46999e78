#pragma once

#include <cstddef>

#include "utilities/common/TextFileBuffer.h"

// Walking the lines and fields of a host table held in a TextFileBuffer, by offsets into
// its text: a field runs up to the next blank, tab or the end of its line.
namespace proctable {

inline bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Where the line that begins at start ends: its newline, or the end of the text.
inline std::size_t lineEnd(const TextFileBuffer& text, std::size_t start) {
  while (start < text.length && text.text[start] != '\n') ++start;
  return start;
}

// Where the line behind the one that begins at start begins (the end of the text after
// the last).
inline std::size_t nextLine(const TextFileBuffer& text, std::size_t start) {
  const std::size_t end = lineEnd(text, start);
  return end < text.length ? end + 1 : end;
}

// From at, stopping at end: past blanks and tabs; past a field; past decimal digits.
inline std::size_t skipBlanks(const TextFileBuffer& text, std::size_t at, std::size_t end) {
  while (at < end && isBlank(text.text[at])) ++at;
  return at;
}
inline std::size_t skipField(const TextFileBuffer& text, std::size_t at, std::size_t end) {
  while (at < end && !isBlank(text.text[at])) ++at;
  return at;
}
inline std::size_t skipDigits(const TextFileBuffer& text, std::size_t at, std::size_t end) {
  while (at < end && text.text[at] >= '0' && text.text[at] <= '9') ++at;
  return at;
}

// Reads the host table at path whole into text: false with the errno stored through
// length when it cannot be opened or read.
bool readHostTable(const char* path, TextFileBuffer* text, int* length);

// The table's text handed out as contents (array new), its length stored through length.
char* tableContents(const TextFileBuffer& text, int* length);

}  // namespace proctable
