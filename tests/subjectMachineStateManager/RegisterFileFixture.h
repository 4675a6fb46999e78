#pragma once

#include <cstdint>
#include <cstring>

#include <gtest/gtest.h>

#include "subjectMachineStateManager/Sx86/RegisterID.h"
#include "translationDataManager/common/RunModeWords.h"

// A zeroed register file (register and spill words) under the swap mode of the test's
// parameter; the mode word is put back afterwards.
class RegisterFileTest : public ::testing::TestWithParam<std::uint32_t> {
 protected:
  void SetUp() override {
    savedSwapMode = swapMode;
    swapMode = GetParam();
    std::memset(registers, 0, sizeof registers);
  }
  void TearDown() override { swapMode = savedSwapMode; }

  // The stored form of a plain word in the mode under test.
  std::uint32_t stored(std::uint32_t value) const {
    return swapMode == SWAP_MODE_SWAPPED ? __builtin_bswap32(value) : value;
  }

  alignas(8) std::uint32_t registers[LAST_VALUE_RegisterID + SPILL_SLOT_COUNT];
  std::uint32_t savedSwapMode = SWAP_MODE_NATURAL;
};

inline std::string swapModeName(const ::testing::TestParamInfo<std::uint32_t>& info) {
  return info.param == SWAP_MODE_SWAPPED ? "Swapped" : "Natural";
}

#define INSTANTIATE_FOR_BOTH_SWAP_MODES(fixture) \
  INSTANTIATE_TEST_SUITE_P(BothOrders, fixture, ::testing::Values(SWAP_MODE_NATURAL, SWAP_MODE_SWAPPED), swapModeName)
