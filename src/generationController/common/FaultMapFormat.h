#pragma once

#include <cstdint>

// The byte forms of a block's fault map, behind the block's code and its end marker:
//   the write position rounded up to 4; a marker word (MAPS_MARKER when register maps follow,
//   PLAIN_MARKER when not); the block pointer and the code start (8 bytes each); one encoded
//   entry per fault point (a header of two deltas, the map id in 2 bytes and, when the tag
//   changed, a record of the changed tag bits); the terminator word; then, after MAPS_MARKER,
//   the register maps as a stream of signed seven-bit groups.
// Multi-byte fields are big-endian unless a form says otherwise. The writer and the reader
// of the map both use these; the reader's calls neither allocate nor take locks, as it runs
// in a host signal handler.
namespace FaultMapFormat {

constexpr std::uint32_t MAPS_MARKER = 0xfefffffeu;
constexpr std::uint32_t PLAIN_MARKER = 0xfdfffffdu;
constexpr std::uint32_t ENTRIES_END = 0xffffffffu;
// The entries start behind the marker, the block pointer and the code start.
constexpr unsigned ENTRIES_OFFSET = 20;
// The type of the record that closes a register map.
constexpr std::uint32_t MAP_END_TYPE = 64;

// The longest encodings: a form-4 header, a tag-change record of all 64 bits, a stream value.
constexpr unsigned MAX_HEADER_BYTES = 13;
constexpr unsigned MAX_TAG_CHANGE_BYTES = (6 * 64 + 13) / 8;
constexpr unsigned MAX_STREAM_BYTES = 5;

// An entry's header for a target offset (bit 0 set when the tag changed) and an address
// delta, in the first form that fits; returns its length.
unsigned encodeEntryHeader(std::uint64_t offset, std::uint32_t delta, std::uint8_t out[MAX_HEADER_BYTES]);
// The length of the header whose first byte is given.
unsigned entryHeaderLength(std::uint8_t first);
// Reads a header; returns its length.
unsigned decodeEntryHeader(const std::uint8_t* in, std::uint64_t* offset, std::uint32_t* delta);

// The record of the tag bits that changed (changed is not 0); returns its length.
unsigned encodeTagChange(std::uint64_t changed, std::uint8_t out[MAX_TAG_CHANGE_BYTES]);
// The length of the tag-change record whose first byte is given.
inline unsigned tagChangeLength(std::uint8_t first) { return (6 * (first & 0x3fu) + 13) / 8; }
// Inverts in *tag the bits a record names; returns the record's length.
unsigned applyTagChange(const std::uint8_t* in, std::uint64_t* tag);

// A register-map field as a signed seven-bit-group number; returns its length.
unsigned encodeStreamValue(std::uint32_t value, std::uint8_t out[MAX_STREAM_BYTES]);
// Reads one from at most `available` bytes; returns its length, 0 when it does not end there.
unsigned decodeStreamValue(const std::uint8_t* in, std::uint64_t available, std::uint32_t* value);

// The number of immediates a register-map record of the type carries.
inline unsigned recordImmediateCount(std::uint32_t type) { return ((type >> 2) & 3) + (type & 3); }

// Big-endian values of `count` bytes (up to 8) at any byte address.
void writeBigEndian(std::uint64_t value, unsigned count, std::uint8_t* out);
// Big-endian words and doublewords at any byte address.
std::uint32_t readWord(const std::uint8_t* in);
std::uint64_t readDoubleword(const std::uint8_t* in);

}  // namespace FaultMapFormat
