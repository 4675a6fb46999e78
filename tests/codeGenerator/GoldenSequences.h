#pragma once

#include <cstdint>
#include <vector>

// The words of one golden sequence of GoldenSequences.S, assembled by the cross assembler.
#define GOLDEN(name) goldenWords(golden_##name, golden_##name##_end)
#define DECLARE_GOLDEN(name) extern "C" const std::uint32_t golden_##name[], golden_##name##_end[]

inline std::vector<std::uint32_t> goldenWords(const std::uint32_t* start, const std::uint32_t* end) {
  return std::vector<std::uint32_t>(start, end);
}
