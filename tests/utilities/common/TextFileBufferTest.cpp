/*
 * Checks a buffer that reads a whole text into memory and edits it around a cursor, which is a
 * byte offset into the content. Most tests load the text through a pipe, then search, parse, cut,
 * replace, pad or append. Afterwards they compare the content and, where it matters, the cursor,
 * the terminating zero and the capacity, which grows in pages of 4096 bytes. Some edits shift the
 * cursor and others leave it, so tests set it before an operation that depends on it.
 */
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "utilities/common/TextFileBuffer.h"

namespace {
// A buffer holding content, as readFile leaves it.
void load(TextFileBuffer& buffer, const std::string& content) {
  // All of the content is written before anything reads it, so it must fit into the pipe or the
  // write would block.
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  ASSERT_EQ(write(ends[1], content.data(), content.size()), static_cast<ssize_t>(content.size()));
  // The reader sees the end of the data only once the write end is closed; otherwise readFile
  // would wait for more.
  close(ends[1]);
  buffer.fd = ends[0];
  int error = 0;
  ASSERT_TRUE(buffer.readFile(error));
  close(ends[0]);
}

std::string contentOf(const TextFileBuffer& buffer) { return std::string(buffer.text, buffer.length); }
}  // namespace

TEST(TextFileBuffer, ReadsALongFileWhole) {
  char path[] = "/tmp/vexa-textXXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  std::string content;
  for (int i = 0; content.size() < 10000; ++i) content += "line " + std::to_string(i) + "\n";
  content.resize(8190);  // exactly two full reads of 4095 and an empty one
  ASSERT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
  // Writing left the file offset at the end, so it is moved back for the read to start at the
  // first byte.
  lseek(fd, 0, SEEK_SET);
  TextFileBuffer buffer(fd);
  int error = 0;
  ASSERT_TRUE(buffer.readFile(error));
  EXPECT_EQ(buffer.length, content.size());
  EXPECT_EQ(contentOf(buffer), content);
  EXPECT_EQ(buffer.text[buffer.length], '\0');
  EXPECT_EQ(buffer.cursor, 0u);
  // The 8190 bytes and the terminator would fit into two pages; the third is there because the
  // empty read that finds the end needed room as well.
  EXPECT_EQ(buffer.capacity, 3u * 4096);
  close(fd);
  unlink(path);

  TextFileBuffer bad(-1);
  error = 0;
  // A failed read passes errno out through its argument and leaves the buffer empty.
  EXPECT_FALSE(bad.readFile(error));
  EXPECT_EQ(error, EBADF);
  EXPECT_EQ(bad.text, nullptr);
  EXPECT_EQ(bad.length, 0u);
}

TEST(TextFileBuffer, FindLineContainingMovesTheCursor) {
  struct Case {
    const char* content;
    std::size_t cursor;
    const char* sought;
    bool found;
    std::size_t cursorAfter;
  };
  // A hit moves the cursor to the start of the line holding the match, or behind the match if the
  // sought text ends in a newline. In the first row the two lines before take 8 + 7 = 15 bytes.
  const Case cases[] = {
      {"Name:\tx\nPid: 1\nFoo VmSize: 100 kB\nEnd\n", 0, "VmSize:", true, 15},  // mid-line: line start
      {"VmSize: 1\n", 0, "VmSize:", true, 0},                                   // first line
      {"Pid: 1\nVmSize: 1\n", 0, "Pid: 1\n", true, 7},                          // ends in newline: after it
      {"ab\nab\n", 1, "ab", true, 3},                                           // searches from the cursor
      {"aab", 0, "ab", true, 0},                                                // restarts after a partial match
      {"x\naaab\n", 0, "aab", true, 2},
      {"abc\n", 0, "abd", false, 0},
      {"abc\nVmRSS: 1\n", 5, "VmSize:", false, 5},  // a miss leaves the cursor
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sought);
    TextFileBuffer buffer;
    load(buffer, c.content);
    buffer.cursor = c.cursor;
    EXPECT_EQ(buffer.findLineContaining(c.sought), c.found);
    EXPECT_EQ(buffer.cursor, c.cursorAfter);
  }
}

TEST(TextFileBuffer, ParseIntegersReadsNumbersFromTheCursor) {
  TextFileBuffer buffer;
  load(buffer, "12 -7 300 4 5\n");
  long long numbers[8] = {};
  EXPECT_EQ(buffer.parseIntegers(3, numbers), 3);
  EXPECT_EQ(numbers[0], 12);
  EXPECT_EQ(numbers[1], -7);
  EXPECT_EQ(numbers[2], 300);
  // "12 -7 300 " is ten bytes long, so the cursor has also passed the blank after the third
  // number.
  EXPECT_EQ(buffer.cursor, 10u);
  EXPECT_EQ(buffer.parseIntegers(8, numbers), 2);  // stops at the end of the content
  EXPECT_EQ(numbers[0], 4);
  EXPECT_EQ(numbers[1], 5);
  EXPECT_EQ(buffer.cursor, buffer.length);
  EXPECT_EQ(buffer.parseIntegers(8, numbers), 0);
}

TEST(TextFileBuffer, LineEditsKeepTheCursorWhereTheySay) {
  TextFileBuffer buffer;
  load(buffer, "one\ntwo\nthree\n");
  buffer.cursor = 4;
  // The following line moves up to the cursor, which stays at 4.
  buffer.deleteCurrentLine();
  EXPECT_EQ(contentOf(buffer), "one\nthree\n");
  EXPECT_EQ(buffer.cursor, 4u);
  buffer.replaceCurrentLine("THREE!\n");
  EXPECT_EQ(contentOf(buffer), "one\nTHREE!\n");
  // Replacing leaves the cursor behind the new text: 4 + 7 = 11.
  EXPECT_EQ(buffer.cursor, 11u);
  // The end is exclusive, so two bytes go. The cursor stays at 11 although only 9 bytes remain,
  // which is why it is set anew before the next edit.
  buffer.eraseRange(0, 2);
  EXPECT_EQ(contentOf(buffer), "e\nTHREE!\n");
  EXPECT_EQ(buffer.cursor, 11u);
  EXPECT_EQ(buffer.text[buffer.length], '\0');
  buffer.cursor = 2;
  buffer.deleteCurrentLine();  // the last line
  EXPECT_EQ(contentOf(buffer), "e\n");
}

TEST(TextFileBuffer, ReplaceRangeShiftsTheCursorAndGrowsInPages) {
  struct Case {
    std::size_t start, end;
    const char* text;
    std::size_t cursor, cursorAfter;
    const char* content;
  };
  // The cursor shifts only if the span ends at or before it. In the first row 7 bytes replace 3,
  // so it moves from 4 to 8.
  const Case cases[] = {
      {0, 3, "ONE-ONE", 4, 8, "ONE-ONE\ntwo\n"},  // span before the cursor: shifted
      {0, 4, "", 4, 0, "two\n"},                  // span ending at the cursor: shifted
      {4, 7, "2", 4, 4, "one\n2\n"},              // span after the cursor: kept
      {2, 6, "", 4, 4, "ono\n"},                  // span around the cursor: kept
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    TextFileBuffer buffer;
    load(buffer, "one\ntwo\n");
    buffer.cursor = c.cursor;
    buffer.replaceRange(c.start, c.end, c.text);
    EXPECT_EQ(contentOf(buffer), c.content);
    EXPECT_EQ(buffer.cursor, c.cursorAfter);
    EXPECT_EQ(buffer.text[buffer.length], '\0');
  }
  TextFileBuffer buffer;
  load(buffer, "x\n");
  const std::string big(5000, 'b');
  buffer.replaceRange(0, 1, big.c_str());
  EXPECT_EQ(buffer.length, 5001u);
  // 5001 bytes and the terminator need a second page.
  EXPECT_EQ(buffer.capacity, 2u * 4096);
  EXPECT_EQ(contentOf(buffer), big + "\n");
}

TEST(TextFileBuffer, WriteFieldAligned) {
  struct Case {
    std::size_t from, to;
    const char* field;
    int alignment;
    const char* line;
  };
  // The span from 3 to 8 is five wide. Alignment 1 puts the blanks before the field, 0 puts them
  // after it.
  const Case cases[] = {
      {3, 8, "42", 1, "ab:   42|rest\n"},         // padded on the left
      {3, 8, "42", 0, "ab:42   |rest\n"},         // padded on the right
      {3, 8, "12345", 1, "ab:12345|rest\n"},      // exact width
      {3, 8, "1234567", 1, "ab:1234567|rest\n"},  // longer: the line grows
      {3, 8, "42", 2, "ab:42|rest\n"},            // another alignment: replaced as it is
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    TextFileBuffer buffer;
    load(buffer, "first\nab:.....|rest\n");
    // The span is counted from the cursor, here the start of the second line, so offset 3 is byte
    // 9, the first dot.
    buffer.cursor = 6;
    buffer.writeFieldAligned(c.from, c.to, c.field, c.alignment);
    EXPECT_EQ(contentOf(buffer), std::string("first\n") + c.line);
  }
  // A span reaching beyond the content never writes past it.
  TextFileBuffer buffer;
  load(buffer, "ab:");
  buffer.writeFieldAligned(3, 8, "42", 1);
  EXPECT_EQ(contentOf(buffer), "ab:   42");
  EXPECT_EQ(buffer.text[buffer.length], '\0');
}

TEST(TextFileBuffer, InsertTextAppendsAndGrowsInPages) {
  TextFileBuffer buffer;
  load(buffer, "abc");
  buffer.cursor = 1;
  // The length is passed in, so the zero byte inside the text is copied like any other. The text
  // goes to the end, not to the cursor at 1.
  buffer.insertText("de\0f", 4);
  EXPECT_EQ(buffer.length, 7u);
  // Eight bytes are compared, the seven of the content and the terminator.
  EXPECT_EQ(std::memcmp(buffer.text, "abcde\0f", 8), 0);
  EXPECT_EQ(buffer.cursor, 1u);
  const std::string big(4200, 'z');
  buffer.insertText(big.data(), big.size());
  EXPECT_EQ(buffer.length, 4207u);
  EXPECT_EQ(buffer.capacity % 4096, 0u);
  // 7 + 4200 bytes and the terminator.
  EXPECT_GE(buffer.capacity, 4208u);
  EXPECT_EQ(buffer.text[buffer.length], '\0');
}
