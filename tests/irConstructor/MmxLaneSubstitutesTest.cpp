// The MMX substitutes: each reads mmxtemp0 and mmxtemp1 and writes the MMX register that
// temp1 numbers, in the natural register-file order and byte-swapped, and nothing else.
#include <gtest/gtest.h>

#include <memory>

#include "irConstructor/Sx86/simd/X86MmxLaneSubstitutes.h"
#include "subjectMachineStateManager/Sx86/RegisterAccess.h"
#include "subjectMachineStateManager/Sx86/RegisterID.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "utilities/common/ScopedLink.h"

namespace {

// One row of the table: a substitute called directly on a thread context, its operands a
// (mmxtemp0) and b (mmxtemp1), and the 64 bits it must leave in the destination register.
struct Case {
  const char* name;
  void (*substitute)(ThreadContext*);
  std::uint64_t a, b, expected;
};

// Most rows sit on an edge of the lane arithmetic. PSUBSB saturates both ways: byte 0 is 0x7F -
// (-1) = 128, held at 0x7F, and byte 1 is -128 - 1, held at 0x80. PMADDWD sums two products of
// 0x40000000 and wraps to 0x80000000. The shift count is the whole 64-bit b: 0x100000001 clears
// every word, though its low half alone would shift by 1.
const Case CASES[] = {
    {"PADDUSB 200 + 100", &subst_Paddusb, 0xC8, 0x64, 0xFF},
    {"PADDSB 100 + 100", &subst_Paddsb, 0x64, 0x64, 0x7F},
    {"PADDB 200 + 100", &subst_Paddb, 0xC8, 0x64, 0x2C},
    {"PADDW", &subst_Paddw, 0xFFFF0001, 0x00010001, 0x00000002},
    {"PSUBUSW", &subst_Psubusw, 0x0001, 0x0002, 0},
    {"PSUBSB", &subst_Psubsb, 0x807F, 0x01FF, 0x807F},
    {"PCMPGTB signed", &subst_Pcmpgtb, 0x0180, 0x8001, 0xFF00},
    {"PCMPEQD", &subst_Pcmpeqd, 1, 1, 0xFFFFFFFFFFFFFFFF},
    {"PMULHW", &subst_Pmulhw, 0x8000, 0x8000, 0x4000},
    {"PMULLW", &subst_Pmullw, 0x0003FFFF00021234, 0x0005000280000010, 0x000FFFFE00002340},
    {"PMADDWD", &subst_Pmaddwd, 0x8000800080008000, 0x8000800080008000, 0x8000000080000000},
    {"PSRLW by 16", &subst_Psrlw, 0xFFFF8000FFFF8000, 16, 0},
    {"PSRLW with bit 32 of the count", &subst_Psrlw, 0xFFFF8000FFFF8000, 0x100000001, 0},
    {"PSRLW by 15", &subst_Psrlw, 0xFFFF8000FFFF8000, 15, 0x0001000100010001},
    {"PSRAW by 16", &subst_Psraw, 0x80007FFFFFFF0001, 16, 0xFFFF0000FFFF0000},
    {"PSLLQ by 64", &subst_Psllq, 1, 64, 0},
    {"PSRAD by 1", &subst_Psrad, 0x8000000000000002, 1, 0xC000000000000001},
    {"PACKUSWB of -5 and 300", &subst_Packuswb, 0x012CFFFB, 0, 0xFF00},
    {"PACKSSDW", &subst_Packssdw, 0xFFFF000000012345, 0x8000000000000001, 0x8000000180007FFF},
    {"PUNPCKLBW", &subst_Punpcklbw, 0xA7A6A5A4A3A2A1A0, 0xB7B6B5B4B3B2B1B0, 0xB3A3B2A2B1A1B0A0},
    {"PUNPCKHDQ", &subst_Punpckhdq, 0x0706050403020100, 0x1716151413121110, 0x1716151407060504},
};

class MmxLaneSubstitutes : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(MmxLaneSubstitutes, eachWritesTheNumberedRegisterOnly) {
  // The mode is set before any register is touched, so the operands, the substitute and the
  // read-back all use the same byte order.
  ScopedLink<std::uint32_t> mode(swapMode, GetParam());
  auto context = std::make_unique<ThreadContext>();
  std::uint32_t* registers = context->registers;
  unsigned destination = 0;
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.name);
    // Stepping by 3 modulo 8 gives 3, 6, 1, 4, 7, 2, 5, 0, so the table reaches all eight
    // registers and neighbouring rows never share a destination.
    destination = (destination + 3) % 8;
    // The context is shared by all rows, so the fill pattern is renewed each time; otherwise an
    // earlier result would look like a stray write. Register numbers count 32-bit words, and MMX
    // registers lie four apart.
    for (unsigned n = 0; n < 8; ++n) writeRegister64(registers, REG_MM0 + 4 * n, 0x5A5A5A5A5A5A5A5A);
    writeRegister64(registers, REG_MMXTEMP0, c.a);
    writeRegister64(registers, REG_MMXTEMP1, c.b);
    writeRegisterWord(registers, REG_TEMP1, destination);
    c.substitute(context.get());
    for (unsigned n = 0; n < 8; ++n)
      EXPECT_EQ(readRegister64(registers, REG_MM0 + 4 * n), n == destination ? c.expected : 0x5A5A5A5A5A5A5A5A)
          << "mm" << n;
    // The first operand must survive the call.
    EXPECT_EQ(readRegister64(registers, REG_MMXTEMP0), c.a);
  }
}

INSTANTIATE_TEST_SUITE_P(RegisterFileMode, MmxLaneSubstitutes, ::testing::Values(SWAP_MODE_NATURAL, SWAP_MODE_SWAPPED),
                         [](const ::testing::TestParamInfo<std::uint32_t>& info) {
                           // The name becomes part of the test's name, where GoogleTest accepts no
                           // spaces or punctuation such as hyphens.
                           return info.param == SWAP_MODE_SWAPPED ? "swapped" : "natural";
                         });

// In a byte-swapped register file a 64-bit slot holds the subject's bytes in memory order.
TEST(MmxLaneSubstituteSlots, aSwappedFileHoldsTheSubjectsByteOrder) {
  ScopedLink<std::uint32_t> mode(swapMode, SWAP_MODE_SWAPPED);
  auto context = std::make_unique<ThreadContext>();
  const std::uint8_t a[8] = {0x01, 0x02, 0, 0, 0, 0, 0, 0x80}, b[8] = {0x01, 0, 0, 0, 0, 0, 0, 0x01};
  // The raw copy bypasses the register accessors, which would hide the byte layout under test.
  std::memcpy(&context->registers[REG_MMXTEMP0], a, 8);
  std::memcpy(&context->registers[REG_MMXTEMP1], b, 8);
  writeRegisterWord(context->registers, REG_TEMP1, 2);
  subst_Paddb(context.get());
  // Bytes at equal offsets are added without carry: 0x01 + 0x01 = 0x02 at offset 0, 0x80 + 0x01 =
  // 0x81 at offset 7.
  const std::uint8_t expected[8] = {0x02, 0x02, 0, 0, 0, 0, 0, 0x81};
  // Eight words past mm0 is mm2, the register numbered in temp1.
  EXPECT_EQ(0, std::memcmp(&context->registers[REG_MM0 + 8], expected, 8));
}

}  // namespace
