#pragma once

// The attribute walk every netlink family shares, driven by tables of data (attribute type
// to payload form), and the conversions of numbers and fixed records the families use. All
// work in place as well as between two buffers: each number is read whole before it is
// written.
#include <cstddef>
#include <cstdint>

#include "errorManager/jx/common/Report.h"
#include "fuse/syscalls-Slinux-Sx86/records/I386Records.h"
#include "fuse/syscalls-Slinux/NetlinkAttrIterator.h"

namespace netlinkwalk {

constexpr std::size_t MESSAGE_HEADER_BYTES = 16;
constexpr std::size_t ATTRIBUTE_HEADER_BYTES = 4;

inline std::size_t aligned(std::size_t length) { return (length + 3) & ~std::size_t{3}; }

// One number of width bytes (1, 2, 4 or 8) at source written at destination in the other
// order: put, from the host's order to the subject's; otherwise the reverse (the records'
// number conversion).
void convertNumber(char* destination, const char* source, unsigned width, bool put);
// A number as the side it is read from keeps it.
std::uint64_t readNumber(const char* source, unsigned width, bool hostOrder);
// Every number of a record that lies within the first length bytes; the rest is as it was.
void convertRecord(const I386Record& record, char* destination, const char* source, std::size_t length, bool put);

// What one walk remembers beside its cursors: the queueing discipline named so far.
struct WalkState {
  const char* kind;
};

struct AttributeTable;
using SpecialPayload = void (*)(char* destination, char* source, std::size_t length, bool put, WalkState* state);

enum class Form : std::uint8_t {
  UNKNOWN,       // outside the table: logged, kept as it came
  COPIED,        // bytes, strings, addresses
  HALF,          // a 16-bit number at 0
  WORD,          // a 32-bit number at 0
  WORDS,         // every 32-bit word of the payload
  DOUBLE_WORDS,  // every 64-bit word of the payload, at 4-byte alignment
  RECORD,        // a fixed record's numbers
  NESTED,        // a sequence of attributes of another table
  LIST,          // a sequence of elements, each a sequence of attributes of another table
  SPECIAL,       // a routine of the family's
};

struct Rule {
  Form form;
  const AttributeTable* nested;
  const I386Record* record;
  SpecialPayload special;
};

constexpr Rule unknown() { return Rule{Form::UNKNOWN, nullptr, nullptr, nullptr}; }
constexpr Rule copied() { return Rule{Form::COPIED, nullptr, nullptr, nullptr}; }
constexpr Rule half() { return Rule{Form::HALF, nullptr, nullptr, nullptr}; }
constexpr Rule word() { return Rule{Form::WORD, nullptr, nullptr, nullptr}; }
constexpr Rule words() { return Rule{Form::WORDS, nullptr, nullptr, nullptr}; }
constexpr Rule doubleWords() { return Rule{Form::DOUBLE_WORDS, nullptr, nullptr, nullptr}; }
constexpr Rule record(const I386Record& layout) { return Rule{Form::RECORD, nullptr, &layout, nullptr}; }
constexpr Rule nested(const AttributeTable& table) { return Rule{Form::NESTED, &table, nullptr, nullptr}; }
constexpr Rule list(const AttributeTable& elements) { return Rule{Form::LIST, &elements, nullptr, nullptr}; }
constexpr Rule special(SpecialPayload routine) { return Rule{Form::SPECIAL, nullptr, nullptr, routine}; }

struct AttributeEntry {
  std::uint16_t type;
  Rule rule;
};

// A family's attributes: the entries, and the log line of a type outside them (its
// arguments: the type and the payload's length).
struct AttributeTable {
  const AttributeEntry* entries;
  std::size_t count;
  const char* unknownText;
  bool withLength;
};

template <std::size_t N>
constexpr AttributeTable table(const AttributeEntry (&entries)[N], const char* unknownText, bool withLength) {
  return AttributeTable{entries, N, unknownText, withLength};
}

// The walk: every attribute's header converted, its payload by the table; ends when less
// than a header remains or a length is below a header or runs past the sequence (that
// attribute's header still converted).
void walk(NetlinkAttrIterator* iterator, const AttributeTable& attributes, WalkState* state);
// A walk over the bytes after a fixed header.
void walkAfter(char* destination, char* source, std::size_t length, bool put, const AttributeTable& attributes,
               WalkState* state = nullptr);

// A log line once per process for each text and pair of values (a kind, a type).
bool firstReport(const char* text, std::int64_t first, std::int64_t second);

}  // namespace netlinkwalk

// The log line of a subject-reachable case, once per text and values.
#define reportNetlinkOnce(first, second, ...)                                                   \
  do {                                                                                          \
    if (netlinkwalk::firstReport(netlinkReportText(__VA_ARGS__, 0), (first), (second)))        \
      reportLogRecord(__VA_ARGS__);                                                             \
  } while (0)

template <typename... Rest>
constexpr const char* netlinkReportText(const char* text, Rest...) {
  return text;
}
