// The SSE composites: scalar and packed double arithmetic of extractions, generic nodes and
// inserts, valued by the reference evaluator.
#include <cstdint>

#include <gtest/gtest.h>

#include "IREvaluator.h"
#include "IRTestNodes.h"
#include "irBuilders/common/GenericExpressionInterface.h"
#include "irBuilders/common/GenericExpressionInterfaceIRMkI.h"
#include "irBuilders/common/SseComposites.h"
#include "irManager/common/irManagerGlobals.h"

namespace {

typedef GenericExpressionInterface GEI;
typedef GenericExpressionInterfaceIRMkI MkI;

class SseComposites : public ::testing::Test {
 protected:
  IR* ir() { return test.ir(); }
  // A vector constant of its low and high 64 bits.
  Expression* vector(std::uint64_t low, std::uint64_t high) {
    const std::uint64_t value[] = {high, low};
    return MkI::vectorConstant(ir(), value);
  }
  IRValue evaluate(Expression* node) { return IREvaluator().evaluateExpression(node); }
  IRTestContext test;
};

const std::uint64_t ONE = 0x3FF0000000000000ull, TWO = 0x4000000000000000ull, FOUR = 0x4010000000000000ull;
const std::uint64_t SEVEN = 0x401C000000000000ull, SIXTEEN = 0x4030000000000000ull;
const std::uint64_t MINUS_ZERO = 0x8000000000000000ull, NAN_BITS = 0x7FF8000000000000ull;

// SQRTSS and SQRTSD replace element 0 of the destination by the root of the source's and
// keep the destination's other elements: sqrtss of (9, 8, 7, 6) into (1, 2, 3, 4) is
// (3, 2, 3, 4).
TEST_F(SseComposites, rootsKeepTheDestinationsOtherElements) {
  Expression* a = vector(0x400000003F800000ull, 0x4080000040400000ull);  // singles 1, 2, 3, 4
  Expression* b = vector(0x4100000041100000ull, 0x40C0000040E00000ull);  // singles 9, 8, 7, 6
  EXPECT_EQ(evaluate(buildScalarSqrtSingle(ir(), a, b)), (IRValue{0x4000000040400000ull, 0x4080000040400000ull}));
  EXPECT_EQ(evaluate(buildScalarSqrtDoubleInsert(ir(), vector(ONE, TWO), vector(SIXTEEN, SEVEN))),
            (IRValue{FOUR, TWO}));
}

// A table of scalar and packed double cases: element 0 computed, element 1 of a kept (or
// computed for the packed forms); MAXSD takes b0 on equal zeros and on a NaN.
TEST_F(SseComposites, doubleCompositesComputeTheirElements) {
  typedef Expression* (*Composite)(IR*, Expression*, Expression*);
  const struct {
    const char* name;
    Composite build;
    std::uint64_t a0, a1, b0, b1;
    IRValue result;
  } cases[] = {
      {"add", buildScalarAddDoubleInsert, ONE, SEVEN, TWO, SIXTEEN, {0x4008000000000000ull, SEVEN}},
      {"sub", buildScalarSubDoubleInsert, ONE, SEVEN, TWO, SIXTEEN, {0xBFF0000000000000ull, SEVEN}},
      {"mul", buildScalarMulDoubleInsert, TWO, SEVEN, TWO, SIXTEEN, {FOUR, SEVEN}},
      {"div", buildScalarDivDoubleInsert, FOUR, SEVEN, TWO, SIXTEEN, {TWO, SEVEN}},
      {"max zeros", buildScalarMaxDoubleInsert, 0, SEVEN, MINUS_ZERO, SIXTEEN, {MINUS_ZERO, SEVEN}},
      {"max NaN", buildScalarMaxDoubleInsert, NAN_BITS, SEVEN, TWO, SIXTEEN, {TWO, SEVEN}},
      {"max", buildScalarMaxDoubleInsert, FOUR, SEVEN, TWO, SIXTEEN, {FOUR, SEVEN}},
      {"packed add", buildPackedAddDouble, ONE, ONE, TWO, SEVEN, {0x4008000000000000ull, 0x4020000000000000ull}},
      {"packed div", buildPackedDivDouble, FOUR, SIXTEEN, TWO, FOUR, {TWO, FOUR}},
      {"unpack low", buildUnpackLowDouble, ONE, SEVEN, TWO, SIXTEEN, {ONE, TWO}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(evaluate(c.build(ir(), vector(c.a0, c.a1), vector(c.b0, c.b1))), c.result);
  }
}

// The scalar composites share the scalars of earlier ones: a second MULSD on the first's
// result extracts nothing, one scalar twice is extracted once, operand order counts.
TEST_F(SseComposites, scalarsComeStraightFromEarlierInserts) {
  Expression* a = makeLeaf(ir());
  Expression* b = makeLeaf(ir());
  Expression* first = buildScalarMulDoubleInsert(ir(), a, b);
  Expression* product = first->operands[1];
  const std::uint16_t serial = irNodeSerialCounter;
  Expression* second = buildScalarMulDoubleInsert(ir(), first, b);
  EXPECT_EQ(second->operands[1]->operands[0], product);
  EXPECT_EQ(static_cast<std::uint16_t>(irNodeSerialCounter - serial), 2u) << "the product and the insert";

  Expression* sum = buildScalarAddSingle(ir(), a, a)->operands[1];
  EXPECT_EQ(sum->expressionType, AddSingleExpr::TYPE);
  EXPECT_EQ(sum->operands[0], sum->operands[1]);
  EXPECT_NE(buildScalarSubDoubleInsert(ir(), a, b)->operands[1], buildScalarSubDoubleInsert(ir(), b, a)->operands[1]);

  Expression* pair = buildUnpackLowDouble(ir(), a, a);
  EXPECT_EQ(pair->operands[0], pair->operands[1]);

  const std::uint16_t before = irNodeSerialCounter;
  Expression* quotient = buildPackedDivDouble(ir(), makeLeaf(ir()), makeLeaf(ir()));
  EXPECT_LE(static_cast<std::uint16_t>(irNodeSerialCounter - before), 2u + 7u);
  EXPECT_EQ(quotient->expressionType, VectorFromDoublesExpr::TYPE);
  EXPECT_LT(quotient->operands[0]->serial, quotient->operands[1]->serial) << "element 0 first";
  EXPECT_EQ(GEI::createVectorExtractDoubleImmExpr(ir(), quotient, 1), quotient->operands[1]);
}

// CVTTSD2SI of a scalar sum is the truncating conversion of the sum.
TEST_F(SseComposites, truncatingConversionOfAScalarResult) {
  Expression* sum = buildScalarAddDoubleInsert(ir(), vector(0xC004000000000000ull, 0), vector(ONE, 0));  // -2.5 + 1
  Expression* converted = GEI::createSseCvttsd2siExpr(ir(), sum);
  EXPECT_EQ(converted, GEI::createConvertDoubleToInt32TruncateExpr(ir(), sum->operands[1]));
  EXPECT_EQ(evaluate(converted).low & 0xFFFFFFFFu, 0xFFFFFFFFu);
}

}  // namespace
