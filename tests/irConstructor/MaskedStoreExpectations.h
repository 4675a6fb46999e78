// What a byte-masked store (MASKMOVQ, MASKMOVDQU) leaves in a window of `span` bytes filled
// with 0xEE: byte k of the data (whose value is k) at `at` + k for each k written, nothing else.
#pragma once

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

inline void expectOnlyMaskedBytes(const std::uint8_t* window, std::uint32_t span, std::uint32_t at,
                                  const std::vector<std::uint32_t>& written) {
  for (std::uint32_t i = 0; i < span; ++i) {
    std::uint8_t want = 0xEE;
    for (std::uint32_t k : written)
      if (i == at + k) want = static_cast<std::uint8_t>(k);
    EXPECT_EQ(window[i], want) << "byte " << i;
  }
}
