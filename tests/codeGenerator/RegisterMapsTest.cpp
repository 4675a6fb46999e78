/*
 * Checks the mapping between subject register numbers and fixed host register numbers in both
 * directions, the number that means no host register, and the reading of a 64-bit SIMD operand
 * from the register file. The mapping is tried with SSE_ENABLED set and clear, the operand read
 * with two values of swapMode. Tests assign these globals freely, and the fixture's saved copies
 * keep a change from reaching the next test.
 */
#include <cstdint>
#include <cstring>

#include <gtest/gtest.h>

#include "codeGenerator/Sx86-Tppc/RegisterMaps.h"
#include "subjectMachineStateManager/Sx86/RegisterID.h"
#include "translationDataManager/common/RunModeWords.h"

namespace {

// SSE_ENABLED and swapMode for one test, put back afterwards.
class RegisterMapsTest : public ::testing::Test {
 protected:
  void TearDown() override {
    SSE_ENABLED = savedSse;
    swapMode = savedSwapMode;
  }
  // Member initialisers run when the fixture is built, before the test body, so these hold the
  // values from before its assignments.
  bool savedSse = SSE_ENABLED;
  std::uint32_t savedSwapMode = swapMode;
};

TEST_F(RegisterMapsTest, SubjectRegistersMapToTheirFixedHostRegistersAndBack) {
  struct Case {
    std::uint32_t subject;
    std::int32_t host;  // with SSE_ENABLED set
    bool onlyWithSse;
  };
  // The offsets show the step of each bank: x87 registers are two ids apart (REG_FP0 + 14 is 56 +
  // 14 / 2 = 63), XMM registers four (REG_XMM0 + 28 is 88 + 28 / 4 = 95). An id inside a register,
  // such as REG_FP0 + 1, maps to -1.
  const Case cases[] = {
      {REG_EAX, 24, false},       {REG_EDI, 31, false},        {REG_AL, -1, false},       {REG_AX, -1, false},
      {REG_EIP, -1, false},       {REG_FP0, 56, false},        {REG_FP0 + 14, 63, false}, {REG_FP0 + 1, -1, false},
      {REG_FP0_LAZY, -1, false},  {REG_XMM0, 88, true},        {REG_XMM0 + 28, 95, true}, {REG_XMM0 + 1, -1, false},
      {REG_XMM0_FP_L, 48, true},  {REG_XMM0_FP_L + 28, 55, true}, {REG_XMM0_FP_H, -1, false},
      {REG_MM0, -1, false},       {REG_MMXOP0, -1, false},     {0xFFFF, -1, false},
  };
  for (bool sse : {true, false}) {
    SSE_ENABLED = sse;
    for (const Case& c : cases) {
      const std::int32_t host = c.onlyWithSse && !sse ? -1 : c.host;
      EXPECT_EQ(getTargetRegisterForSubjectRegister(c.subject), host) << c.subject << " sse " << sse;
      // Every row maps back to where it started.
      if (host >= 0) EXPECT_EQ(getSubjectRegisterForTargetRegister(host), static_cast<std::int32_t>(c.subject));
    }
  }
}

TEST_F(RegisterMapsTest, HostRegistersThatHoldNoSubjectRegisterMapToMinusOne) {
  struct Case {
    std::int32_t host;
    std::int32_t withSse;
    std::int32_t withoutSse;
  };
  // Hosts just outside a mapped range, such as 87 and 96 around 88 to 95, must give -1 and not a
  // neighbour's id.
  const Case cases[] = {
      {23, -1, -1}, {32, -1, -1}, {47, -1, -1}, {64, -1, -1},           {87, -1, -1}, {96, -1, -1},
      {104, -1, -1}, {-1, -1, -1}, {48, REG_XMM0_FP_L, -1}, {88, REG_XMM0, -1}, {63, REG_FP0 + 14, REG_FP0 + 14},
  };
  for (const Case& c : cases) {
    SSE_ENABLED = true;
    EXPECT_EQ(getSubjectRegisterForTargetRegister(c.host), c.withSse) << c.host;
    SSE_ENABLED = false;
    EXPECT_EQ(getSubjectRegisterForTargetRegister(c.host), c.withoutSse) << c.host;
  }
}

TEST_F(RegisterMapsTest, OnlyOneHundredAndFourIsTheNoRegisterNumber) {
  EXPECT_EQ(getNoTargetRegister(), 104);
  EXPECT_TRUE(isNoTargetRegister(104));
  for (std::int32_t other : {0, 103, -1}) EXPECT_FALSE(isNoTargetRegister(other)) << other;
}

TEST_F(RegisterMapsTest, SimdOperandsAreReadAsOneDoublewordInTheRegisterFileOrder) {
  alignas(8) std::uint32_t file[LAST_VALUE_RegisterID] = {};
  const unsigned char bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // The first byte lands at the lowest address, so the natural mode must return it as the most
  // significant byte and the swapped mode as the least.
  std::memcpy(&file[REG_MMXOP0], bytes, sizeof bytes);
  file[REG_MMXOP1] = 0x11223344;
  file[REG_MMXOP1 + 1] = 0x55667788;
  std::uint64_t value = 0;
  swapMode = SWAP_MODE_NATURAL;
  readSimdOperand(&value, file, 0);
  EXPECT_EQ(value, 0x0102030405060708ull);
  readSimdOperand(&value, file, 1);
  EXPECT_EQ(value, 0x1122334455667788ull);
  swapMode = SWAP_MODE_SWAPPED;
  readSimdOperand(&value, file, 0);
  EXPECT_EQ(value, 0x0807060504030201ull);
}

}  // namespace
