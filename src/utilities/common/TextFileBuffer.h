#pragma once

#include <cstddef>

// An editable in-memory copy of a text file (the /proc emulation reads a host file into
// it, edits it and hands it to the subject). `text` is always terminated; `cursor` is an
// offset into it. Growth is in whole host pages.
class TextFileBuffer {
 public:
  explicit TextFileBuffer(int fd = -1) : fd(fd), text(nullptr), cursor(0), capacity(0), length(0) {}
  ~TextFileBuffer();
  TextFileBuffer(const TextFileBuffer&) = delete;
  TextFileBuffer& operator=(const TextFileBuffer&) = delete;

  // Reads all of fd from its current offset; false with error set to errno on failure
  // (the buffer is then empty).
  bool readFile(int& error);

  // Searches for sought from cursor. On a hit, cursor moves to the start of the line that
  // holds it, or behind the hit when the hit ends with a newline; returns true.
  bool findLineContaining(const char* sought);

  // Reads up to count decimal numbers from cursor into out; returns how many.
  int parseIntegers(int count, long long* out);

  // Removes from cursor to the end of its line, the newline included.
  void deleteCurrentLine();

  // Removes the bytes in [start, end); cursor unchanged.
  void eraseRange(std::size_t start, std::size_t end);

  // Replaces [start, end) with replacement; cursor moves with the text behind it when
  // end lies at or before it.
  void replaceRange(std::size_t start, std::size_t end, const char* replacement);

  // Replaces from cursor to the end of its line (newline included) with replacement,
  // which brings its own newline; cursor ends behind it.
  void replaceCurrentLine(const char* replacement);

  // Writes field into the columns [from, to) counted from cursor: padded with blanks on
  // the left (alignment 1) or right (alignment 0) when shorter; a longer field, another
  // alignment or a span beyond the content replaces the span instead.
  void writeFieldAligned(std::size_t from, std::size_t to, const char* field, int alignment);

  // Appends n bytes to the content.
  void insertText(const char* bytes, std::size_t n);

  int fd;
  char* text;
  std::size_t cursor;
  std::size_t capacity;
  std::size_t length;

 private:
  void clear();
  std::size_t endOfLine(std::size_t from) const;
  void ensureCapacity(std::size_t needed);
};
