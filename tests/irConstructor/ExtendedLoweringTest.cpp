// The lowering of the 80-bit nodes: each becomes its lowered or call class in place, keeping
// its identity and use count, over the halves of its operands; a second rewrite changes
// nothing, and an operand still in 80-bit form is lowered by the split whatever the order of
// the visits.
#include <vector>

#include <gtest/gtest.h>

#include "IRConsistency.h"
#include "IREvaluator.h"
#include "IRTestNodes.h"
#include "irBuilders/common/GenericExpressionInterface.h"
#include "irBuilders/common/GenericExpressionInterfaceIRMkI.h"
#include "irBuilders/rewrites/RewritePass.h"

namespace {

typedef GenericExpressionInterface GEI;

class ExtendedLowering : public ::testing::Test {
 public:
  IR* ir() { return test.ir(); }
  // An 80-bit value assembled from two leaves.
  Expression* extended() { return GEI::createExtendedFromPartsExpr(ir(), makeLeaf(ir()), makeLeaf(ir())); }
  IRTestContext test;
};

TEST_F(ExtendedLowering, eachClassBecomesItsLoweredOrCallClassInPlace) {
  const struct {
    const char* name;
    Expression* (*build)(ExtendedLowering*);
    std::uint32_t type;
    std::uint32_t operands;
    bool twoResults;
  } cases[] = {
      {"add", [](ExtendedLowering* t) { return GEI::createAddExtendedExpr(t->ir(), t->extended(), t->extended()); },
       AddExtendedCallExpr::TYPE, 4, true},
      {"sub", [](ExtendedLowering* t) { return GEI::createSubExtendedExpr(t->ir(), t->extended(), t->extended()); },
       SubExtendedCallExpr::TYPE, 4, true},
      {"mul", [](ExtendedLowering* t) { return GEI::createMulExtendedExpr(t->ir(), t->extended(), t->extended()); },
       MulExtendedCallExpr::TYPE, 4, true},
      {"div", [](ExtendedLowering* t) { return GEI::createDivExtendedExpr(t->ir(), t->extended(), t->extended()); },
       DivExtendedCallExpr::TYPE, 4, true},
      {"neg", [](ExtendedLowering* t) { return GEI::createNegExtendedExpr(t->ir(), t->extended()); },
       NegExtendedLoweredExpr::TYPE, 2, true},
      {"abs", [](ExtendedLowering* t) { return GEI::createAbsExtendedExpr(t->ir(), t->extended()); },
       AbsExtendedLoweredExpr::TYPE, 2, true},
      {"compare",
       [](ExtendedLowering* t) { return GEI::createCompareExtendedExpr(t->ir(), t->extended(), t->extended()); },
       CompareExtendedLoweredExpr::TYPE, 4, false},
      {"constant", [](ExtendedLowering* t) { return GEI::createExtendedConstExpr(t->ir(), 4, 5); },
       ExtendedConstLowerExpr::TYPE, 0, true},
      {"parts", [](ExtendedLowering* t) { return t->extended(); }, ExtendedShiftLoweredExpr::TYPE, 2, true},
      {"from int32", [](ExtendedLowering* t) { return GEI::createConvertInt32ToExtendedExpr(t->ir(), makeLeaf(t->ir())); },
       ConvertInt32ToExtendedLoweredExpr::TYPE, 1, true},
      {"from int64", [](ExtendedLowering* t) { return GEI::createConvertInt64ToExtendedExpr(t->ir(), makeLeaf(t->ir())); },
       ConvertInt64ToExtendedCallExpr::TYPE, 1, true},
      {"from single",
       [](ExtendedLowering* t) { return GEI::createConvertSingleToExtendedExpr(t->ir(), makeLeaf(t->ir())); },
       ConvertSingleToExtendedLoweredExpr::TYPE, 1, true},
      {"from double",
       [](ExtendedLowering* t) { return GEI::createConvertDoubleToExtendedExpr(t->ir(), makeLeaf(t->ir())); },
       ConvertDoubleToExtendedLoweredExpr::TYPE, 1, true},
      {"to int32", [](ExtendedLowering* t) { return GEI::createConvertExtendedToInt32Expr(t->ir(), t->extended()); },
       ConvertExtendedToInt32CallExpr::TYPE, 2, false},
      {"to int64", [](ExtendedLowering* t) { return GEI::createConvertExtendedToInt64Expr(t->ir(), t->extended()); },
       ConvertExtendedToInt64CallExpr::TYPE, 2, false},
      {"to single", [](ExtendedLowering* t) { return GEI::createConvertExtendedToSingleExpr(t->ir(), t->extended()); },
       ConvertExtendedToSingleCallExpr::TYPE, 2, false},
      {"to double", [](ExtendedLowering* t) { return GEI::createConvertExtendedToDoubleExpr(t->ir(), t->extended()); },
       ConvertExtendedToDoubleCallExpr::TYPE, 2, false},
  };
  std::vector<AbstractOperation*> roots;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Expression* node = c.build(this);
    roots.insert(roots.end(), {node, node});
    AbstractOperation::incrementUseCount(node);
    AbstractOperation::incrementUseCount(node);
    rewriteNode(node);
    EXPECT_EQ(node->expressionType, c.type);
    EXPECT_EQ(node->useCount, 2);
    EXPECT_EQ(node->operandCount, c.operands);
    EXPECT_EQ(node->dataKind, 2u);
    EXPECT_EQ(node->sizeType, 6u);
    EXPECT_EQ(node->hasFlag(NodeFlag::MULTI_RESULT), c.twoResults);
    if (c.twoResults) {
      for (unsigned k = 0; k < 2; ++k) {
        EXPECT_EQ(node->getResult(k)->operands[0], node);
        EXPECT_EQ(node->getResult(k)->sizeType, 3u);
        EXPECT_EQ(node->getResult(k)->useCount, 0);
      }
    }
    // A second rewrite changes nothing.
    const std::uint16_t serial = node->serial;
    Expression* operands[4] = {};
    for (std::uint32_t i = 0; i < node->operandCount; ++i) operands[i] = node->operands[i];
    rewriteNode(node);
    EXPECT_EQ(node->serial, serial);
    EXPECT_EQ(node->expressionType, c.type);
    for (std::uint32_t i = 0; i < node->operandCount; ++i) EXPECT_EQ(node->operands[i], operands[i]);
    EXPECT_TRUE(useCountsAreConsistent(ir(), roots));
  }
}

// (a + b) * c: the multiply's operands are the add's results and c's halves, however the pass
// visits them; a conversion to double of an add lowers the add first.
TEST_F(ExtendedLowering, operandsAreLoweredBeforeTheirHalvesAreTaken) {
  Expression* a = extended();
  Expression* b = extended();
  Expression* c = extended();
  Expression* sum = GEI::createAddExtendedExpr(ir(), a, b);
  Expression* product = GEI::createMulExtendedExpr(ir(), sum, c);
  Expression* back = GEI::createConvertExtendedToDoubleExpr(ir(), GEI::createSubExtendedExpr(ir(), a, c));
  AbstractOperation::incrementUseCount(product);
  AbstractOperation::incrementUseCount(back);
  rewriteNode(product);  // before the add, which the split lowers
  rewriteNode(back);
  ASSERT_EQ(product->expressionType, MulExtendedCallExpr::TYPE);
  EXPECT_EQ(sum->expressionType, AddExtendedCallExpr::TYPE);
  EXPECT_EQ(product->operands[0], sum->getResult(0));
  EXPECT_EQ(product->operands[1], sum->getResult(1));
  EXPECT_EQ(product->operands[2], c->getResult(0));
  EXPECT_EQ(product->operands[3], c->getResult(1));
  ASSERT_EQ(back->expressionType, ConvertExtendedToDoubleCallExpr::TYPE);
  EXPECT_EQ(back->operands[0]->operands[0]->expressionType, SubExtendedCallExpr::TYPE);
  rewriteBasicBlock(ir(), true);
  EXPECT_TRUE(noLoweredClassSurvives(ir()));
  EXPECT_TRUE(useCountsAreConsistent(ir(), {product, back}));
}

// An x87 register restored from an MMX register: the parts with e = 0xFFFF give a sign and
// exponent word with bits 63 to 48 set and the rest clear.
TEST_F(ExtendedLowering, partsWithAllExponentBitsSet) {
  Expression* node = GEI::createExtendedFromPartsExpr(ir(), GenericExpressionInterfaceIRMkI::constant32(ir(), 5),
                                                      GenericExpressionInterfaceIRMkI::constant32(ir(), 0xFFFF));
  AbstractOperation::incrementUseCount(node);
  rewriteNode(node);
  Expression* high = node->getResult(1);
  AbstractOperation::incrementUseCount(high);
  IREvaluator evaluator;
  EXPECT_EQ(evaluator.evaluateExpression(high).low, 0xFFFF000000000000ull);
}

// The two words an 80-bit value is stored in memory as: the significand, and the sign and
// exponent in the low 16 bits, from a value in parts and from the results of an add, which
// the split lowers first.
TEST_F(ExtendedLowering, storedWordsAreTheHalvesOfTheValue) {
  typedef GenericExpressionInterfaceIRMkI MkI;
  Expression* value = GEI::createExtendedFromPartsExpr(ir(), GEI::createShiftLeft64ImmExpr(ir(), MkI::constant32(ir(), 3), 62),
                                                       MkI::constant32(ir(), 0xC001));
  Expression* significand = GEI::createExtendedSignificandExpr(ir(), value);
  Expression* word = GEI::createExtendedExponentWordExpr(ir(), value);
  Expression* sum = GEI::createAddExtendedExpr(ir(), extended(), extended());
  Expression* sumWord = GEI::createExtendedExponentWordExpr(ir(), sum);
  std::vector<AbstractOperation*> roots = {significand, word, sumWord};
  for (AbstractOperation* root : roots) AbstractOperation::incrementUseCount(root);
  rewriteBasicBlock(ir(), true);
  EXPECT_TRUE(noLoweredClassSurvives(ir()));
  EXPECT_TRUE(useCountsAreConsistent(ir(), roots));
  EXPECT_EQ(significand->operands[0], value->getResult(0));
  EXPECT_EQ(word->operands[0], value->getResult(1));
  EXPECT_EQ(sumWord->operands[0], sum->getResult(1));
  EXPECT_EQ(sum->expressionType, AddExtendedCallExpr::TYPE);
  IREvaluator evaluator;
  EXPECT_EQ(evaluator.evaluateExpression(significand).low, 0xC000000000000000ull);
  EXPECT_EQ(evaluator.evaluateExpression(word).low, 0xC001u);
}

}  // namespace
