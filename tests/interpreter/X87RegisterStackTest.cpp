// The x87 register stack over the register file and the running tag: pushes and pops with
// their stack-fault bookkeeping, the two modes and the switches between them, the MMX hand-
// back, FNINIT and FLDENV.
#include <sys/mman.h>

#include <cfenv>
#include <cstring>

#include <gtest/gtest.h>

#include "InterpBench.h"
#include "interpreter/common/ExecutionCountCache.h"
#include "interpreter/common/InterpreterSwitches.h"
#include "interpreter/common/TranslationThreshold.h"
#include "softFloat/SoftFloatConversions.h"
#include "translationDataManager/common/RunModeWords.h"
#include "subjectMachineStateManager/Sx86/X86ProcessorSwitches.h"
#include "translationDataManager/common/X86CompatibilityTag.h"

namespace x87RegisterStackTest {

namespace {

using interpbench::Bench;
using interpbench::Scoped;
typedef X86CompatibilityTag Tag;

// Guest page where the environment image for loadX87Environment32 is built; the test that uses it
// has to map it first.
constexpr std::uint32_t DATA = 0x50000;
constexpr std::uint64_t DOUBLE_INDEFINITE = 0xFFF8000000000000ULL;
// Values for X87_PRECISION_TYPE. In these tests 80BIT stays in extended mode even with an empty
// stack, 64BIT_PLUS drops back to double mode once the stack empties, and 64BIT takes MMX values
// back in double mode.
constexpr std::uint32_t X87_64BIT = 0, X87_80BIT = 1, X87_64BIT_PLUS = 2;

std::uint64_t bitsOf(double value) {
  std::uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}
std::uint32_t topOf(std::uint64_t tag) { return std::uint32_t((tag & Tag::TOP_MASK) >> Tag::TOP_SHIFT); }
// Bit i stands for physical register i, not ST(i), so the mask does not change when only TOP
// moves.
std::uint32_t validMask(std::uint64_t tag) { return std::uint32_t((tag & Tag::IN_USE_MASK) >> Tag::IN_USE_SHIFT); }
// One bit per register, set while an exact 64-bit integer is kept beside the rounded double. The
// MMX test uses the same eight bits to mark which MMX register holds a value.
std::uint32_t shadowMask(std::uint64_t tag) { return std::uint32_t((tag >> Tag::EXACT_INTEGER_SHIFT) & 0xFF); }

class X87Stack : public ::testing::Test {
 protected:
  void SetUp() override {
    // The execution counts are static and outlive a fixture, so they are reset on both sides of a
    // test; a leftover count for an address would make a later test reach its threshold early.
    ExecutionCountCache::resetForTesting();
    x87()->runningTag = 0;
    x87()->x87Underflow = 0;
    x87()->status = GenericSubjectInterpreter::RUNNING;
  }
  void TearDown() override {
    ExecutionCountCache::resetForTesting();
    // The rounding mode belongs to the host thread, not to the bench, and some tests leave it
    // changed.
    std::fesetround(FE_TONEAREST);
  }
  X86InterpreterCommon* x87() { return bench.interpreter; }

  Bench bench;
  Scoped<std::uint32_t> precision{&X87_PRECISION_TYPE, X87_64BIT_PLUS};
};

TEST_F(X87Stack, NinthPushFaultsInBothModes) {
  for (bool extended : {false, true}) {
    SCOPED_TRACE(extended ? "80-bit" : "double");
    // A fresh tag also clears the valid bits and the fault left by the previous mode's round.
    x87()->runningTag = extended ? Tag::F80 : 0;
    for (int i = 0; i < 8; ++i) {
      EXPECT_TRUE(extended ? x87()->pushX87Extended(int64_to_floatx80(i)) : x87()->pushX87Double(i));
    }
    EXPECT_EQ(validMask(x87()->runningTag), 0xFFu);
    EXPECT_EQ(x87()->runningTag & Tag::X87_STACK_FAULT, 0u);
    EXPECT_FALSE(extended ? x87()->pushX87Extended(int64_to_floatx80(9)) : x87()->pushX87Double(9.0));
    EXPECT_NE(x87()->runningTag & Tag::X87_STACK_FAULT, 0u);
    // Pushes move TOP down from 0 through 7, 6 and so on, so the eighth lands in register 0 and
    // the ninth wraps to register 7, which is still in use. TOP moves despite the fault, and the
    // indefinite replaces the value pushed.
    EXPECT_EQ(topOf(x87()->runningTag), 7u);
    if (extended) {
      floatx80 top = x87()->getX87ST0Extended();
      EXPECT_EQ(top.high, 0xFFFF);
      EXPECT_EQ(top.low, 0xC000000000000000ULL);
    } else {
      EXPECT_EQ(bitsOf(x87()->getX87ST0Double()), DOUBLE_INDEFINITE);
    }
  }
}

// The integer push keeps its converted value and its exact shadow even on overflow.
TEST_F(X87Stack, IntegerPushKeepsItsValueAndShadow) {
  for (int i = 0; i < 8; ++i) x87()->pushX87Double(1.0);
  EXPECT_FALSE(x87()->pushX87Integer(0x7FFFFFFFFFFFFFFFLL));
  EXPECT_NE(x87()->runningTag & Tag::X87_STACK_FAULT, 0u);
  std::uint32_t p = topOf(x87()->runningTag);
  // 2^63 - 1 needs 63 significant bits and a double has 53, so the slot holds 2^63 while the
  // shadow keeps the exact integer.
  EXPECT_EQ(x87()->getX87ST0Double(), 9223372036854775808.0);
  EXPECT_EQ(shadowMask(x87()->runningTag), 1u << p);
  // The upper half of the shadow is in the first word of the pair and the lower half in the
  // second.
  EXPECT_EQ((std::uint64_t(bench.word(REG_FP_INT_0_L + 2 * p)) << 32) | bench.word(REG_FP_INT_0_L + 2 * p + 1),
            0x7FFFFFFFFFFFFFFFULL);
  // Widening takes the rounded double, not the shadow.
  x87()->convertX87StackToExtended();
  floatx80 widened = x87()->getX87ST0Extended();
  // Exponent 0x403E less the bias 0x3FFF is 63, with significand 1.0, hence 2^63. Widening from
  // the shadow would have given 0x403D and 0xFFFFFFFFFFFFFFFE.
  EXPECT_EQ(widened.high, 0x403E);
  EXPECT_EQ(widened.low, 0x8000000000000000ULL);
  // Any later double write of the register drops the shadow.
  x87()->runningTag &= ~Tag::F80;
  x87()->setX87ST0Double(2.0);
  EXPECT_EQ(shadowMask(x87()->runningTag), 0u);
}

TEST_F(X87Stack, PopOfAnEmptyRegisterFaultsAndStillMovesTop) {
  // TOP is 5 and no valid bit is set, so the pop meets an empty register.
  x87()->runningTag = Tag::F80 | (std::uint64_t(5) << Tag::TOP_SHIFT);
  Scoped<std::uint32_t> always80{&X87_PRECISION_TYPE, X87_80BIT};
  // An 80-bit slot takes four words of the register file, a double slot two. Writing the slot
  // directly leaves the valid bit clear.
  x87()->writeExtendedRegister(RegisterID(REG_FP0_80BIT + 4 * 5), int64_to_floatx80(42));
  floatx80 stale = x87()->popX87Extended(true);
  EXPECT_EQ(stale.low, int64_to_floatx80(42).low);
  EXPECT_NE(x87()->runningTag & Tag::X87_STACK_FAULT, 0u);
  EXPECT_EQ(topOf(x87()->runningTag), 6u);
  EXPECT_NE(x87()->runningTag & Tag::F80, 0u) << "80-bit precision never leaves 80-bit mode";
  // FDECSTP and FINCSTP wrap and change nothing else.
  x87()->runningTag = Tag::F80 | (0x81ull << Tag::IN_USE_SHIFT);
  x87()->decrementX87StackTop();
  EXPECT_EQ(topOf(x87()->runningTag), 7u);
  x87()->incrementX87StackTop();
  x87()->incrementX87StackTop();
  EXPECT_EQ(topOf(x87()->runningTag), 1u);
  EXPECT_EQ(validMask(x87()->runningTag), 0x81u);
}

TEST_F(X87Stack, EmptyReadsGiveTheIndefiniteAndKeepTheDestinationEmpty) {
  EXPECT_EQ(bitsOf(x87()->getX87STDouble(3)), DOUBLE_INDEFINITE);
  EXPECT_EQ(x87()->x87Underflow, 1u);
  // The write follows a read of an empty register with x87Underflow still 1, so it must not mark
  // its destination valid.
  x87()->setX87ST0Double(5.0);
  EXPECT_EQ(validMask(x87()->runningTag), 0u);
  x87()->x87Underflow = 0;
  x87()->runningTag = std::uint64_t(6) << Tag::TOP_SHIFT | (1ull << (Tag::IN_USE_SHIFT + 1));
  x87()->writeDoubleRegister(RegisterID(REG_FP0 + 2), 7.5);
  EXPECT_EQ(x87()->getX87STDouble(3), 7.5) << "ST(3) with TOP 6 is register 1";
  EXPECT_EQ(x87()->x87Underflow, 0u);
}

// Under 64-bit plus the pop that empties the stack returns to double mode and counts the
// instruction's address: at the threshold the block ends for translation.
TEST_F(X87Stack, EmptyingTheStackLeavesExtendedModeAndCounts) {
  Scoped<std::uint32_t> threshold{&TRANSLATION_THRESHOLD, 1};
  Scoped<bool> translating{&INTERPRET_ONLY, false};
  x87()->currentAddress = 0x8048000;
  for (int round = 0; round < 3; ++round) {
    x87()->runningTag = Tag::F80;
    // The only valid register is pushed and popped again, so each round empties the stack and
    // counts currentAddress once. With threshold 1 the first two rounds keep running and the third
    // asks for translation.
    x87()->pushX87Extended(int64_to_floatx80(1));
    x87()->popX87Extended(false);
    EXPECT_EQ(x87()->runningTag & Tag::F80, 0u);
    EXPECT_EQ(x87()->status, round < 2 ? GenericSubjectInterpreter::RUNNING : GenericSubjectInterpreter::TRANSLATE)
        << "round " << round;
  }
}

TEST_F(X87Stack, InitialiseResetsTheEnvironmentAndLeavesExtendedModeOnce) {
  Scoped<std::uint32_t> threshold{&TRANSLATION_THRESHOLD, 0};
  x87()->currentAddress = 0x8048010;
  // Every field that the reset must clear starts out set: the fault, all valid bits and TOP 3.
  x87()->runningTag = Tag::F80 | Tag::X87_STACK_FAULT | (0xFFull << Tag::IN_USE_SHIFT) | (3ull << Tag::TOP_SHIFT);
  for (RegisterID id : {REG_FPC0, REG_FPC1, REG_FPC2, REG_FPC3, REG_FPIE, REG_FP_LASTOPCODE}) bench.setWord(id, 1);
  std::fesetround(FE_UPWARD);
  x87()->initialiseX87();
  EXPECT_EQ(bench.word(REG_FPCW), 0x37Fu);
  // Two tag bits per register, and 3 means empty, so all ones is an empty stack.
  EXPECT_EQ(bench.word(REG_FPTAG), 0xFFFFu);
  for (RegisterID id : {REG_FPC0, REG_FPC1, REG_FPC2, REG_FPC3, REG_FPIE, REG_FP_LASTOPCODE})
    EXPECT_EQ(bench.word(id), 0u) << id;
  EXPECT_EQ(x87()->runningTag & (Tag::F80 | Tag::X87_STACK_FAULT | Tag::TOP_MASK | Tag::IN_USE_MASK), 0u);
  EXPECT_EQ(std::fegetround(), FE_TONEAREST);
  // Threshold 0: the first count enters the address, the second would translate.
  EXPECT_EQ(x87()->status, GenericSubjectInterpreter::RUNNING) << "the address is counted once";
}

TEST_F(X87Stack, LoadEnvironmentTakesControlStatusAndTags) {
  bench.mapSubjectPages(DATA, 1, PROT_READ | PROT_WRITE);
  // Control, status, tags, instruction offset, opcode above selector, operand offset, operand
  // selector. Status 0x4740 sets C3, C2, C1, C0 and the stack-fault bit but not the invalid bit; 5
  // << 11 is TOP. Control 0x0C7F has rounding field 3, toward zero.
  const std::uint32_t image[7] = {0x0C7F, 0x4740 | (5 << 11), 0xFFF3, 0x8048123, 0x07DD0023, 0x9000, 0x2B};
  for (int i = 0; i < 7; ++i) Bench::putLittle(DATA + 4 * i, image[i], 4);
  x87()->loadX87Environment32(DATA);
  EXPECT_EQ(bench.word(REG_FPCW), 0x0C7Fu);
  EXPECT_EQ(std::fegetround(), FE_TOWARDZERO);
  EXPECT_EQ(topOf(x87()->runningTag), 5u);
  EXPECT_NE(x87()->runningTag & Tag::X87_STACK_FAULT, 0u);
  EXPECT_EQ(bench.word(REG_FPC0), 1u);
  EXPECT_EQ(bench.word(REG_FPC1), 1u);
  EXPECT_EQ(bench.word(REG_FPC2), 1u);
  EXPECT_EQ(bench.word(REG_FPC3), 1u);
  EXPECT_EQ(bench.word(REG_FPIE), 0u);
  EXPECT_EQ(validMask(x87()->runningTag), 0x02u) << "only register 1's tag field is not 3";
  EXPECT_EQ(bench.word(REG_FPTAG), 0xFFF3u);
  EXPECT_EQ(bench.word(REG_FP_IPTR_OFFSET), 0x8048123u);
  EXPECT_EQ(bench.word(REG_FP_IPTR_SEL), 0x23u);
  EXPECT_EQ(bench.word(REG_FP_LASTOPCODE), 0x07DDu);
  EXPECT_EQ(bench.word(REG_FP_OPTR_OFFSET), 0x9000u);
  EXPECT_EQ(bench.word(REG_FP_OPTR_SEL), 0x2Bu);
  // A second load with a zero status and all tags empty shows that the fault and valid bits are
  // replaced, not merged with the old ones.
  Bench::putLittle(DATA + 4, 0, 4);
  Bench::putLittle(DATA + 8, 0xFFFF, 4);
  x87()->loadX87Environment32(DATA);
  EXPECT_EQ(x87()->runningTag & (Tag::X87_STACK_FAULT | Tag::IN_USE_MASK), 0u);
}

// MMX values written by translated code come back to the stack at the next block start.
TEST_F(X87Stack, MMXValuesReturnToTheStack) {
  bench.setWord(REG_MM0 + 4 * 2, 0x12345678);
  bench.setWord(REG_MM0 + 4 * 2 + 1, 0x9ABCDEF0);
  for (std::uint32_t policy : {X87_64BIT, X87_64BIT_PLUS}) {
    SCOPED_TRACE(policy);
    Scoped<std::uint32_t> setting{&X87_PRECISION_TYPE, policy};
    // Shadow bit 2 marks MM2 as written. It returns as ST(2), which with TOP 7 is physical
    // register (7 + 2) & 7 = 1.
    x87()->runningTag = Tag::MMX | (1ull << (Tag::EXACT_INTEGER_SHIFT + 2)) | (std::uint64_t(7) << Tag::TOP_SHIFT);
    x87()->prepareX87ForBlock();
    EXPECT_EQ(x87()->runningTag & (Tag::MMX | (0xFFull << Tag::EXACT_INTEGER_SHIFT)), 0u);
    if (policy == X87_64BIT_PLUS) {
      EXPECT_NE(x87()->runningTag & Tag::F80, 0u);
      floatx80 value = x87()->readExtendedRegister(RegisterID(REG_FP0_80BIT + 4 * 1));
      // The 80-bit slot takes the MMX bits unchanged as its significand, under a sign and exponent
      // of all ones. A double slot cannot hold that, so the 64-bit policy stores the indefinite.
      EXPECT_EQ(value.high, 0xFFFF);
      EXPECT_EQ(value.low, 0x123456789ABCDEF0ULL);
    } else {
      EXPECT_EQ(x87()->runningTag & Tag::F80, 0u);
      EXPECT_EQ(bitsOf(x87()->readDoubleRegister(RegisterID(REG_FP0 + 2 * 1))), DOUBLE_INDEFINITE);
    }
  }
}

TEST_F(X87Stack, BlockStartReloadsTheRoundingModeAfterSSECode) {
  bench.setWord(REG_FPCW, 0x077F);  // RC 1, down
  x87()->runningTag = Tag::SSE;
  x87()->prepareX87ForBlock();
  EXPECT_EQ(std::fegetround(), FE_DOWNWARD);
  EXPECT_EQ(x87()->runningTag & Tag::SSE, 0u);
  // Upward differs from the control word's downward, so an unwanted reload would show.
  std::fesetround(FE_UPWARD);
  x87()->prepareX87ForBlock();
  EXPECT_EQ(std::fegetround(), FE_UPWARD) << "without the SSE bit the mode is left alone";
}

}  // namespace

}  // namespace x87RegisterStackTest
