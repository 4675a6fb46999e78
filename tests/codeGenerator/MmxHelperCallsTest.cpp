// The MMX classes' helper calls: the words of each way of passing (the operands stored to
// their slots before the register save, the context into r3, the helper's descriptor, the
// restore, the result loaded), and the calls run on the real helpers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

#include "NodeGenerateHarness.h"
#include "codeGenerator/Sx86-Tppc/RoutineCalls.h"
#include "codeGenerator/Sx86-Tppc/SimdMmxHelpers.h"
#include "translationDataManager/common/RunModeWords.h"
#include "utilities/Tppc/PowerPCEncoders.h"
#include "utilities/common/ScopedLink.h"

namespace mmxHelperCallsTest {

using namespace codegentest;

namespace {

constexpr std::uint32_t BIG_ENDIAN_GLUE = 2;
constexpr TRegID R3 = 3, R4 = 4, R5 = 5, R6 = 6, R7 = 7, R11 = 11;

TargetAddress descriptorOf(void (*helper)(ThreadContext*)) { return reinterpret_cast<TargetAddress>(helper); }

using MmxHelperCalls = NodeGenerateTest;

std::vector<std::uint32_t> joined(std::vector<std::uint32_t> a, const std::vector<std::uint32_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// PXOR with its operands in r5 and r6 and its result in r7, word for word.
TEST_F(MmxHelperCalls, PxorStoresItsOperandsCallsItsHelperAndLoadsTheResult) {
  ScopedLink<std::uint32_t> order(glueSelector, BIG_ENDIAN_GLUE);
  restartBuffer();
  backEnd.plantSaveForCall();
  backEnd.emit(ppcMr(R3, R4));
  backEnd.plantCallToAddress(descriptorOf(&simd_MmxPxor), R11, true);
  backEnd.plantRestoreAfterCall();
  const std::vector<std::uint32_t> call = emitted();
  ASSERT_GE(call.size(), 4u);

  restart();
  generate(node<MmxPxorExpr>({R7, R5, R6}));
  EXPECT_EQ(emitted(), joined(joined({ppcStd(R5, 576, R4), ppcStd(R6, 592, R4)}, call), {ppcLd(R7, 560, R4)}));
  // The call itself: the descriptor's entry through r11 into the link register.
  std::vector<std::uint32_t> words = emitted();
  EXPECT_NE(std::find(words.begin(), words.end(), ppcLd(R11, 0, R11)), words.end());
  EXPECT_NE(std::find(words.begin(), words.end(), ppcMtlr(R11)), words.end());
  EXPECT_NE(std::find(words.begin(), words.end(), ppcBlrl()), words.end());
}

// The other ways of passing, one class each: an operand and the immediate, one operand,
// PINSRW's destination, word and index.
TEST_F(MmxHelperCalls, EachShapePassesItsOperandsToItsHelper) {
  ScopedLink<std::uint32_t> order(glueSelector, BIG_ENDIAN_GLUE);
  struct Shape {
    const char* name;
    std::function<AbstractOperation*(MmxHelperCalls*)> make;
    std::function<void()> expected;
  };
  const Shape shapes[] = {
      {"operand and immediate", [](MmxHelperCalls* t) { return t->node<MmxPsrlqImmExpr>({R7, R5}, {4}); },
       [] { plantCallWithMmxOperandAndImmediate(descriptorOf(&simd_MmxPsrlqImm), R7, R5, 4); }},
      {"one operand", [](MmxHelperCalls* t) { return t->node<MmxPmovmskbExpr>({R7, R5}); },
       [] { plantCallWithOneMmxOperand(descriptorOf(&simd_MmxPmovmskb), R7, R5); }},
      {"word insert", [](MmxHelperCalls* t) { return t->node<MmxPinsrwExpr>({R7, R5, R6}, {6}); },
       [] { plantCallInsertingMmxWord(descriptorOf(&simd_MmxPinsrw), R7, R5, R6, 6); }},
  };
  for (const Shape& s : shapes) {
    SCOPED_TRACE(s.name);
    restart();
    s.expected();
    const std::vector<std::uint32_t> expected = emitted();
    restart();
    generate(s.make(this));
    EXPECT_EQ(emitted(), expected);
  }
}

// Run: every shape's node computes its instruction through its helper.
TEST_F(MmxHelperCalls, TheCallsRunTheirHelpers) {
  struct Run {
    const char* name;
    std::function<AbstractOperation*(MmxHelperCalls*)> make;
    std::uint64_t r5, r6, result;
  };
  const Run runs[] = {
      {"PXOR", [](MmxHelperCalls* t) { return t->node<MmxPxorExpr>({R7, R5, R6}); }, 0xFF00FF0012345678,
       0x0F0F0F0F00000000, 0xF00FF00F12345678},
      {"PSUBB takes the destination first", [](MmxHelperCalls* t) { return t->node<MmxPsubbExpr>({R7, R5, R6}); },
       0x0000000000000005, 0x0000000000000007, 0x00000000000000FE},
      {"PSRLQ by 4", [](MmxHelperCalls* t) { return t->node<MmxPsrlqImmExpr>({R7, R5}, {4}); }, 0x8000000000000010, 0,
       0x0800000000000001},
      {"PMOVMSKB", [](MmxHelperCalls* t) { return t->node<MmxPmovmskbExpr>({R7, R5}); }, 0x80000000000000FF, 0, 0x81},
      {"PINSRW word 2", [](MmxHelperCalls* t) { return t->node<MmxPinsrwExpr>({R7, R5, R6}, {2}); },
       0x1111222233334444, 0xABCD9999, 0x1111999933334444},
      {"the result in the operand's register", [](MmxHelperCalls* t) { return t->node<MmxPaddwExpr>({R5, R5, R6}); },
       0x0001000200030004, 0x0010002000300040, 0x0011002200330044},
  };
  for (const Run& r : runs) {
    SCOPED_TRACE(r.name);
    restart();
    AbstractOperation* n = r.make(this);
    setGpr(R5, r.r5);
    setGpr(R6, r.r6);
    generate(n);
    const std::uint64_t* result = keep(static_cast<TRegID>(n->registerSlots[0]));
    const std::uint64_t* kept = keep(R6);
    finishAndRun();
    EXPECT_EQ(*result, r.result);
    EXPECT_EQ(*kept, r.r6) << "r6 kept across the call";
  }
}

}  // namespace

}  // namespace mmxHelperCallsTest
