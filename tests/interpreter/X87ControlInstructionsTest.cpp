// The x87 control instructions through the decoder instances, in double and 80-bit mode:
// the control word and the host rounding mode (read in an override segment), the status
// word, the environment and state images and their round trips, FFREE and FFREEP, FRNDINT,
// FNINIT, FDECSTP, FINCSTP and FNOP.
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "X87InstructionBench.h"

namespace {

using namespace x87instruction;
typedef X87Instruction X87Control;

constexpr std::uint32_t IMAGE = OPERAND;  // where the environment and state images go

// FLDCW sets "fpcw" and the host rounding mode; the integer stores then follow it. The
// precision control is kept but not applied to the host.
TEST_F(X87Control, ControlWordSetsTheHostRoundingMode) {
  const int modes[] = {FE_TONEAREST, FE_DOWNWARD, FE_UPWARD, FE_TOWARDZERO};
  const std::uint32_t truncated[] = {2, 1, 2, 1};  // FIST of 1.5
  for (std::uint32_t rc = 0; rc < 4; ++rc) {
    SCOPED_TRACE(rc);
    useMode(false);
    Bench::putLittle(OPERAND, 0x007F | (rc << 10), 2);
    runCompleted(mem(0xD9, 5));
    EXPECT_EQ(word(REG_FPCW), 0x007Fu | (rc << 10));
    EXPECT_EQ(std::fegetround(), modes[rc]);
    setStack({1.5});
    runCompleted(mem(0xDB, 2, OPERAND + 8));
    EXPECT_EQ(Bench::getLittle(OPERAND + 8, 4), truncated[rc]);
    runCompleted(mem(0xD9, 7, OPERAND + 16));  // FNSTCW
    EXPECT_EQ(Bench::getLittle(OPERAND + 16, 2), 0x007Fu | (rc << 10));
  }
}

// With an override FLDCW reads its word in the override segment, not at the same offset in
// DS; FNSTCW under an override writes there too.
TEST_F(X87Control, ControlWordUnderAnOverrideUsesItsSegment) {
  const std::uint32_t fsBase = 0x3000;
  useSegmentBase(4, fsBase);
  Bench::putLittle(OPERAND, 0x037F, 2);           // the decoy at DS:offset
  Bench::putLittle(OPERAND + fsBase, 0x0F7F, 2);  // FS:offset
  runCompleted(prefixed(0x64, mem(0xD9, 5)));
  EXPECT_EQ(word(REG_FPCW), 0x0F7Fu);
  EXPECT_EQ(std::fegetround(), FE_TOWARDZERO);
  runCompleted(mem(0xD9, 5));
  EXPECT_EQ(word(REG_FPCW), 0x037Fu);
  runCompleted(prefixed(0x64, mem(0xD9, 7, OPERAND + 4)));
  EXPECT_EQ(Bench::getLittle(OPERAND + fsBase + 4, 2), 0x037Fu);
}

TEST_F(X87Control, StatusWord) {
  const std::uint32_t eaxHigh = 0xABCD0000;
  bench.setWord(singleinstruction::EAX, eaxHigh | 0x1234);
  runCompleted({0xDB, 0xE3});  // FNINIT
  runCompleted({0xDF, 0xE0});
  EXPECT_EQ(bench.word(singleinstruction::EAX), eaxHigh);

  // TOP 7, C1 and the stack fault; a 16-bit store in memory, and under an override into AX.
  setStack({1.0});
  bench.setWord(REG_FPC1, 1);
  tag() |= X86CompatibilityTag::X87_STACK_FAULT;
  runCompleted({0xDF, 0xE0});
  EXPECT_EQ(bench.word(singleinstruction::EAX), eaxHigh | 0x3A40);
  runCompleted(mem(0xDD, 7));
  EXPECT_EQ(Bench::getLittle(OPERAND, 2), 0x3A40u);
  bench.setWord(REG_FPIE, 1);
  bench.setWord(REG_FPC3, 1);
  bench.setWord(REG_FPC0, 1);
  runCompleted(prefixed(0x64, {0xDF, 0xE0}));
  EXPECT_EQ(bench.word(singleinstruction::EAX), eaxHigh | 0x7B41);
}

// FNSTENV: seven doublewords, the control, status and tag words with upper halves zero and
// the pointer slots zero; the tag word by register class in the live mode.
TEST_F(X87Control, EnvironmentImage) {
  for (std::uint32_t i = 0; i < 7; ++i) Bench::putLittle(IMAGE + 4 * i, 0xA5A50000u + i, 4);
  runCompleted({0xDB, 0xE3});
  runCompleted(mem(0xD9, 6));
  const std::uint32_t afterInit[] = {0x037F, 0, 0xFFFF, 0, 0, 0, 0};
  for (std::uint32_t i = 0; i < 7; ++i) EXPECT_EQ(Bench::getLittle(IMAGE + 4 * i, 4), afterInit[i]) << i;

  struct Case {
    const char* what;
    bool extendedMode;
    std::vector<floatx80> values;  // ST(0) first; TOP ends at 8 - size
    std::uint32_t tagWord;
  };
  const floatx80 denormal = {0x0000000000000001ULL, 0};
  const Case cases[] = {
      // TOP 5: ST(0..2) are registers 5, 6, 7.
      {"double: denormal, NaN, -0",
       false,
       {widened(4.9406564584124654e-324), x87::EXTENDED_INDEFINITE, {0, 0x8000}},
       0x63FF},
      {"80-bit: denormal, normal, -0", true, {denormal, widened(1.0), {0, 0x8000}}, 0x4BFF},
      {"80-bit: unnormal, infinity, pseudo-denormal",
       true,
       {{0x4000000000000000ULL, 0x3FFF}, {0x8000000000000000ULL, 0x7FFF}, {0x8000000000000000ULL, 0}},
       0xABFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    useMode(c.extendedMode);
    if (c.extendedMode) {
      setStackExtended(c.values);
    } else {
      std::vector<double> doubles;
      for (const floatx80& value : c.values) doubles.push_back(narrowed(value));
      setStack(doubles);
    }
    runCompleted(mem(0xD9, 6));
    EXPECT_EQ(Bench::getLittle(IMAGE + 8, 4), c.tagWord);
  }
}

// FNSAVE then FRSTOR give back every register bit for bit in 80-bit mode, and every double
// in double mode; FNSAVE ends with FNINIT (under 64BIT_PLUS in double mode).
TEST_F(X87Control, SaveAndRestoreRoundTrips) {
  const std::vector<floatx80> values = {{0xC90FDAA22168C235ULL, 0x4000},
                                        {0x8000000000000001ULL, 0xBFFE},
                                        x87::EXTENDED_INDEFINITE,
                                        {0x0000000000000001ULL, 0}};
  for (bool mode : {true, false}) {
    SCOPED_TRACE(mode ? "80-bit" : "double");
    useMode(mode);
    setRoundingControl(1);
    if (mode) {
      setStackExtended(values);
    } else {
      setStack({3.25, -1e-310, std::numeric_limits<double>::infinity(), -0.0});
    }
    tag() |= X86CompatibilityTag::X87_STACK_FAULT;
    bench.setWord(REG_FPC2, 1);
    std::vector<std::uint64_t> before;
    for (std::uint32_t i = 0; i < 4; ++i)
      before.push_back(mode ? stExtended(i).low ^ (std::uint64_t(stExtended(i).high) << 48)
                            : x87::bitsOfDouble(stDouble(i)));
    runCompleted(mem(0xDD, 6));
    EXPECT_EQ(depth(), 0u);
    EXPECT_EQ(top(), 0u);
    EXPECT_EQ(word(REG_FPCW), INITIAL_CONTROL_WORD);
    EXPECT_FALSE(stackFault());
    EXPECT_FALSE(inExtendedMode());
    EXPECT_EQ(Bench::getLittle(IMAGE, 2), 0x077Fu);
    EXPECT_EQ(Bench::getLittle(IMAGE + 4, 2), 0x2440u);  // TOP 4, C2, the stack fault
    EXPECT_EQ(Bench::getLittle(IMAGE + 8, 2), mode ? 0xA0FFu : 0x60FFu);
    if (mode) {
      EXPECT_TRUE(sameExtended(getExtended(IMAGE + 28), values[0]));
    } else {
      EXPECT_TRUE(sameExtended(getExtended(IMAGE + 28), widened(3.25)));
    }

    useMode(mode);
    runCompleted(mem(0xDD, 4));
    EXPECT_EQ(word(REG_FPCW), 0x077Fu);
    EXPECT_EQ(depth(), 4u);
    EXPECT_EQ(top(), 4u);
    EXPECT_TRUE(stackFault());
    EXPECT_EQ(word(REG_FPC2), 1u);
    EXPECT_EQ(inExtendedMode(), mode);
    for (std::uint32_t i = 0; i < 4; ++i)
      EXPECT_EQ(mode ? stExtended(i).low ^ (std::uint64_t(stExtended(i).high) << 48) : x87::bitsOfDouble(stDouble(i)),
                before[i])
          << i;
  }
}

// FRSTOR in double mode rounds the images to nearest doubles and stays in double mode; the
// shadow mask is left alone.
TEST_F(X87Control, RestoreInDoubleModeRoundsToDoubles) {
  Bench::putLittle(IMAGE, 0x037F, 4);
  Bench::putLittle(IMAGE + 4, 7u << 11, 4);
  Bench::putLittle(IMAGE + 8, 0xFFFF & ~(3u << 14), 4);  // register 7 valid
  putExtended(IMAGE + 28, {0xAAAAAAAAAAAAAAABULL, 0x3FFD});
  setRoundingControl(2);
  runCompleted(mem(0xDD, 4));
  EXPECT_FALSE(inExtendedMode());
  EXPECT_EQ(top(), 7u);
  EXPECT_EQ(depth(), 1u);
  EXPECT_EQ(x87::bitsOfDouble(stDouble(0)), 0x3FD5555555555555ULL);
}

// A fault in FNSAVE's register images keeps what was written before it: no FNINIT, EIP
// unchanged.
TEST_F(X87Control, FaultInSaveKeepsWhatWasWritten) {
  const std::uint32_t at = singleinstruction::DATA_END - 40;
  setStack({1.0, 2.0});
  interpbench::FaultRecord fault = runCatching(mem(0xDD, 6, at));
  EXPECT_TRUE(fault.faulted);
  EXPECT_EQ(Bench::getLittle(at + 4, 2), 0x3000u);  // the status word: TOP 6
  EXPECT_TRUE(sameExtended(getExtended(at + 28), widened(1.0)));
  EXPECT_EQ(depth(), 2u);
  EXPECT_EQ(top(), 6u);
  EXPECT_EQ(eip(), singleinstruction::CODE);
}

// FLDENV takes the environment without touching the slots; the mode stays.
TEST_F(X87Control, LoadEnvironment) {
  useMode(true);
  setStack({1.0, 2.0});
  Bench::putLittle(IMAGE, 0x0C7F, 4);
  Bench::putLittle(IMAGE + 4, (3u << 11) | (1u << 14) | 1, 4);  // TOP 3, C3, IE; no stack fault
  Bench::putLittle(IMAGE + 8, 0xFFFF, 4);
  tag() |= X86CompatibilityTag::X87_STACK_FAULT;
  runCompleted(prefixed(0x66, mem(0xD9, 4)));
  EXPECT_EQ(word(REG_FPCW), 0x0C7Fu);
  EXPECT_EQ(std::fegetround(), FE_TOWARDZERO);
  EXPECT_EQ(top(), 3u);
  EXPECT_EQ(depth(), 0u);
  EXPECT_FALSE(stackFault());
  EXPECT_EQ(word(REG_FPC3), 1u);
  EXPECT_EQ(word(REG_FPIE), 1u);
  EXPECT_TRUE(inExtendedMode());
}

// FFREE empties ST(i) alone; FFREEP pops after it. Emptying the stack in 80-bit mode under
// 64BIT_PLUS returns to double mode; under 80BIT it stays.
TEST_F(X87Control, FreeingRegisters) {
  useMode(false);
  setStack({1.0, 2.0, 3.0});
  runCompleted({0xDD, 0xC1});
  EXPECT_FALSE(valid(1));
  EXPECT_EQ(top(), 5u);
  EXPECT_EQ(stDouble(1), 2.0);
  runCompleted({0xDF, 0xC1});  // FFREEP ST(1): ST(1) was already empty; ST(0) pops
  EXPECT_EQ(top(), 6u);
  EXPECT_EQ(depth(), 1u);
  runCompleted({0xDF, 0xC0});  // FFREEP ST(0): ST(0) is the register freed first; the pop frees it again
  EXPECT_FALSE(stackFault()) << "FFREEP's pop faults nothing, as on the x87 and under qemu-i386";
  EXPECT_EQ(depth(), 1u);
  EXPECT_EQ(top(), 7u);

  for (std::uint32_t policy : {PRECISION_64BIT_PLUS, PRECISION_80BIT}) {
    SCOPED_TRACE(policy);
    interpbench::Scoped<std::uint32_t> scoped(&X87_PRECISION_TYPE, policy);
    useMode(true);
    setStack({5.0});
    runCompleted({0xDD, 0xC0});
    EXPECT_EQ(inExtendedMode(), policy == PRECISION_80BIT);
  }
}

TEST_F(X87Control, RoundToInteger) {
  struct Case {
    double value;
    std::uint32_t rc;
    double rounded;
  };
  const Case cases[] = {{2.5, 0, 2.0}, {3.5, 0, 4.0}, {-2.5, 1, -3.0}, {2.5, 2, 3.0}, {-2.5, 3, -2.0}, {7.0, 0, 7.0}};
  for (const Case& c : cases) {
    for (bool mode : {false, true}) {
      SCOPED_TRACE(std::to_string(c.value) + " rc " + std::to_string(c.rc) + (mode ? " 80-bit" : " double"));
      useMode(mode);
      setRoundingControl(c.rc);
      std::fesetround(FE_UPWARD);  // the double body ignores the host mode
      setStack({c.value});
      runCompleted({0xD9, 0xFC});
      EXPECT_EQ(st(0), c.rounded);
      EXPECT_EQ(word(REG_FPPE), mode && c.value != c.rounded ? 1u : 0u);
      EXPECT_TRUE(valid(0));
    }
  }
  // An empty ST(0) stays empty; a shadowed register loses its shadow.
  useMode(false);
  runCompleted({0xD9, 0xFC});
  EXPECT_FALSE(valid(0));
  Bench::putLittle(OPERAND, (1ULL << 60) + 1, 8);
  runCompleted(mem(0xDF, 5));
  runCompleted({0xD9, 0xFC});
  EXPECT_EQ(tag() & x87::shadowBit(top()), 0u);
}

// FNINIT, FDECSTP, FINCSTP and FNOP, with the lengths of their prefixed forms; FNCLEX stops.
TEST_F(X87Control, InitialiseMoveTopAndNothing) {
  useMode(true);
  setStack({1.0, 2.0});
  bench.setWord(REG_FPCW, 0x0C7F);
  runCompleted(prefixed(0x2E, {0xDB, 0xE3}));
  EXPECT_EQ(word(REG_FPCW), INITIAL_CONTROL_WORD);
  EXPECT_EQ(word(REG_FPTAG), 0xFFFFu);
  EXPECT_EQ(depth(), 0u);
  EXPECT_FALSE(inExtendedMode());

  for (RegisterID id : {REG_FPC0, REG_FPC1, REG_FPC2, REG_FPC3}) bench.setWord(id, 1);
  runCompleted({0xD9, 0xF6});
  EXPECT_EQ(top(), 7u);
  EXPECT_EQ(x87()->readRegister(REG_FPC1), 0u);
  runCompleted({0xD9, 0xF7});
  bench.setWord(REG_FPC1, 1);
  runCompleted({0xD9, 0xF7});
  EXPECT_EQ(top(), 1u);
  EXPECT_EQ(depth(), 0u);
  for (RegisterID id : {REG_FPC0, REG_FPC1, REG_FPC2, REG_FPC3}) EXPECT_EQ(word(id), 0u) << id;

  std::vector<std::uint32_t> words = bench.snapshot();
  runCompleted({0xD9, 0xD0});
  runCompleted(prefixed(0xF3, {0xD9, 0xD0}));
  words[REG_EIP] = bench.word(REG_EIP);
  EXPECT_EQ(bench.snapshot(), words);

  interpreter()->stopFlag = 0;
  run({0xDB, 0xE2});
  EXPECT_EQ(interpreter()->stopFlag, 1u);
  EXPECT_EQ(eip(), singleinstruction::CODE);
}

}  // namespace
