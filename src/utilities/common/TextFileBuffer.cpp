/*
 * Holds a file's bytes in one malloc'd block and edits them in place. readFile fills the block,
 * findLineContaining places cursor, and the editing methods work from cursor or from explicit
 * offsets. Edits that change the length go through replaceRange, eraseRange or insertText, which
 * keep length and the terminator in step. Growth moves the content to a new block, so a pointer
 * into text is stale after it, while offsets stay valid.
 */
#include "utilities/common/TextFileBuffer.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "errorManager/jx/common/Report.h"
#include "utilities/Tlinux/HostPage.h"

namespace {
constexpr std::size_t readStep = 4096;

std::size_t pageSize() { return static_cast<std::size_t>(HostPage::size()); }

std::size_t roundUpToPages(std::size_t bytes) { return (bytes + pageSize() - 1) / pageSize() * pageSize(); }

bool isNumberCharacter(char c) { return (c >= '0' && c <= '9') || c == '-'; }
}  // namespace

TextFileBuffer::~TextFileBuffer() { std::free(text); }

void TextFileBuffer::clear() {
  std::free(text);
  text = nullptr;
  cursor = length = capacity = 0;
}

// Drops the old content first, then grows by one step for each read. The descriptor stays open.
bool TextFileBuffer::readFile(int& error) {
  clear();
  for (;;) {
    char* grown = static_cast<char*>(std::malloc(capacity + readStep));
    if (grown == nullptr) {
      error = errno;
      clear();
      return false;
    }
    if (text != nullptr) std::memcpy(grown, text, length);
    std::free(text);
    text = grown;
    capacity += readStep;
    // One byte less than the step is requested, so the terminator has room: after two full reads
    // length is 8190 and capacity 8192.
    const ssize_t got = read(fd, text + length, readStep - 1);
    if (got < 0) {
      // Saved before clear, because free may change errno.
      error = errno;
      clear();
      return false;
    }
    length += static_cast<std::size_t>(got);
    if (static_cast<std::size_t>(got) < readStep - 1) {
      text[length] = '\0';
      cursor = 0;
      return true;
    }
  }
}

bool TextFileBuffer::findLineContaining(const char* sought) {
  const std::size_t soughtLength = std::strlen(sought);
  if (text == nullptr || soughtLength == 0 || cursor >= length) return false;
  // Searches by length rather than to a terminator, so zero bytes in the content do not end the
  // search.
  const void* hit = memmem(text + cursor, length - cursor, sought, soughtLength);
  if (hit == nullptr) return false;
  const std::size_t start = static_cast<std::size_t>(static_cast<const char*>(hit) - text);
  const char last = sought[soughtLength - 1];
  if (last == '\n') {
    cursor = start + soughtLength;
    return true;
  }
  // The walk back stops at a newline or at offset 0, not at the old cursor. A cursor in mid-line
  // can therefore move backwards, and repeating the search without moving it finds the same hit
  // again.
  std::size_t lineStart = start;
  while (lineStart > 0 && text[lineStart - 1] != '\n') --lineStart;
  cursor = lineStart;
  return true;
}

// Expects exactly one separating character between numbers: for "12 34" it stores 12, steps over
// the two digits and the blank, and stores 34.
int TextFileBuffer::parseIntegers(int count, long long* out) {
  int read = 0;
  while (read < count && cursor < length) {
    out[read++] = std::strtoll(text + cursor, nullptr, 10);
    while (cursor < length && isNumberCharacter(text[cursor])) ++cursor;
    if (cursor < length) ++cursor;
  }
  return read;
}

// Returns the offset behind the newline, or length when the last line has none.
std::size_t TextFileBuffer::endOfLine(std::size_t from) const {
  std::size_t end = from;
  while (end < length && text[end] != '\n') ++end;
  if (end < length) ++end;  // the newline
  return end;
}

void TextFileBuffer::deleteCurrentLine() {
  if (cursor >= length) return;
  eraseRange(cursor, endOfLine(cursor));
}

void TextFileBuffer::eraseRange(std::size_t start, std::size_t end) {
  if (end > length) end = length;
  if (start >= end) return;
  std::memmove(text + start, text + end, length - end);
  length -= end - start;
  text[length] = '\0';
}

// needed must include the terminator. With 4096-byte pages, a need of 5000 gives a capacity of
// 8192.
void TextFileBuffer::ensureCapacity(std::size_t needed) {
  if (needed <= capacity) return;
  const std::size_t grownCapacity = roundUpToPages(needed);
  char* grown = static_cast<char*>(std::malloc(grownCapacity));
  if (grown == nullptr) reportInternalError("Failed to allocate memory");
  // The extra byte carries the terminator over.
  if (text != nullptr) std::memcpy(grown, text, length + 1);
  std::free(text);
  text = grown;
  capacity = grownCapacity;
}

// Out-of-range offsets are pulled back to length, so a start beyond the content appends.
// replacement must not point into text, as growing frees the old block.
void TextFileBuffer::replaceRange(std::size_t start, std::size_t end, const char* replacement) {
  if (end > length) end = length;
  if (start > end) start = end;
  const std::size_t newLength = std::strlen(replacement);
  const std::size_t newTotal = length - (end - start) + newLength;
  ensureCapacity(newTotal + 1);
  // The tail has to move before the replacement is written, or a longer replacement would
  // overwrite it.
  std::memmove(text + start + newLength, text + end, length - end);
  std::memcpy(text + start, replacement, newLength);
  // With cursor 20, replacing [5, 10) by 8 bytes gives 23, so cursor stays on the same character.
  if (end <= cursor) cursor = cursor + newLength - (end - start);
  length = newTotal;
  text[length] = '\0';
}

void TextFileBuffer::replaceCurrentLine(const char* replacement) {
  // With cursor at or behind the end, the replacement is appended.
  const std::size_t start = cursor < length ? cursor : length;
  replaceRange(start, endOfLine(start), replacement);
  // Set here because replaceRange leaves cursor alone when the replaced span ends behind it.
  cursor = start + std::strlen(replacement);
}

// For columns 0 to 8 and the field "42", alignment 1 writes six blanks and then 42, alignment 0
// writes 42 and then six blanks.
void TextFileBuffer::writeFieldAligned(std::size_t from, std::size_t to, const char* field, int alignment) {
  const std::size_t width = to > from ? to - from : 0;
  const std::size_t start = cursor + from;
  const std::size_t fieldLength = std::strlen(field);
  const bool fits = start + width <= length;
  // An exact fit is overwritten in place, so nothing behind it shifts.
  if (fits && fieldLength == width) {
    std::memcpy(text + start, field, width);
    return;
  }
  if (fieldLength < width && (alignment == 0 || alignment == 1)) {
    char* padded = static_cast<char*>(std::malloc(width + 1));
    if (padded == nullptr) reportInternalError("Failed to allocate memory");
    const std::size_t blanks = width - fieldLength;
    if (alignment == 1) {
      std::memset(padded, ' ', blanks);
      std::memcpy(padded + blanks, field, fieldLength);
    } else {
      std::memcpy(padded, field, fieldLength);
      std::memset(padded + fieldLength, ' ', blanks);
    }
    padded[width] = '\0';
    if (fits)
      std::memcpy(text + start, padded, width);
    else
      replaceRange(start, start + width, padded);
    std::free(padded);
    return;
  }
  // A longer field pushes the text behind the span to the right.
  replaceRange(start, start + width, field);
}

// Appends at length wherever cursor stands, and leaves cursor unchanged.
void TextFileBuffer::insertText(const char* bytes, std::size_t n) {
  ensureCapacity(length + n + 1);
  std::memcpy(text + length, bytes, n);
  length += n;
  text[length] = '\0';
}
