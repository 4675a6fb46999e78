#pragma once

#include <cstdint>

// The word a failed generation attempt leaves behind: category in bits 16 to 23, type in
// bits 0 to 7; 0 is no failure.
constexpr std::uint32_t makeGenerationFailure(std::uint32_t category, std::uint32_t type) {
  return (category << 16) | type;
}
constexpr std::uint32_t failureCategory(std::uint32_t code) { return (code >> 16) & 0xff; }
constexpr std::uint32_t failureType(std::uint32_t code) { return code & 0xff; }

// The group-block code buffer overflowed (type 1 the first time, type 2 after an earlier
// code-space failure).
constexpr std::uint32_t CODE_SPACE_FAILURE = 0x81;
// A branch target is out of reach even through a far stub (type 1).
constexpr std::uint32_t BRANCH_REACH_FAILURE = 0x84;
