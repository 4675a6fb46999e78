#pragma once

#include <cstdint>

// Process-wide words that say in which byte order translated code runs. They are set
// once while the translator configures itself, before any subject thread runs, and only
// read afterwards.

// Byte order of the register file and of every word translated code touches directly:
// 1 natural order, 2 byte-swapped.
extern std::uint32_t swapMode;
// Which run glue, trampolines and exit-stub halves are used: 2 big-endian run, 1
// little-endian run.
extern std::uint32_t glueSelector;
// Data order of the run: 2 big-endian, 1 little-endian.
extern std::uint32_t runDataOrder;

constexpr std::uint32_t SWAP_MODE_NATURAL = 1;
constexpr std::uint32_t SWAP_MODE_SWAPPED = 2;

// A 32-bit or 64-bit value converted between its plain form and the run byte order
// (the conversion is its own inverse).
inline std::uint32_t toRunByteOrder32(std::uint32_t value) {
  return swapMode == SWAP_MODE_SWAPPED ? __builtin_bswap32(value) : value;
}
inline std::uint64_t toRunByteOrder64(std::uint64_t value) {
  return swapMode == SWAP_MODE_SWAPPED ? __builtin_bswap64(value) : value;
}
