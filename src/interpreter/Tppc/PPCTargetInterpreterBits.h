#pragma once

#include <cstdint>

// The bit helpers of the target interpreter's instructions. Bits are numbered from 0 at the
// most significant bit, as the architecture numbers them.

// The architecture's MASK of the word rotates: bits mb to me set, wrapping round when
// mb > me.
constexpr std::uint32_t mask32(unsigned mb, unsigned me) {
  std::uint32_t fromBegin = 0xFFFFFFFFu >> (mb & 31);
  std::uint32_t toEnd = 0xFFFFFFFFu << (31 - (me & 31));
  return (mb & 31) <= (me & 31) ? fromBegin & toEnd : fromBegin | toEnd;
}

// The low word of value rotated left by n modulo 32, zero-extended.
constexpr std::uint64_t rotl32(std::uint64_t value, unsigned n) {
  std::uint32_t word = static_cast<std::uint32_t>(value);
  n &= 31;
  return n == 0 ? word : static_cast<std::uint32_t>(word << n | word >> (32 - n));
}

// The architecture's MASK of the doubleword rotates.
constexpr std::uint64_t mask64(unsigned mb, unsigned me) {
  std::uint64_t fromBegin = ~std::uint64_t{0} >> (mb & 63);
  std::uint64_t toEnd = ~std::uint64_t{0} << (63 - (me & 63));
  return (mb & 63) <= (me & 63) ? fromBegin & toEnd : fromBegin | toEnd;
}

constexpr std::uint64_t rotl64(std::uint64_t value, unsigned n) {
  n &= 63;
  return n == 0 ? value : value << n | value >> (64 - n);
}

// The mask of bit n of the condition register.
constexpr std::uint32_t crBit(unsigned n) { return 1u << (31 - n); }

// CR field 1 (bits 4 to 7) of a condition-register value.
constexpr std::uint32_t extractCr1(std::uint32_t cr) { return (cr >> 24) & 15; }
