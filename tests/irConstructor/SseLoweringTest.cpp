// The lowering of the SSE classes that become one vector-unit class: the node is retyped in
// place, keeping its identity and use count, with the operands in the vector unit's order.
#include <gtest/gtest.h>

#include "IRConsistency.h"
#include "IREvaluator.h"
#include "IRTestNodes.h"
#include "irConstructor/common/GenericExpressionInterface.h"
#include "irConstructor/common/GenericExpressionInterfaceIRMkI.h"
#include "irManager/common/irManagerGlobals.h"

namespace {

typedef GenericExpressionInterface GEI;
typedef GenericExpressionInterfaceIRMkI MkI;

class SseLowering : public ::testing::Test {
 protected:
  IR* ir() { return test.ir(); }
  Expression* vector(std::uint64_t high, std::uint64_t low) {
    const std::uint64_t value[] = {high, low};
    return MkI::vectorConstant(ir(), value);
  }
  IRTestContext test;
};

TEST_F(SseLowering, theRetypeKeepsIdentityAndUseCountAndLeavesTheOldKey) {
  Expression* d = vector(0x0102030405060708, 0x090A0B0C0D0E0F10);
  Expression* s = vector(0x1112131415161718, 0x191A1B1C1D1E1F20);
  Expression* node = GEI::createSsePaddwExpr(ir(), d, s);
  Expression* user = GEI::createSsePsubwExpr(ir(), node, node);
  AbstractOperation::incrementUseCount(user);
  node->flags |= NodeFlag::MAY_FAULT;
  const std::uint16_t serial = node->serial;
  const std::int32_t uses = node->useCount;

  node->rewrite();
  EXPECT_EQ(node->expressionType, VectorAdd16Expr::TYPE);
  EXPECT_EQ(node->useCount, uses);
  EXPECT_NE(node->serial, serial);
  EXPECT_FALSE(node->hasFlag(NodeFlag::MAY_FAULT)) << "the high flag word is cleared";
  EXPECT_EQ(node->registerKind(), REGISTER_KIND_VECTOR);
  EXPECT_EQ(user->operands[0], node);
  // Neither the old key nor the new one finds the node.
  EXPECT_NE(GEI::createSsePaddwExpr(ir(), d, s), node);
  EXPECT_NE(GEI::createVectorAdd16Expr(ir(), d, s), node);
  user->rewrite();
  EXPECT_TRUE(useCountsAreConsistent(ir(), {user}));
}

TEST_F(SseLowering, exchangedOperandsPutTheSourceFirst) {
  Expression* d = vector(1, 2);
  Expression* s = vector(3, 4);
  struct Case {
    Expression* (*build)(IR*, Expression*, Expression*);
    std::uint32_t target;
    bool exchanged;
  };
  const Case cases[] = {
      {&GEI::createSsePandnExpr, VectorAndComplementExpr::TYPE, true},
      {&GEI::createSsePunpcklbwExpr, VectorMergeLow8Expr::TYPE, true},
      {&GEI::createSsePunpckhdqExpr, VectorMergeHigh32Expr::TYPE, true},
      {&GEI::createSsePacksswbExpr, VectorPackSigned16SaturateExpr::TYPE, true},
      {&GEI::createSsePcmpgtbExpr, VectorGtSigned8Expr::TYPE, false},
      {&GEI::createSsePxorExpr, VectorXorExpr::TYPE, false},
  };
  std::vector<AbstractOperation*> roots;
  for (const Case& c : cases) {
    Expression* node = c.build(ir(), d, s);
    AbstractOperation::incrementUseCount(node);
    roots.push_back(node);
    IREvaluator before;
    const IRValue value = before.evaluateExpression(node);
    node->rewrite();
    EXPECT_EQ(node->expressionType, c.target);
    EXPECT_EQ(node->operands[0], c.exchanged ? s : d);
    EXPECT_EQ(node->operands[1], c.exchanged ? d : s);
    IREvaluator after;
    EXPECT_EQ(after.evaluateExpression(node), value) << c.target;
    EXPECT_TRUE(useCountsAreConsistent(ir(), roots));
  }
  EXPECT_TRUE(noLoweredClassSurvives(ir()));

  // A value unpacked with itself: the same node in both places, its count unchanged.
  Expression* both = GEI::createSsePunpcklbwExpr(ir(), d, d);
  AbstractOperation::incrementUseCount(both);
  roots.push_back(both);
  const std::int32_t uses = d->useCount;
  both->rewrite();
  EXPECT_EQ(d->useCount, uses);
  EXPECT_TRUE(useCountsAreConsistent(ir(), roots));
}

// A permute of one source holds it in both data places (counted once more), a shuffle of a
// value with itself keeps its count, and equal controls are one constant.
TEST_F(SseLowering, permutesCountTheirSourcesAndShareControls) {
  Expression* d = vector(0x0102030405060708, 0x090A0B0C0D0E0F10);
  Expression* s = vector(0x1112131415161718, 0x191A1B1C1D1E1F20);
  std::vector<AbstractOperation*> roots;
  auto lower = [&](Expression* node) {
    AbstractOperation::incrementUseCount(node);
    roots.push_back(node);
    const IRValue value = IREvaluator().evaluateExpression(node);
    node->rewrite();
    EXPECT_EQ(node->expressionType, VectorPermuteExpr::TYPE);
    EXPECT_EQ(IREvaluator().evaluateExpression(node), value);
    EXPECT_TRUE(useCountsAreConsistent(ir(), roots));
    return node;
  };
  const std::int32_t dUses = d->useCount;
  Expression* both = lower(GEI::createSseShufpsExpr(ir(), d, d, 0x1B));
  EXPECT_EQ(both->operands[0], d);
  EXPECT_EQ(both->operands[1], d);
  EXPECT_EQ(d->useCount, dUses + 2);
  Expression* reversed = lower(GEI::createSsePshufdExpr(ir(), s, 0x1B));
  EXPECT_EQ(reversed->operands[0], s);
  EXPECT_EQ(reversed->operands[1], s);
  EXPECT_EQ(s->useCount, 2);
  EXPECT_EQ(lower(GEI::createSsePshufdExpr(ir(), d, 0x1B))->operands[2], reversed->operands[2]);
  EXPECT_NE(lower(GEI::createSsePshufdExpr(ir(), d, 0x1C))->operands[2], reversed->operands[2]);
  EXPECT_NE(lower(GEI::createSseShufpdExpr(ir(), d, s, 1))->operands[2],
            lower(GEI::createSseShufpdExpr(ir(), d, s, 2))->operands[2]);
  EXPECT_EQ(lower(GEI::createSseShufpdExpr(ir(), s, d, 1))->operands[2],
            lower(GEI::createSseShufpdExpr(ir(), s, d, 0xFD))->operands[2]) << "bits 2-7 count for nothing";
  EXPECT_TRUE(noLoweredClassSurvives(ir()));
}

TEST_F(SseLowering, theCheckersFindWhatARewriteLeftWrong) {
  Expression* node = GEI::createSsePaddbExpr(ir(), vector(1, 2), vector(3, 4));
  AbstractOperation::incrementUseCount(node);
  EXPECT_FALSE(noLoweredClassSurvives(ir()));
  node->operands[1]->useCount += 1;
  EXPECT_FALSE(useCountsAreConsistent(ir(), {node}));
}

}  // namespace
