/*
 * Routes x87 add, subtract, multiply and divide to the node builder for the block's precision.
 * Each public function hands its own constant table to one shared selector, which calls through
 * the chosen member pointer and returns that builder's node unchanged.
 */
#include "irConstructor/Sx86/IRFloatingPointAdapters.h"

namespace {

// The three builders of one operation.
struct FpOperation {
  // The builders are virtual, so a call through these pointers runs the override of the object
  // passed in. The extended builder takes no option and therefore needs a pointer type of its own.
  IRExpression* (IRFloatingPointBuilders::*extended)(IRExpression*, IRExpression*);
  IRExpression* (IRFloatingPointBuilders::*doublePrecision)(IRExpression*, IRExpression*, int);
  IRExpression* (IRFloatingPointBuilders::*singlePrecision)(IRExpression*, IRExpression*, int);
};

IRExpression* adapt(const FpOperation& operation, IRFloatingPointBuilders* builders, FpPrecisionCode code,
                    IRExpression* a, IRExpression* b) {
  // No code is rejected: 5 takes this line, 4 the next, and a 3 or a 0 falls through to the single
  // builder.
  if (code == FP_PRECISION_EXTENDED) return (builders->*operation.extended)(a, b);
  if (code == FP_PRECISION_DOUBLE) return (builders->*operation.doublePrecision)(a, b, 0);
  return (builders->*operation.singlePrecision)(a, b, 0);
}

// Entries are positional: extended, double, single. The last two share a type, so swapping them
// would still compile but build nodes at the wrong precision.
const FpOperation ADD = {&IRFloatingPointBuilders::AddExtendedExpr, &IRFloatingPointBuilders::AddDoubleExpr,
                         &IRFloatingPointBuilders::AddSingleExpr};
const FpOperation SUBTRACT = {&IRFloatingPointBuilders::SubExtendedExpr, &IRFloatingPointBuilders::SubDoubleExpr,
                              &IRFloatingPointBuilders::SubSingleExpr};
const FpOperation MULTIPLY = {&IRFloatingPointBuilders::MulExtendedExpr, &IRFloatingPointBuilders::MulDoubleExpr,
                              &IRFloatingPointBuilders::MulSingleExpr};
const FpOperation DIVIDE = {&IRFloatingPointBuilders::DivExtendedExpr, &IRFloatingPointBuilders::DivDoubleExpr,
                            &IRFloatingPointBuilders::DivSingleExpr};

}  // namespace

IRExpression* adaptFpAdd(IRFloatingPointBuilders* builders, FpPrecisionCode code, IRExpression* a, IRExpression* b) {
  return adapt(ADD, builders, code, a, b);
}

IRExpression* adaptFpSubtract(IRFloatingPointBuilders* builders, FpPrecisionCode code, IRExpression* a,
                              IRExpression* b) {
  // Order matters here and in division: a reaches the builder as the left operand.
  return adapt(SUBTRACT, builders, code, a, b);
}

IRExpression* adaptFpMultiply(IRFloatingPointBuilders* builders, FpPrecisionCode code, IRExpression* a,
                              IRExpression* b) {
  return adapt(MULTIPLY, builders, code, a, b);
}

IRExpression* adaptFpDivide(IRFloatingPointBuilders* builders, FpPrecisionCode code, IRExpression* a, IRExpression* b) {
  return adapt(DIVIDE, builders, code, a, b);
}
