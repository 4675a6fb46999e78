// The x87 and 80-bit nodes whose results take an operand's register: each sequence reads its
// operands before it writes a result, so a result over either operand still holds the value.
#include <cfenv>
#include <cstdint>
#include <cstring>

#include <gtest/gtest.h>

#include "NodeGenerateHarness.h"
#include "irManager/common/NodeConstruction.h"
#include "utilities/Tlinux/TargetPlatform.h"
#include "utilities/common/ScopedLink.h"

namespace x87NodeRegistersTest {

using namespace codegentest;

namespace {

constexpr TRegID R5 = 5, R6 = 6, R7 = 7, F1 = FIRST_FPR + 1, F2 = FIRST_FPR + 2, F9 = FIRST_FPR + 9;
constexpr unsigned FIRST_SCRATCH = 1 + AbstractOperation::MAX_OPERANDS;

std::uint64_t bitsOf(double value) {
  std::uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

class X87NodeRegisters : public NodeGenerateTest {};

// FCMOV with the result in B's register and in C's.
TEST_F(X87NodeRegisters, ConditionalMoveOverEitherOperand) {
  for (std::uint64_t condition : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{1} << 40}) {
    for (TRegID into : {F1, F2}) {
      SCOPED_TRACE(testing::Message() << condition << " into f" << into - FIRST_FPR);
      restart();
      setGpr(R5, condition);
      setFpr(F1, bitsOf(1.5));
      setFpr(F2, bitsOf(-2.25));
      auto* made = node<X87ConditionalMoveExpr>({into, R5, F1, F2});
      made->registerSlots[FIRST_SCRATCH] = F9;
      generate(made);
      const std::uint64_t* result = keep(into);
      finishAndRun();
      EXPECT_EQ(*result, bitsOf(static_cast<std::uint32_t>(condition) == 0 ? 1.5 : -2.25));
    }
  }
}

// FRNDINT in place on both paths, under round to nearest (the rounding control 0 in B).
TEST_F(X87NodeRegisters, RoundToIntegerInPlace) {
  const struct {
    double a, rounded;
  } cases[] = {{2.5, 2.0}, {3.5, 4.0}, {-0.4, -0.0}, {3.7, 4.0}, {1e300, 1e300}, {-0x1p63, -0x1p63}};
  for (bool roundInstructions : {false, true}) {
    ScopedLink<bool> platform(littleEndianModeAvailable, roundInstructions);
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << c.a << (roundInstructions ? " flag set" : " flag clear"));
      restart();
      setFpr(F1, bitsOf(c.a));
      setGpr(R5, 0);
      auto* made = node<X87RoundToIntegerExpr>({F1, F1, R5});
      made->registerSlots[FIRST_SCRATCH] = F9;
      generate(made);
      const std::uint64_t* result = keep(F1);
      finishAndRun();
      EXPECT_EQ(*result, bitsOf(c.rounded));
    }
  }
}

// The sign operations of the lowered 80-bit nodes with the results exchanged over the operands:
// the significand into the sign-and-exponent word's register and back.
TEST_F(X87NodeRegisters, SignOperationsWithResultsOverTheOperands) {
  const std::uint64_t significand = 0xC000000000000001ull, placed = 0x4000ull << 48;
  for (bool negate : {false, true}) {
    SCOPED_TRACE(negate ? "negate" : "absolute value");
    restart();
    setGpr(R5, significand);
    setGpr(R6, negate ? placed : placed | 1ull << 63);
    AbstractOperation* made = negate ? static_cast<AbstractOperation*>(node<NegExtendedLoweredExpr>({R7, R5, R6}))
                                     : static_cast<AbstractOperation*>(node<AbsExtendedLoweredExpr>({R7, R5, R6}));
    attachResults(static_cast<MultiResultExpr*>(made));
    made->getResult(0)->registerSlots[0] = R6;
    made->getResult(1)->registerSlots[0] = R5;
    for (unsigned k = 0; k < 2; ++k) AbstractOperation::incrementUseCount(made->getResult(k));
    generate(made);
    const std::uint64_t* low = keep(R6);
    const std::uint64_t* high = keep(R5);
    finishAndRun();
    EXPECT_EQ(*low, significand);
    EXPECT_EQ(*high, negate ? placed | 1ull << 63 : placed);
  }
}

}  // namespace

}  // namespace x87NodeRegistersTest
