#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "InterpBench.h"
#include "interpreter/Sx86/X86InterpreterCommon.h"
#include "translationDataManager/common/RunModeWords.h"

using interpbench::Bench;
using interpbench::Scoped;

namespace {

RegisterID id(std::uint32_t n) { return static_cast<RegisterID>(n); }

// One write and what it leaves: the word changed and the value read back by id.
struct RegisterCase {
  std::uint32_t id;
  std::uint32_t before;  // the underlying word before
  std::uint32_t value;
  std::uint32_t word;      // which word the id lives in
  std::uint32_t after;     // that word afterwards
  std::uint32_t readBack;  // readRegister(id) afterwards
};

const RegisterCase registerCases[] = {
    {0, 0x11223344, 0xCAFEBABE, 0, 0xCAFEBABE, 0xCAFEBABE},  // EAX
    {7, 0, 0x80000001, 7, 0x80000001, 0x80000001},           // EDI
    {8, 0x11223344, 0x1AB, 0, 0x112233AB, 0xAB},             // AL
    {11, 0x11223344, 0xFF, 3, 0x112233FF, 0xFF},             // BL
    {12, 0x11223344, 0x1FF, 0, 0x1122FF44, 0xFF},            // AH
    {15, 0xAABBCCDD, 0x05, 3, 0xAABB05DD, 0x05},             // BH
    {16, 0x11223344, 0x12345678, 0, 0x11225678, 0x5678},     // AX
    {23, 0xFFFFFFFF, 0, 7, 0xFFFF0000, 0},                   // DI
    {29, 0, 1, 29, 1, 1},                                    // CF
    {33, 0, 0x2B, 33, 0x2B, 0x2B},                           // ES selector
    {42, 0, 0xDEADBEEF, 42, 0xDEADBEEF, 0xDEADBEEF},         // a temporary
    {48, 0, 0x37F, 48, 0x37F, 0x37F},                        // x87 control word
    {74, 0, 0x10000, 74, 0x10000, 0x10000},                  // gs_base
    {80, 0, 0xFFFFF, 80, 0xFFFFF, 0xFFFFF},                  // gs_limit
    {87, 0, 0x20, 87, 0x20, 0x20},                           // x87_sfexc
};

class RegisterAccess : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(RegisterAccess, WritesAndReadsByIdInTheRunByteOrder) {
  Scoped<std::uint32_t> mode(&swapMode, GetParam());
  Bench bench;
  for (const RegisterCase& c : registerCases) {
    SCOPED_TRACE(c.id);
    bench.setWord(c.word, c.before);
    bench.interpreter->writeRegister(id(c.id), c.value, false);
    EXPECT_EQ(bench.word(c.word), c.after);
    EXPECT_EQ(bench.interpreter->readRegister(id(c.id)), c.readBack);
    std::uint32_t raw = GetParam() == SWAP_MODE_SWAPPED ? __builtin_bswap32(c.after) : c.after;
    EXPECT_EQ(bench.context->registers[c.word], raw);
  }
}

TEST_P(RegisterAccess, WholeWordsByIdAndBySize) {
  Scoped<std::uint32_t> mode(&swapMode, GetParam());
  Bench bench;
  bench.interpreter->writeRegisterWord(id(26), 1);
  EXPECT_EQ(bench.context->registers[26], GetParam() == SWAP_MODE_SWAPPED ? 0x01000000u : 1u);
  // Ids the interpreter may write but not read (EIP, a compatibility-tag word).
  bench.interpreter->writeRegister(id(47), 0x8048000, false);
  bench.interpreter->writeRegister(id(88), 0x1234, false);
  EXPECT_EQ(bench.word(47), 0x8048000u);
  EXPECT_EQ(bench.word(88), 0x1234u);
  // An id the interpreter may read but not write (the GDT address).
  bench.setWord(81, 0x7000);
  EXPECT_EQ(bench.interpreter->readRegister(id(81)), 0x7000u);

  DelegateState* state = bench.state();
  bench.setWord(3, 0x11223344);
  writeRegisterBySize(state, 7, 3, 0x1AB);  // BH
  EXPECT_EQ(bench.word(3), 0x1122AB44u);
  EXPECT_EQ(readRegisterBySize(state, 7, 3), 0xABu);
  EXPECT_EQ(readRegisterBySize(state, 3, 3), 0x44u);
  writeRegisterBySize(state, 3, 2, 0xFFFF0001);
  EXPECT_EQ(bench.word(3), 0x11220001u);
  EXPECT_EQ(readRegisterBySize(state, 3, 2), 0x0001u);
  writeRegisterBySize(state, 3, 1, 0xCAFEBABE);
  EXPECT_EQ(readRegisterBySize(state, 3, 1), 0xCAFEBABEu);
  writeRegisterBySize(state, 3, 0, 0x55);  // any other size writes the whole word
  EXPECT_EQ(bench.word(3), 0x55u);
  EXPECT_EQ(readRegisterBySize(state, 3, 0), 0u);
}

INSTANTIATE_TEST_SUITE_P(ByteOrders, RegisterAccess, ::testing::Values(SWAP_MODE_NATURAL, SWAP_MODE_SWAPPED));

TEST(RegisterAccessDeathTest, IdsOutsideTheTablesAreInternalErrors) {
  Bench bench;
  for (std::uint32_t n : {47u, 84u, 88u, 39u, 67u}) {
    EXPECT_EXIT(bench.interpreter->readRegister(id(n)), ::testing::ExitedWithCode(1),
                "Illegal attempt to read reg " + std::to_string(n))
        << n;
  }
  for (std::uint32_t n : {81u, 83u, 84u, 40u, 90u}) {
    EXPECT_EXIT(bench.interpreter->writeRegister(id(n), 0xAB, false), ::testing::ExitedWithCode(1),
                "Illegal attempt to write to reg\\(" + std::to_string(n) + "\\) with value\\(0xab\\)")
        << n;
  }
}

}  // namespace
