#pragma once

#include <cstddef>
#include <cstdint>

// An i386 record as a table of fields, converted to and from its host record by one
// routine. The tables are generated from tools/syscalls/records.py (I386RecordTables.h),
// each record's sizes and offsets checked at build time against the i386 C library's
// headers.

// The largest extent of a record: the generated tables assert each record's.
constexpr std::uint32_t I386_RECORD_LARGEST_EXTENT = 1056;

// How a field widens on the way to the host: SIGNED by its sign, UNSIGNED by zeros; on the
// way back both keep their low bytes. BYTES fields are opaque data copied unchanged; TEXT
// fields are names in a fixed room, copied whole to the host and back up to and including
// their first NUL (the rest of the room zero).
enum class I386FieldKind : std::uint8_t { SIGNED, UNSIGNED, BYTES, TEXT };

struct I386Field {
  std::uint16_t subject;       // offset in the i386 record
  std::uint16_t subjectBytes;  // 1, 2, 4 or 8
  std::size_t host;            // offset in the host record
  std::size_t hostBytes;
  I386FieldKind kind;
  const char* name;  // the i386 member
};

struct I386Record {
  const char* name;
  std::uint32_t bytes;   // the i386 record's size
  std::uint32_t extent;  // the bytes read and written, from the start: the size unless the
                         // record's tail is neither read nor written
  std::size_t hostBytes;
  const I386Field* fields;
  std::uint32_t count;
  // Written into subject memory field by field: the bytes no field covers and the room
  // after a TEXT field's NUL stay as they were.
  bool keepsGaps;
};

// The host record of the i386 image at subject (extent bytes): the fields converted, every
// other byte of the host record zero.
void i386RecordToHost(const I386Record& record, const std::uint8_t* subject, void* host);
// The i386 image of the host record (extent bytes): the fields converted, every other byte
// zero.
void hostRecordToI386(const I386Record& record, const void* host, std::uint8_t* subject);

// The fields of an i386 image written over target, every other byte of target left as it
// was (a name only up to its NUL): how a record that keeps its gaps is written.
void overlayI386Fields(const I386Record& record, const std::uint8_t* image, std::uint8_t* target);

// One number of 1, 2, 4 or 8 bytes between an i386 image (little-endian) and host memory
// (the host's order), each side as wide as its bytes: widened by its sign when kind is
// SIGNED, by zeros otherwise, and narrowed to its low bytes. The record routines convert
// their number fields with these.
void i386NumberToHost(const std::uint8_t* image, std::size_t bytes, void* host, std::size_t hostBytes,
                      I386FieldKind kind = I386FieldKind::UNSIGNED);
void hostNumberToI386(const void* host, std::size_t hostBytes, std::uint8_t* image, std::size_t bytes,
                      I386FieldKind kind = I386FieldKind::UNSIGNED);
// The number of 1, 2, 4 or 8 bytes at an i386 image, zero-extended; at host memory, in the
// host's order.
std::uint64_t i386NumberAt(const std::uint8_t* image, std::size_t bytes);
std::uint64_t hostNumberAt(const void* host, std::size_t bytes);

// count records in a row at a subject address, to or from count host records; the caller
// has checked the whole extent in subject memory (a record that keeps its gaps is read
// before it is written).
void getI386Records(const I386Record& record, std::uint32_t address, void* host, std::uint32_t count = 1);
void putI386Records(const I386Record& record, std::uint32_t address, const void* host, std::uint32_t count = 1);

// A 32-bit word as the host keeps it (the WORD record, the old calls' 16-bit ids and the
// HALF_WORD record).
struct HostWord {
  std::uint32_t value;
};

// A 64-bit number as the host keeps it (the DOUBLE_WORD record).
struct HostDoubleWord {
  std::uint64_t value;
};

// count 32-bit little-endian words at a subject address (the WORD record), to or from
// count host words; the caller has checked the range.
void getSubjectWords(std::uint32_t address, std::uint32_t* host, std::uint32_t count = 1);
void putSubjectWords(std::uint32_t address, const std::uint32_t* host, std::uint32_t count = 1);
inline std::uint32_t getSubjectWord(std::uint32_t address) {
  std::uint32_t word;
  getSubjectWords(address, &word);
  return word;
}
inline void putSubjectWord(std::uint32_t address, std::uint32_t word) { putSubjectWords(address, &word); }

// Numbers of an i386 image held in host memory (a buffer the caller copies to or from
// subject memory): count 32-bit words (the WORD record), a 16-bit half word (HALF_WORD) or
// a 64-bit double word (DOUBLE_WORD), to or from the host's.
void i386WordsToHost(const std::uint8_t* image, std::uint32_t* host, std::uint32_t count = 1);
void hostWordsToI386(const std::uint32_t* host, std::uint8_t* image, std::uint32_t count = 1);
inline std::uint32_t i386WordAt(const std::uint8_t* image) {
  std::uint32_t word;
  i386WordsToHost(image, &word);
  return word;
}
inline void putI386WordAt(std::uint8_t* image, std::uint32_t word) { hostWordsToI386(&word, image); }
std::uint16_t i386HalfWordAt(const std::uint8_t* image);
void putI386HalfWordAt(std::uint8_t* image, std::uint16_t half);
std::uint64_t i386DoubleWordAt(const std::uint8_t* image);
void putI386DoubleWordAt(std::uint8_t* image, std::uint64_t value);

// One record at a subject address, as its host record.
template <typename Host>
Host getI386Record(const I386Record& record, std::uint32_t address) {
  Host host;
  getI386Records(record, address, &host);
  return host;
}
