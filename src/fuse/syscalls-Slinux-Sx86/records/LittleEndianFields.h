#pragma once

#include <cstddef>
#include <cstdint>

// Fields of subject records held in host byte arrays: the subject's integers are
// little-endian whatever the host's order.

// An integer of width bytes (at most 8), zero-extended.
inline std::uint64_t loadLittle(const std::uint8_t* bytes, std::size_t width) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < width; ++i) value |= std::uint64_t{bytes[i]} << (8 * i);
  return value;
}

// The low width bytes of value.
inline void storeLittle(std::uint8_t* bytes, std::size_t width, std::uint64_t value) {
  for (std::size_t i = 0; i < width; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

inline std::uint16_t loadLittle16(const std::uint8_t* bytes) {
  return static_cast<std::uint16_t>(loadLittle(bytes, 2));
}
inline std::uint32_t loadLittle32(const std::uint8_t* bytes) {
  return static_cast<std::uint32_t>(loadLittle(bytes, 4));
}
inline std::uint64_t loadLittle64(const std::uint8_t* bytes) { return loadLittle(bytes, 8); }

inline void storeLittle16(std::uint8_t* bytes, std::uint16_t value) { storeLittle(bytes, 2, value); }
inline void storeLittle32(std::uint8_t* bytes, std::uint32_t value) { storeLittle(bytes, 4, value); }
inline void storeLittle64(std::uint8_t* bytes, std::uint64_t value) { storeLittle(bytes, 8, value); }

// The host word whose bytes in memory are value's little-endian bytes: a subject word kept
// in host memory in the subject's order.
inline std::uint32_t littleEndianWord(std::uint32_t value) {
  std::uint8_t bytes[4];
  storeLittle32(bytes, value);
  std::uint32_t word;
  __builtin_memcpy(&word, bytes, sizeof word);
  return word;
}
