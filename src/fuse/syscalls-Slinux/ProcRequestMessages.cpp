/*
 * Turns request messages into bytes and back by running one description of their fields in three
 * modes. serialise walks the message twice, first to add up the sizes and then to fill a buffer of
 * exactly that size; deserialise walks it once over a received payload. The walk's cursor and its
 * failed flag are shared by the field methods, so the first failed read makes the later ones do
 * nothing.
 */
#include "fuse/syscalls-Slinux/ProcRequestMessages.h"

#include <cstring>

namespace {

// The reply kinds in request-kind order: chdir's is 37 and the utime family's 38 to 40.
constexpr std::uint32_t REPLY_KINDS[PROC_REQ_KINDS] = {28, 29, 30, 31, 32, 33, 34, 35, 36, 38, 39, 40, 37, 41,
                                                       42, 43, 44, 45, 46, 47, 48, 49, 50, 51, 53, 54, 55, 56};

}  // namespace

// A kind outside the table gives 0, which is no request's reply kind.
std::uint32_t procReplyKind(ProcRequestKind kind) { return kind < PROC_REQ_KINDS ? REPLY_KINDS[kind] : 0; }

// True only when the caller is to move bytes at the cursor. Counting adds the size and answers
// false, and writing is not checked because the counting pass has sized the buffer.
bool ProcFieldWalk::room(std::uint64_t count) {
  if (failed) return false;
  if (mode == COUNT) {
    counted += count;
    return false;
  }
  if (mode == READ && static_cast<std::uint64_t>(end - cursor) < count) {
    failed = true;
    return false;
  }
  return true;
}

void ProcFieldWalk::string(const char*& text) {
  if (mode == READ) {
    // The search stops at the payload's end, so an empty rest or an unterminated string fails.
    const void* zero = failed ? nullptr : std::memchr(cursor, 0, static_cast<std::size_t>(end - cursor));
    if (zero == nullptr) {
      failed = true;
      return;
    }
    text = reinterpret_cast<const char*>(cursor);
    cursor = static_cast<unsigned char*>(const_cast<void*>(zero)) + 1;
    return;
  }
  const std::uint64_t length = std::strlen(text) + 1;
  if (!room(length)) return;
  std::memcpy(cursor, text, length);
  cursor += length;
}

void ProcFieldWalk::u8(std::uint8_t& value) {
  if (!room(1)) return;
  if (mode == WRITE)
    *cursor = value;
  else
    value = *cursor;
  cursor += 1;
}

void ProcFieldWalk::u32(std::uint32_t& value) {
  if (!room(4)) return;
  if (mode == WRITE)
    std::memcpy(cursor, &value, 4);
  else
    std::memcpy(&value, cursor, 4);
  cursor += 4;
}

void ProcFieldWalk::i32(std::int32_t& value) {
  std::uint32_t word = static_cast<std::uint32_t>(value);
  u32(word);
  if (mode == READ && !failed) value = static_cast<std::int32_t>(word);
}

void ProcFieldWalk::u64(std::uint64_t& value) {
  std::uint32_t high = static_cast<std::uint32_t>(value >> 32);
  std::uint32_t low = static_cast<std::uint32_t>(value);
  u32(high);
  u32(low);
  // Both halves must have been read: 0x100000002 travels as the words 1 and 2, and a payload
  // ending between them leaves value as it was.
  if (mode == READ && !failed) value = (static_cast<std::uint64_t>(high) << 32) | low;
}

void ProcFieldWalk::bytes(const void*& data, std::uint64_t count) {
  if (!room(count)) return;
  if (mode == WRITE) {
    // A zero count may come with null data, which memcpy must not be given.
    if (count != 0) std::memcpy(cursor, data, static_cast<std::size_t>(count));
  } else {
    data = cursor;
  }
  cursor += count;
}

ProcRequestMessage::~ProcRequestMessage() { delete[] buffer; }

void ProcRequestMessage::walk(ProcFieldWalk& fields) {
  fields.string(path);
  walkFields(fields);
}

unsigned char* ProcRequestMessage::serialise() {
  // Fields changed after the first call do not reach the buffer.
  if (buffer != nullptr) return buffer;
  ProcFieldWalk sizes(ProcFieldWalk::COUNT, nullptr, nullptr);
  walk(sizes);
  size = static_cast<std::uint32_t>(sizes.counted);
  buffer = new unsigned char[size];
  ProcFieldWalk writing(ProcFieldWalk::WRITE, buffer, buffer + size);
  walk(writing);
  return buffer;
}

bool ProcRequestMessage::deserialise(const unsigned char* payload, std::size_t length) {
  ProcFieldWalk reading(ProcFieldWalk::READ, const_cast<unsigned char*>(payload), payload + length);
  walk(reading);
  // Bytes left over behind the last field are not an error.
  return !reading.failed;
}
