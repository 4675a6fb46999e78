/*
 * Checks the interpreter's mask, rotate and condition register helpers against fixed values, with
 * bit 0 as the most significant bit.
 */
#include <gtest/gtest.h>

#include "interpreter/Tppc/PPCTargetInterpreterBits.h"

namespace {

// A wrapped mask joins both ends: {30, 1} takes bits 30, 31, 0 and 1, giving 0xC0000003. {1, 0}
// wraps onto its own start and selects all bits.
TEST(PPCTargetInterpreterBits, MasksWrapRoundWhenTheirBeginLiesAfterTheirEnd) {
  struct Case {
    unsigned mb, me;
    std::uint32_t mask;
  } words[] = {{30, 1, 0xC0000003u}, {0, 31, 0xFFFFFFFFu}, {5, 5, 0x04000000u}, {31, 0, 0x80000001u},
               {1, 0, 0xFFFFFFFFu}, {16, 31, 0x0000FFFFu}};
  for (const Case& c : words) EXPECT_EQ(mask32(c.mb, c.me), c.mask) << c.mb << " " << c.me;
  struct Wide {
    unsigned mb, me;
    std::uint64_t mask;
  } doublewords[] = {{62, 1, 0xC000000000000003ull}, {0, 63, ~0ull}, {32, 63, 0xFFFFFFFFull},
                     {63, 0, 0x8000000000000001ull}, {1, 0, ~0ull}};
  for (const Wide& c : doublewords) EXPECT_EQ(mask64(c.mb, c.me), c.mask) << c.mb << " " << c.me;
}

TEST(PPCTargetInterpreterBits, RotatesAndConditionRegisterBits) {
  EXPECT_EQ(rotl32(0xFFFFFFFF80000001ull, 1), 0x00000003ull);  // the upper word never enters
  EXPECT_EQ(rotl32(0x12345678u, 0), 0x12345678ull);
  EXPECT_EQ(rotl32(0x12345678u, 36), 0x23456781ull);  // modulo 32
  EXPECT_EQ(rotl64(0x8000000000000001ull, 1), 3ull);
  EXPECT_EQ(rotl64(0x0123456789ABCDEFull, 0), 0x0123456789ABCDEFull);
  EXPECT_EQ(crBit(0), 0x80000000u);
  EXPECT_EQ(crBit(31), 1u);
  // CR field 1 is the second nibble from the top, returned right-aligned.
  EXPECT_EQ(extractCr1(0x0A000000u), 0xAu);
  EXPECT_EQ(extractCr1(0xF0FFFFFFu), 0u);
}

}  // namespace
