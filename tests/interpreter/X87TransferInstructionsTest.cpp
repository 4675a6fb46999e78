// The x87 loads and stores through the decoder instances, in double and 80-bit mode: the
// constants, FLD, FILD and FBLD with their C1 and mode switch, FST and FSTP, FIST and FISTP
// under each rounding control with their indefinites and the exact 64-bit shadow, FBSTP,
// and which of them keep the record's flags in "x87_sfexc".
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "X87InstructionBench.h"
#include "interpreter/Sx86-autogen/X87TransferHandlers.h"
#include "interpreter/Sx86/InstructionDecodeReset.h"
#include "interpreter/common/TranslationThreshold.h"

namespace {

using namespace x87instruction;
typedef X87Instruction X87Transfer;

constexpr double TWO_63 = 9223372036854775808.0;

// The 80-bit constants as each rounding control (nearest, down, up, toward zero) rounds
// them: log2 10 lies above its nearest value, log2 e, pi, log10 2 and ln 2 below. The double
// model keeps the double nearest to each whatever the control.
TEST_F(X87Transfer, ConstantsInBothModes) {
  struct Case {
    std::uint8_t opcode;
    std::uint16_t signAndExponent;
    std::uint64_t significandByControl[4];
    std::uint64_t doubleBits;
  };
  constexpr std::uint64_t ONE = 0x8000000000000000ULL, L2T = 0xD49A784BCD1B8AFEULL, L2E = 0xB8AA3B295C17F0BCULL,
                          PI = 0xC90FDAA22168C235ULL, LG2 = 0x9A209A84FBCFF799ULL, LN2 = 0xB17217F7D1CF79ACULL;
  const Case cases[] = {
      {0xE8, 0x3FFF, {ONE, ONE, ONE, ONE}, 0x3FF0000000000000ULL},
      {0xE9, 0x4000, {L2T, L2T, L2T + 1, L2T}, 0x400A934F0979A371ULL},
      {0xEA, 0x3FFF, {L2E, L2E - 1, L2E, L2E - 1}, 0x3FF71547652B82FEULL},
      {0xEB, 0x4000, {PI, PI - 1, PI, PI - 1}, 0x400921FB54442D18ULL},
      {0xEC, 0x3FFD, {LG2, LG2 - 1, LG2, LG2 - 1}, 0x3FD34413509F79FFULL},
      {0xED, 0x3FFE, {LN2, LN2 - 1, LN2, LN2 - 1}, 0x3FE62E42FEFA39EFULL},
      {0xEE, 0, {0, 0, 0, 0}, 0},
  };
  for (const Case& c : cases) {
    for (std::uint32_t control = 0; control < 4; ++control) {
      for (bool mode : {false, true}) {
        SCOPED_TRACE(std::to_string(c.opcode) + (mode ? " 80-bit" : " double") + " control " + std::to_string(control));
        useMode(mode);
        setRoundingControl(control);
        runCompleted({0xD9, c.opcode});
        EXPECT_EQ(depth(), 1u);
        if (mode) {
          EXPECT_TRUE(sameExtended(stExtended(0), floatx80{c.significandByControl[control], c.signAndExponent}));
        } else {
          EXPECT_EQ(x87::bitsOfDouble(stDouble(0)), c.doubleBits);
        }
      }
    }
  }
}

// FLD and FILD from memory record their push in C1 (and an overflow in "fpIE"); the
// constants and FLD ST(i) leave both alone. An overflowing push leaves the indefinite value.
TEST_F(X87Transfer, PushesRecordOverflowOnlyForMemoryLoads) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    bool recorded;
  };
  const Case cases[] = {
      {"FLD m32", mem(0xD9, 0), true},    {"FLD m64", mem(0xDD, 0), true},  {"FILD m16", mem(0xDF, 0), true},
      {"FILD m32", mem(0xDB, 0), true},   {"FILD m64", mem(0xDF, 5), true}, {"FLD1", {0xD9, 0xE8}, false},
      {"FLD ST(1)", {0xD9, 0xC1}, false}, {"FBLD", mem(0xDF, 4), false},
  };
  Bench::putLittle(OPERAND, 0, 10);
  for (const Case& c : cases) {
    for (bool mode : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (mode ? " 80-bit" : " double"));
      useMode(mode);
      bench.setWord(REG_FPC1, 1);
      runCompleted(c.bytes);
      EXPECT_EQ(word(REG_FPC1), c.recorded ? 0u : 1u) << "a push that fits";
      EXPECT_FALSE(stackFault());

      useMode(mode);
      fillStack();
      runCompleted(c.bytes);
      EXPECT_TRUE(stackFault());
      EXPECT_EQ(top(), 7u);
      EXPECT_EQ(word(REG_FPC1), c.recorded ? 1u : 0u);
      EXPECT_EQ(word(REG_FPIE), c.recorded ? 1u : 0u);
      if (c.bytes[1] == 0x2D) continue;  // FILD m64 in double mode keeps its converted value
      expectIndefinite(0);
    }
  }
}

TEST_F(X87Transfer, MemoryLoadsConvert) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    std::uint64_t memory;
    double value;
  };
  const Case cases[] = {
      {"FLD m32 1.5", mem(0xD9, 0), 0x3FC00000, 1.5},
      {"FLD m32 -inf", mem(0xD9, 0), 0xFF800000, -std::numeric_limits<double>::infinity()},
      {"FLD m64 smallest denormal", mem(0xDD, 0), 1, 4.9406564584124654e-324},
      {"FILD m16 0xFFFF", mem(0xDF, 0), 0xFFFF, -1.0},
      {"FILD m32 -2^31", mem(0xDB, 0), 0x80000000, -2147483648.0},
      {"FILD m64 -1", mem(0xDF, 5), 0xFFFFFFFFFFFFFFFFULL, -1.0},
  };
  for (const Case& c : cases) {
    for (bool mode : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (mode ? " 80-bit" : " double"));
      useMode(mode);
      Bench::putLittle(OPERAND, c.memory, 8);
      runCompleted(c.bytes);
      EXPECT_EQ(x87::bitsOfDouble(st(0)), x87::bitsOfDouble(c.value));
    }
  }
}

// Under the 64-bit-plus policy an 80-bit real, a packed decimal and (with the FILD switch) a
// 64-bit integer take the thread to 80-bit mode: the stack is widened, the instruction's
// address counted once, and the load completes in 80-bit mode. Under 64BIT they round.
TEST_F(X87Transfer, LoadsThatSwitchToExtendedMode) {
  const floatx80 third = {0xAAAAAAAAAAAAAAABULL, 0x3FFD};
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    std::uint32_t fildMode;
    bool switches;
  };
  const Case cases[] = {
      {"FLD m80", mem(0xDB, 5), 0, true},   {"FBLD", mem(0xDF, 4), 0, true},
      {"FILD m64", mem(0xDF, 5), 0, false}, {"FILD m64 with the switch", mem(0xDF, 5), 1, true},
      {"FLD m64", mem(0xDD, 0), 1, false},
  };
  // Counts are kept only under a threshold.
  interpbench::Scoped<std::uint32_t> threshold(&TRANSLATION_THRESHOLD, 10);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    interpbench::Scoped<std::uint32_t> fild(&X87_FILD_MODE, c.fildMode);
    useMode(false);
    ExecutionCountCache::resetForTesting();
    ExecutionCountCache::countBlockStart(singleinstruction::CODE, x87());
    setStack({2.5, -0.75});
    putExtended(OPERAND, third);
    runCompleted(c.bytes);
    EXPECT_EQ(inExtendedMode(), c.switches);
    EXPECT_EQ(ExecutionCountCache::getCount(singleinstruction::CODE), c.switches ? 1u : 0u);
    EXPECT_EQ(depth(), 3u);
    if (c.switches) {
      EXPECT_TRUE(sameExtended(stExtended(1), widened(2.5)));
      EXPECT_TRUE(sameExtended(stExtended(2), widened(-0.75)));
    }
  }
  // The same 80-bit load under 64BIT rounds the value in the rounding mode of "fpcw".
  interpbench::Scoped<std::uint32_t> doubles(&X87_PRECISION_TYPE, PRECISION_64BIT);
  useMode(false);
  setRoundingControl(2);
  putExtended(OPERAND, third);
  runCompleted(mem(0xDB, 5));
  EXPECT_FALSE(inExtendedMode());
  EXPECT_EQ(x87::bitsOfDouble(stDouble(0)), 0x3FD5555555555556ULL);
}

// FBLD: eighteen digits and the sign; a nibble above 9 counts with its value, and a negative
// zero stays negative.
TEST_F(X87Transfer, PackedDecimalLoads) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    floatx80 value;
  };
  const Case cases[] = {
      {"-999999999999999999",
       {0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x80},
       {0xDE0B6B3A763FFFF0ULL, 0xC03A}},
      {"a nibble A", {0x0A, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {0xA000000000000000ULL, 0x4002}},
      {"-0", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF}, {0, 0x8000}},
      {"+0, byte 9's low bits ignored", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0x7F}, {0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    useMode(true);
    std::copy(c.bytes.begin(), c.bytes.end(), Bench::host(OPERAND));
    runCompleted(mem(0xDF, 4));
    EXPECT_TRUE(sameExtended(stExtended(0), c.value)) << std::hex << stExtended(0).high << " " << stExtended(0).low;
  }
}

// FILD m64 keeps the exact integer beside the rounded double; FISTP m64 stores it while the
// shadow stands. A copy by FLD ST(0) keeps it too, as the platform keeps the integer exact.
TEST_F(X87Transfer, ExactIntegerShadow) {
  const std::uint64_t big = (1ULL << 60) + 1;  // rounds to 2^60 as a double
  Bench::putLittle(OPERAND, big, 8);
  runCompleted(mem(0xDF, 5));
  EXPECT_EQ(stDouble(0), 1152921504606846976.0);
  runCompleted({0xD9, 0xC0});
  runCompleted(mem(0xDF, 7, OPERAND + 8));
  runCompleted(mem(0xDF, 7, OPERAND + 16));
  EXPECT_EQ(Bench::getLittle(OPERAND + 8, 8), big);
  EXPECT_EQ(Bench::getLittle(OPERAND + 16, 8), big);
  EXPECT_EQ(depth(), 0u);

  Bench::putLittle(OPERAND, 0x7FFFFFFFFFFFFFFFULL, 8);
  runCompleted(mem(0xDF, 5));
  runCompleted(mem(0xDF, 7, OPERAND + 8));
  EXPECT_EQ(Bench::getLittle(OPERAND + 8, 8), 0x7FFFFFFFFFFFFFFFULL);
}

// FIST and FISTP by the rounding control, in both modes, with the indefinite of each size.
TEST_F(X87Transfer, IntegerStoresRoundAndSaturate) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* what;
    std::uint8_t escape;
    std::uint8_t reg;
    std::uint32_t bytes;
    double value;
    std::uint32_t rc;
    std::uint64_t stored;
  };
  const Case cases[] = {
      {"m16 2.5 nearest", 0xDF, 2, 2, 2.5, 0, 2},
      {"m16 2.5 down", 0xDF, 2, 2, 2.5, 1, 2},
      {"m16 2.5 up", 0xDF, 2, 2, 2.5, 2, 3},
      {"m16 -2.5 down", 0xDF, 2, 2, -2.5, 1, 0xFFFD},
      {"m16 -2.5 toward zero", 0xDF, 2, 2, -2.5, 3, 0xFFFE},
      {"m16 32767.5 nearest", 0xDF, 2, 2, 32767.5, 0, 0x8000},
      {"m16 32767.5 toward zero", 0xDF, 2, 2, 32767.5, 3, 0x7FFF},
      {"m16 -32768.5 up", 0xDF, 2, 2, -32768.5, 2, 0x8000},
      {"m16 NaN", 0xDF, 2, 2, nan, 0, 0x8000},
      {"m32 3.5 nearest", 0xDB, 2, 4, 3.5, 0, 4},
      {"m32 -3.5 up", 0xDB, 3, 4, -3.5, 2, 0xFFFFFFFD},
      {"m32 2^31 - 0.5 nearest", 0xDB, 3, 4, 2147483647.5, 0, 0x80000000},
      {"m32 2^31 - 0.5 down", 0xDB, 3, 4, 2147483647.5, 1, 0x7FFFFFFF},
      {"m32 3e9", 0xDB, 2, 4, 3e9, 0, 0x80000000},
      {"m32 -inf", 0xDB, 2, 4, -std::numeric_limits<double>::infinity(), 0, 0x80000000},
      {"m32 NaN", 0xDB, 3, 4, nan, 0, 0x80000000},
      {"m64 -2^63", 0xDF, 7, 8, -TWO_63, 0, 0x8000000000000000ULL},
      {"m64 2^63", 0xDF, 7, 8, TWO_63, 0, 0x8000000000000000ULL},
      {"m64 -7.5 toward zero", 0xDF, 7, 8, -7.5, 3, 0xFFFFFFFFFFFFFFF9ULL},
      {"m64 2^62 up", 0xDF, 7, 8, 4611686018427387904.0, 2, 0x4000000000000000ULL},
  };
  for (const Case& c : cases) {
    for (bool mode : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (mode ? " 80-bit" : " double"));
      useMode(mode);
      setRoundingControl(c.rc);
      setStack({c.value, 1.0});
      Bench::putLittle(OPERAND, 0x5A5A5A5A5A5A5A5AULL, 8);
      runCompleted(mem(c.escape, c.reg));
      EXPECT_EQ(Bench::getLittle(OPERAND, c.bytes), c.stored);
      if (c.bytes < 8)
        EXPECT_EQ(Bench::getLittle(OPERAND + c.bytes, 8 - c.bytes), 0x5A5A5A5A5A5A5A5AULL >> (8 * c.bytes));
      EXPECT_EQ(depth(), c.reg == 2 ? 2u : 1u);
      bool notANumber = std::isnan(c.value) || std::isinf(c.value);
      // "fpIE" for a NaN or an infinity: always in double mode, for m64 in 80-bit mode.
      EXPECT_EQ(word(REG_FPIE), notANumber && (!mode || c.bytes == 8) ? 1u : 0u);
    }
  }
}

// Near 2^63 in 80-bit mode the range is that of the rounded integer.
TEST_F(X87Transfer, Extended64BitStoreTestsTheRoundedInteger) {
  const floatx80 justBelow = {0xFFFFFFFFFFFFFFFFULL, 0x403D};  // 2^63 - 0.5
  struct Case {
    std::uint32_t rc;
    std::uint64_t stored;
  };
  const Case cases[] = {
      {0, 0x8000000000000000ULL}, {1, 0x7FFFFFFFFFFFFFFFULL}, {2, 0x8000000000000000ULL}, {3, 0x7FFFFFFFFFFFFFFFULL}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rc);
    useMode(true);
    setRoundingControl(c.rc);
    setStackExtended({justBelow});
    runCompleted(mem(0xDF, 7));
    EXPECT_EQ(Bench::getLittle(OPERAND, 8), c.stored);
  }
}

// FBSTP: the rounded integer's digits and the sign, or the packed-decimal indefinite when
// the rounded integer has nineteen digits; then a pop.
TEST_F(X87Transfer, PackedDecimalStores) {
  const std::vector<std::uint8_t> indefinite = {0, 0, 0, 0, 0, 0, 0, 0xC0, 0xFF, 0xFF};
  const floatx80 nineteenNinesAndAHalf = {0xDE0B6B3A763FFFF8ULL, 0x403A};  // 10^18 - 0.5
  struct Case {
    const char* what;
    floatx80 value;
    std::uint32_t rc;
    bool bothModes;
    std::vector<std::uint8_t> bytes;
  };
  const Case cases[] = {
      {"-0", {0, 0x8000}, 0, true, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80}},
      {"1234.5 nearest", widened(1234.5), 0, true, {0x34, 0x12, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"-1234.5 down", widened(-1234.5), 1, true, {0x35, 0x12, 0, 0, 0, 0, 0, 0, 0, 0x80}},
      {"10^18", widened(1e18), 0, true, indefinite},
      {"-10^19", widened(-1e19), 0, true, indefinite},
      {"NaN", x87::EXTENDED_INDEFINITE, 0, true, indefinite},
      {"10^18 - 0.5 nearest", nineteenNinesAndAHalf, 0, false, indefinite},
      {"10^18 - 0.5 toward zero",
       nineteenNinesAndAHalf,
       3,
       false,
       {0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0}},
  };
  for (const Case& c : cases) {
    for (bool mode : {true, false}) {
      if (!mode && !c.bothModes) continue;
      SCOPED_TRACE(std::string(c.what) + (mode ? " 80-bit" : " double"));
      useMode(mode);
      setRoundingControl(c.rc);
      if (mode) {
        setStackExtended({c.value});
      } else {
        setStack({narrowed(c.value)});
      }
      runCompleted(mem(0xDF, 6));
      EXPECT_EQ(std::vector<std::uint8_t>(Bench::host(OPERAND), Bench::host(OPERAND) + 10), c.bytes);
      EXPECT_EQ(depth(), 0u);
    }
  }
}

// FST and FSTP write ST(0) or, from an empty ST(0), the indefinite value, which leaves a
// register destination as valid or empty as it was; FSTP m80 in double mode widens exactly.
TEST_F(X87Transfer, FloatStores) {
  for (bool mode : {false, true}) {
    SCOPED_TRACE(mode ? "80-bit" : "double");
    useMode(mode);
    setStack({0.1, 2.0, 3.0, 4.0});
    runCompleted(mem(0xD9, 2));
    EXPECT_EQ(Bench::getLittle(OPERAND, 4), 0x3DCCCCCDu);
    runCompleted(mem(0xDD, 3));
    EXPECT_EQ(Bench::getLittle(OPERAND, 8), x87::bitsOfDouble(0.1));
    EXPECT_EQ(depth(), 3u);
    runCompleted({0xDD, 0xD2});  // FST ST(2): 2.0 over 4.0
    EXPECT_EQ(st(2), 2.0);
    runCompleted({0xDD, 0xD8});  // FSTP ST(0)
    EXPECT_EQ(st(0), 3.0);
    EXPECT_EQ(depth(), 2u);
    runCompleted(mem(0xDB, 7));
    EXPECT_TRUE(sameExtended(getExtended(OPERAND), widened(3.0)));
    EXPECT_EQ(inExtendedMode(), mode);

    // From an empty ST(0): ST(3) takes the indefinite value and keeps its valid state.
    for (bool destinationValid : {false, true}) {
      useMode(mode);
      if (destinationValid) {
        setStack({1.0, 2.0, 3.0, 4.0});
        runCompleted({0xDD, 0xC0});  // FFREE ST(0)
      }
      runCompleted({0xDD, 0xD3});
      EXPECT_EQ(valid(3), destinationValid);
      EXPECT_FALSE(valid(0));
      expectIndefinite(3);
    }
  }
}

// The 80-bit FIST and FISTP and both FBSTP bodies keep their record's flags in "x87_sfexc";
// FST, FSTP, the loads and the double FIST leave it alone.
TEST_F(X87Transfer, WhichStoresKeepTheirFlags) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    bool extendedMode;
    bool kept;
  };
  const Case cases[] = {
      {"FIST m32 80-bit", mem(0xDB, 2), true, true},   {"FISTP m16 80-bit", mem(0xDF, 3), true, true},
      {"FIST m32 double", mem(0xDB, 2), false, false}, {"FBSTP 80-bit", mem(0xDF, 6), true, true},
      {"FBSTP double", mem(0xDF, 6), false, true},     {"FST m32 80-bit", mem(0xD9, 2), true, false},
      {"FSTP m64 80-bit", mem(0xDD, 3), true, false},  {"FLD ST(0) 80-bit", {0xD9, 0xC0}, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    useMode(c.extendedMode);
    setStack({1.0 / 3.0});
    bench.setWord(REG_X87_SFEXC, 0x40);
    runCompleted(c.bytes);
    // 1/3 is inexact in every format stored here.
    EXPECT_EQ(word(REG_X87_SFEXC), c.kept ? 0x40u | softFloatFlagInexact : 0x40u);
  }
}

// A fault on the ninth byte of FBSTP keeps the eight bytes written: no pop, EIP unchanged.
TEST_F(X87Transfer, FaultInPackedDecimalStoreKeepsWhatWasWritten) {
  const std::uint32_t at = singleinstruction::DATA_END - 8;
  for (bool mode : {false, true}) {
    SCOPED_TRACE(mode ? "80-bit" : "double");
    useMode(mode);
    setStack({12345678.0});
    Bench::putLittle(at, 0, 8);
    interpbench::FaultRecord fault = runCatching(mem(0xDF, 6, at));
    EXPECT_TRUE(fault.faulted);
    EXPECT_EQ(fault.address, singleinstruction::DATA_END);
    EXPECT_EQ(Bench::getLittle(at, 8), 0x12345678ULL);
    EXPECT_EQ(depth(), 1u);
    EXPECT_EQ(eip(), singleinstruction::CODE);
  }
}

TEST_F(X87Transfer, UnimplementedIntegerStoreSizeIsAnInternalError) {
  useMode(true);
  setStack({1.0});
  EXPECT_DEATH(
      {
        Bench::host(singleinstruction::CODE)[0] = 0x00;
        singleinstruction::Record* record = beginInterpretedInstruction(interpreter(), singleinstruction::CODE);
        X86VoskInterpreterDelegate::OH_Mem8 operands(record, bench.state(), &tag());
        x87transfer::transfer<x87transfer::STORE_INTEGER>(&interpreter()->delegate, &operands);
      },
      "Unimplemented 8-bit case in storeFPToInteger");
}

}  // namespace
