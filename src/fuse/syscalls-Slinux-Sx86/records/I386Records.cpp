/*
 * Converts records between the i386 layout and the host's by walking a table of fields, so one
 * pair of routines serves every table. Numbers pass through a 64-bit value, are widened by their
 * kind and then cut to the destination's width; names and opaque bytes are copied. The routines
 * taking a subject address stage one record at a time in a local image, and the word and half-word
 * helpers are the same conversions run with tiny tables.
 */
#include "fuse/syscalls-Slinux-Sx86/records/I386Records.h"

#include <cstring>

#include "fuse/syscalls-Slinux-Sx86/records/I386RecordTables.h"
#include "fuse/syscalls-Slinux-Sx86/records/LittleEndianFields.h"
#include "fuse/vocabulary/SubjectBytes.h"

namespace {

// Moves the number's top bit up to bit 63 and shifts back arithmetically, which copies the sign
// downwards. With 2 bytes, 0xFFFE is shifted by 48 and returns as 0xFFFFFFFFFFFFFFFE, that is -2.
// Values that are not SIGNED or already fill 8 bytes return as they are; bytes must not be 0 for a
// SIGNED field, as a shift by 64 is undefined.
std::uint64_t widen(std::uint64_t value, std::size_t bytes, I386FieldKind kind) {
  if (kind != I386FieldKind::SIGNED || bytes >= 8) return value;
  const unsigned shift = static_cast<unsigned>(64 - 8 * bytes);
  return static_cast<std::uint64_t>(static_cast<std::int64_t>(value << shift) >> shift);
}

// The low bytes of value as a host integer of 1, 2, 4 or 8 bytes, in the host's order.
void storeHost(unsigned char* at, std::size_t bytes, std::uint64_t value) {
  switch (bytes) {
    case 1:
      *at = static_cast<unsigned char>(value);
      break;
    case 2: {
      // Narrowed as a number before the copy: the first bytes of the 64-bit value itself would be
      // its high ones on a big-endian host. The memcpy lets the field sit at an unaligned address.
      const auto narrow = static_cast<std::uint16_t>(value);
      std::memcpy(at, &narrow, sizeof narrow);
      break;
    }
    case 4: {
      const auto narrow = static_cast<std::uint32_t>(value);
      std::memcpy(at, &narrow, sizeof narrow);
      break;
    }
    // Every width other than 1, 2 and 4 lands here and writes 8 bytes, so a table must not name
    // another width.
    default:
      std::memcpy(at, &value, sizeof value);
  }
}

// A name's bytes in its room of room bytes: up to and including its NUL, or the whole room.
std::size_t nameBytes(const unsigned char* name, std::size_t room) {
  // The search stops at the room's end, so a name that fills its room without a NUL is not read
  // past.
  const auto* end = static_cast<const unsigned char*>(std::memchr(name, 0, room));
  return end == nullptr ? room : static_cast<std::size_t>(end - name) + 1;
}

// The bytes of a field the i386 image holds: a name's up to its NUL, every other field's all.
std::size_t writtenBytes(const I386Field& field, const std::uint8_t* subject) {
  return field.kind == I386FieldKind::TEXT ? nameBytes(subject + field.subject, field.subjectBytes)
                                           : field.subjectBytes;
}

}  // namespace

std::uint64_t hostNumberAt(const void* host, std::size_t bytes) {
  const auto* at = static_cast<const unsigned char*>(host);
  switch (bytes) {
    case 1:
      return *at;
    case 2: {
      std::uint16_t value;
      std::memcpy(&value, at, sizeof value);
      return value;
    }
    case 4: {
      std::uint32_t value;
      std::memcpy(&value, at, sizeof value);
      return value;
    }
    // As in storeHost, any other width is taken as 8 bytes.
    default: {
      std::uint64_t value;
      std::memcpy(&value, at, sizeof value);
      return value;
    }
  }
}

std::uint64_t i386NumberAt(const std::uint8_t* image, std::size_t bytes) { return loadLittle(image, bytes); }

void i386NumberToHost(const std::uint8_t* image, std::size_t bytes, void* host, std::size_t hostBytes,
                      I386FieldKind kind) {
  // The subject's width decides where the sign bit is, the host's how much is stored: a 4-byte
  // 0xFFFFFFFF going to 8 bytes becomes -1 when SIGNED and 4294967295 when UNSIGNED.
  storeHost(static_cast<unsigned char*>(host), hostBytes, widen(loadLittle(image, bytes), bytes, kind));
}

void hostNumberToI386(const void* host, std::size_t hostBytes, std::uint8_t* image, std::size_t bytes,
                      I386FieldKind kind) {
  storeLittle(image, bytes, widen(hostNumberAt(host, hostBytes), hostBytes, kind));
}

void i386RecordToHost(const I386Record& record, const std::uint8_t* subject, void* host) {
  auto* bytes = static_cast<unsigned char*>(host);
  // Cleared before the fields go in, so padding and host members without a table entry hold zero
  // instead of whatever the caller's memory had.
  std::memset(bytes, 0, record.hostBytes);
  for (std::uint32_t i = 0; i < record.count; ++i) {
    const I386Field& field = record.fields[i];
    if (field.kind == I386FieldKind::BYTES || field.kind == I386FieldKind::TEXT) {
      // The length is the subject's alone; hostBytes is not consulted, so the host field needs at
      // least that much room.
      std::memcpy(bytes + field.host, subject + field.subject, field.subjectBytes);
      continue;
    }
    i386NumberToHost(subject + field.subject, field.subjectBytes, bytes + field.host, field.hostBytes, field.kind);
  }
}

void hostRecordToI386(const I386Record& record, const void* host, std::uint8_t* subject) {
  const auto* bytes = static_cast<const unsigned char*>(host);
  std::memset(subject, 0, record.extent);
  for (std::uint32_t i = 0; i < record.count; ++i) {
    const I386Field& field = record.fields[i];
    if (field.kind == I386FieldKind::BYTES) {
      std::memcpy(subject + field.subject, bytes + field.host, field.subjectBytes);
      continue;
    }
    if (field.kind == I386FieldKind::TEXT) {
      // Stops after the NUL, so leftover host bytes behind a short name never reach the subject;
      // the clearing above has already made the rest of the room zero.
      std::memcpy(subject + field.subject, bytes + field.host, nameBytes(bytes + field.host, field.subjectBytes));
      continue;
    }
    hostNumberToI386(bytes + field.host, field.hostBytes, subject + field.subject, field.subjectBytes, field.kind);
  }
}

void overlayI386Fields(const I386Record& record, const std::uint8_t* image, std::uint8_t* target) {
  for (std::uint32_t i = 0; i < record.count; ++i) {
    const I386Field& field = record.fields[i];
    // The length is measured in the new image, not in target. Writing "eth0" into a room of 16
    // replaces 5 bytes and leaves the other 11 as they were.
    std::memcpy(target + field.subject, image + field.subject, writtenBytes(field, image));
  }
}

void getI386Records(const I386Record& record, std::uint32_t address, void* host, std::uint32_t count) {
  // Holds one record at a time and is reused for each, so a record's extent must not exceed this
  // size.
  std::uint8_t image[I386_RECORD_LARGEST_EXTENT];
  auto* out = static_cast<unsigned char*>(host);
  for (std::uint32_t i = 0; i < count; ++i) {
    // Steps by the record's full size but copies only its extent, so an unread tail is skipped and
    // the next record still starts in the right place.
    copyFromSubject(image, address + i * record.bytes, record.extent);
    i386RecordToHost(record, image, out + i * record.hostBytes);
  }
}

// The word routines pass plain std::uint32_t arrays as HostWord records, so stepping from one to
// the next relies on the two sizes being equal.
static_assert(sizeof(HostWord) == sizeof(std::uint32_t), "a host word is a 32-bit word");

void getSubjectWords(std::uint32_t address, std::uint32_t* host, std::uint32_t count) {
  getI386Records(i386record::WORD, address, host, count);
}

void putSubjectWords(std::uint32_t address, const std::uint32_t* host, std::uint32_t count) {
  putI386Records(i386record::WORD, address, host, count);
}

void i386WordsToHost(const std::uint8_t* image, std::uint32_t* host, std::uint32_t count) {
  for (std::uint32_t i = 0; i < count; ++i) i386RecordToHost(i386record::WORD, image + 4 * i, host + i);
}

void hostWordsToI386(const std::uint32_t* host, std::uint8_t* image, std::uint32_t count) {
  for (std::uint32_t i = 0; i < count; ++i) hostRecordToI386(i386record::WORD, host + i, image + 4 * i);
}

std::uint16_t i386HalfWordAt(const std::uint8_t* image) {
  // Left unset here because the conversion clears the whole host record before filling it.
  HostWord host;
  i386RecordToHost(i386record::HALF_WORD, image, &host);
  return static_cast<std::uint16_t>(host.value);
}

void putI386HalfWordAt(std::uint8_t* image, std::uint16_t half) {
  const HostWord host{half};
  hostRecordToI386(i386record::HALF_WORD, &host, image);
}

std::uint64_t i386DoubleWordAt(const std::uint8_t* image) {
  HostDoubleWord host;
  i386RecordToHost(i386record::DOUBLE_WORD, image, &host);
  return host.value;
}

void putI386DoubleWordAt(std::uint8_t* image, std::uint64_t value) {
  const HostDoubleWord host{value};
  hostRecordToI386(i386record::DOUBLE_WORD, &host, image);
}

void putI386Records(const I386Record& record, std::uint32_t address, const void* host, std::uint32_t count) {
  std::uint8_t image[I386_RECORD_LARGEST_EXTENT];
  std::uint8_t kept[I386_RECORD_LARGEST_EXTENT];
  const auto* in = static_cast<const unsigned char*>(host);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t at = address + i * record.bytes;
    hostRecordToI386(record, in + i * record.hostBytes, image);
    if (!record.keepsGaps) {
      // The image goes out whole, so bytes no field covers become zero in subject memory.
      copyToSubject(at, image, record.extent);
      continue;
    }
    // The current bytes are fetched first, the fields laid over them and the result written back;
    // without the fetch the gaps would be overwritten with stale bytes from kept.
    copyFromSubject(kept, at, record.extent);
    overlayI386Fields(record, image, kept);
    copyToSubject(at, kept, record.extent);
  }
}
