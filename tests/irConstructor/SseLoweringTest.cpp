// The lowering of the SSE classes that become one vector-unit class: the node is retyped in
// place, keeping its identity and use count, with the operands in the vector unit's order.
#include <gtest/gtest.h>

#include "IRConsistency.h"
#include "IREvaluator.h"
#include "IRTestNodes.h"
#include "irBuilders/common/GenericExpressionInterface.h"
#include "irBuilders/common/GenericExpressionInterfaceIRMkI.h"
#include "irBuilders/rewrites/RewritePass.h"
#include "irManager/common/NodeConstruction.h"
#include "irManager/common/irManagerGlobals.h"

namespace {

typedef GenericExpressionInterface GEI;
typedef GenericExpressionInterfaceIRMkI MkI;

// A node of a class no builder makes.
template <class Node>
Expression* make(IR* ir, Expression* a, Expression* b) {
  // The nodes made here have exactly two operands and no immediates. A class that needs something
  // else in the second place, such as the integer-to-double merge below, gets it passed as b.
  Expression* const operands[] = {a, b};
  return buildShared<Node>(ir, operands, nullptr, false);
}

// Each test builds SSE nodes in the IR of its own fixture, counts them as roots, calls rewriteNode
// and then looks at the same pointer again, since the lowering changes a node in place. googletest
// constructs a new fixture for each test, so use counts and shared nodes do not carry over from
// one test to the next.
class SseLowering : public ::testing::Test {
 protected:
  IR* ir() { return test.ir(); }
  // The high 64 bits come first, both in the parameters and in the array given to vectorConstant.
  // An IRValue in the tables below is written the other way round, low half first, so the two must
  // not be copied into each other unswapped.
  Expression* vector(std::uint64_t high, std::uint64_t low) {
    const std::uint64_t value[] = {high, low};
    return MkI::vectorConstant(ir(), value);
  }
  IRTestContext test;
};

// Follows one node through its rewrite while another node still points to it: the pointer and the
// use count have to survive, while the type, the serial and the flags change.
TEST_F(SseLowering, theRetypeKeepsIdentityAndUseCountAndLeavesTheOldKey) {
  Expression* d = vector(0x0102030405060708, 0x090A0B0C0D0E0F10);
  Expression* s = vector(0x1112131415161718, 0x191A1B1C1D1E1F20);
  Expression* node = GEI::createSsePaddwExpr(ir(), d, s);
  // The user holds the node in both operand places, so the node's count has to cover two uses by
  // one user.
  Expression* user = GEI::createSsePsubwExpr(ir(), node, node);
  AbstractOperation::incrementUseCount(user);
  // Set by hand, so that the check after the rewrite shows the flag being cleared and not merely
  // never having been set.
  node->flags |= NodeFlag::MAY_FAULT;
  const std::uint16_t serial = node->serial;
  // Read after the user has been built and counted, so that only the rewrite lies between this
  // reading and the comparison.
  const std::int32_t uses = node->useCount;

  rewriteNode(node);
  EXPECT_EQ(node->expressionType, VectorAdd16Expr::TYPE);
  EXPECT_EQ(node->useCount, uses);
  // The rewritten node takes a new serial. Code that must recognise a node across a lowering has
  // to compare pointers, not serials.
  EXPECT_NE(node->serial, serial);
  EXPECT_FALSE(node->hasFlag(NodeFlag::MAY_FAULT)) << "the high flag word is cleared";
  EXPECT_EQ(node->registerKind(), REGISTER_KIND_VECTOR);
  // No operand of the user was patched. It sees the lowered node because the object itself was
  // retyped.
  EXPECT_EQ(user->operands[0], node);
  // Neither the old key nor the new one finds the node.
  EXPECT_NE(GEI::createSsePaddwExpr(ir(), d, s), node);
  // The request for the target class with the same operands also yields another node, so a
  // rewritten node is not shared with later builds.
  EXPECT_NE(GEI::createVectorAdd16Expr(ir(), d, s), node);
  rewriteNode(user);
  // The user is the only root, so both uses of the lowered node must be accounted for by the
  // user's two operand places.
  EXPECT_TRUE(useCountsAreConsistent(ir(), {user}));
}

// Lowers each class and checks the operand order together with the value. PANDN shows why the
// order matters: it complements its destination, and the target class complements its second
// operand, so d has to move from the first place to the second for the result to stay the same.
TEST_F(SseLowering, exchangedOperandsPutTheSourceFirst) {
  Expression* d = vector(1, 2);
  Expression* s = vector(3, 4);
  struct Case {
    Expression* (*build)(IR*, Expression*, Expression*);
    std::uint32_t target;
    // True where the lowered node holds (s, d) instead of (d, s). The signed compare must keep its
    // order, as d > s is not s > d; for the exclusive or either order would give the same value.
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
  // Holds the nodes of all cases so far. They share d and s, whose counts therefore include uses
  // by earlier nodes, so the consistency check needs the whole list and not just the newest node.
  std::vector<AbstractOperation*> roots;
  for (const Case& c : cases) {
    Expression* node = c.build(ir(), d, s);
    AbstractOperation::incrementUseCount(node);
    roots.push_back(node);
    IREvaluator before;
    // Taken before the rewrite, because afterwards the SSE form of this node no longer exists to
    // compare with.
    const IRValue value = before.evaluateExpression(node);
    rewriteNode(node);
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
  // Read once the node is built and counted, so a difference could come only from the exchange of
  // the two equal operands.
  const std::int32_t uses = d->useCount;
  rewriteNode(both);
  EXPECT_EQ(d->useCount, uses);
  EXPECT_TRUE(useCountsAreConsistent(ir(), roots));
}

// A permute of one source holds it in both data places (counted once more), a shuffle of a
// value with itself keeps its count, and equal controls are one constant.
TEST_F(SseLowering, permutesCountTheirSourcesAndShareControls) {
  // The 32 bytes of d and s are all different, so a control that picks a wrong byte changes the
  // value and cannot pass by coincidence.
  Expression* d = vector(0x0102030405060708, 0x090A0B0C0D0E0F10);
  Expression* s = vector(0x1112131415161718, 0x191A1B1C1D1E1F20);
  std::vector<AbstractOperation*> roots;
  // Counts the node as a root, then lowers it and requires the same value before and after, the
  // permute class, and consistent counts over all roots so far. It returns the same pointer, now
  // lowered, so callers can look at its operands.
  auto lower = [&](Expression* node) {
    AbstractOperation::incrementUseCount(node);
    roots.push_back(node);
    const IRValue value = IREvaluator().evaluateExpression(node);
    rewriteNode(node);
    EXPECT_EQ(node->expressionType, VectorPermuteExpr::TYPE);
    EXPECT_EQ(IREvaluator().evaluateExpression(node), value);
    EXPECT_TRUE(useCountsAreConsistent(ir(), roots));
    return node;
  };
  const std::int32_t dUses = d->useCount;
  // The immediate 0x1B is 00 01 10 11 in binary. Its two-bit fields, lowest first, select elements
  // 3, 2, 1 and 0, which reverses the vector.
  Expression* both = lower(GEI::createSseShufpsExpr(ir(), d, d, 0x1B));
  EXPECT_EQ(both->operands[0], d);
  EXPECT_EQ(both->operands[1], d);
  // SHUFPS already names d twice, so these two uses exist before the lowering and it adds none.
  EXPECT_EQ(d->useCount, dUses + 2);
  Expression* reversed = lower(GEI::createSsePshufdExpr(ir(), s, 0x1B));
  EXPECT_EQ(reversed->operands[0], s);
  EXPECT_EQ(reversed->operands[1], s);
  // PSHUFD has a single source. One use is its own operand and the second comes from the lowering,
  // which fills the other data place with the same node.
  EXPECT_EQ(s->useCount, 2);
  // The control follows from the immediate and not from the source: reversing d and reversing s
  // lead to one constant node, while 0x1C, which selects elements 0, 3, 1 and 0, needs another.
  EXPECT_EQ(lower(GEI::createSsePshufdExpr(ir(), d, 0x1B))->operands[2], reversed->operands[2]);
  EXPECT_NE(lower(GEI::createSsePshufdExpr(ir(), d, 0x1C))->operands[2], reversed->operands[2]);
  // Bit 0 selects the double taken from the first operand and bit 1 the one from the second.
  // Immediate 1 gives (d1, s0) and immediate 2 gives (d0, s1), so the controls differ.
  EXPECT_NE(lower(GEI::createSseShufpdExpr(ir(), d, s, 1))->operands[2],
            lower(GEI::createSseShufpdExpr(ir(), d, s, 2))->operands[2]);
  // 0xFD ends in the bits 01, so it selects the same elements as 1.
  EXPECT_EQ(lower(GEI::createSseShufpdExpr(ir(), s, d, 1))->operands[2],
            lower(GEI::createSseShufpdExpr(ir(), s, d, 0xFD))->operands[2]) << "bits 2-7 count for nothing";
  EXPECT_TRUE(noLoweredClassSurvives(ir()));
}

// The classes no builder makes lower as their twins do; the scalar roots keep the
// destination's other elements (sqrtss of (9, 8, 7, 6) into (1, 2, 3, 4) is (3, 2, 3, 4)).
TEST_F(SseLowering, catalogueOnlyClassesLowerLikeTheirTwins) {
  // The table's lambdas convert to this plain function pointer only because they capture nothing,
  // which is why the IR is passed to them as a parameter.
  typedef Expression* (*Make)(IR*, Expression*, Expression*);
  // The digits in these names list the elements from element 0 upwards, but the arrays hold the
  // high half first. 8234 is thus stored as (4, 3) in the first word and (2, 8) in the second,
  // each word written with its higher element first.
  const std::uint64_t SINGLES_8234[] = {0x4080000040400000, 0x4000000041000000};
  const std::uint64_t SINGLES_2876[] = {0x40C0000040E00000, 0x4100000040000000};
  const std::uint64_t SINGLES_1234[] = {0x4080000040400000, 0x400000003F800000};
  const std::uint64_t SINGLES_9876[] = {0x40C0000040E00000, 0x4100000041100000};
  const std::uint64_t DOUBLES_4_7[] = {0x401C000000000000, 0x4010000000000000};    // elements 4.0, 7.0
  const std::uint64_t DOUBLES_2_16[] = {0x4030000000000000, 0x4000000000000000};   // 2.0, 16.0
  const std::uint64_t DOUBLES_16_2[] = {0x4000000000000000, 0x4030000000000000};   // 16.0, 2.0
  const std::uint64_t DOUBLES_NAN_2[] = {0x4000000000000000, 0x7FF8000000000000};  // NaN, 2.0
  const std::uint64_t DOUBLES_0_7[] = {0x401C000000000000, 0};                     // +0.0, 7.0
  const std::uint64_t DOUBLES_M0_7[] = {0x401C000000000000, 0x8000000000000000};   // -0.0, 7.0
  const struct {
    const char* name;
    Make make;
    const std::uint64_t* a;
    const std::uint64_t* b;
    // Low half first. For (4, 7) and (2, 16) the packed division gives 4/2 = 2 and 7/16 = 0.4375,
    // while the scalar one gives 2 and keeps the 7. MAXSD yields the second operand for two zeros
    // or a NaN. The compares yield flag bits at their EFLAGS positions: 0 for greater, 0x01 (CF)
    // for less, and 0x45 (ZF, PF and CF) for unordered.
    IRValue result;
  } cases[] = {
      {"addss", [](IR* ir, Expression* a, Expression* b) { return make<SseAddssExpr>(ir, a, b); }, SINGLES_8234,
       SINGLES_2876, {0x4000000041200000, 0x4080000040400000}},
      {"subss", [](IR* ir, Expression* a, Expression* b) { return make<SseSubssExpr>(ir, a, b); }, SINGLES_8234,
       SINGLES_2876, {0x4000000040C00000, 0x4080000040400000}},
      {"mulss", [](IR* ir, Expression* a, Expression* b) { return make<SseMulssExpr>(ir, a, b); }, SINGLES_8234,
       SINGLES_2876, {0x4000000041800000, 0x4080000040400000}},
      {"divss", [](IR* ir, Expression* a, Expression* b) { return make<SseDivssExpr>(ir, a, b); }, SINGLES_8234,
       SINGLES_2876, {0x4000000040800000, 0x4080000040400000}},
      {"sqrtss", [](IR* ir, Expression* a, Expression* b) { return make<SseSqrtssExpr>(ir, a, b); }, SINGLES_1234,
       SINGLES_9876, {0x4000000040400000, 0x4080000040400000}},
      {"addpd", [](IR* ir, Expression* a, Expression* b) { return make<SseAddpdExpr>(ir, a, b); }, DOUBLES_4_7,
       DOUBLES_2_16, {0x4018000000000000, 0x4037000000000000}},
      {"subpd", [](IR* ir, Expression* a, Expression* b) { return make<SseSubpdExpr>(ir, a, b); }, DOUBLES_4_7,
       DOUBLES_2_16, {0x4000000000000000, 0xC022000000000000}},
      {"mulpd", [](IR* ir, Expression* a, Expression* b) { return make<SseMulpdExpr>(ir, a, b); }, DOUBLES_4_7,
       DOUBLES_2_16, {0x4020000000000000, 0x405C000000000000}},
      {"divpd", [](IR* ir, Expression* a, Expression* b) { return make<SseDivpdExpr>(ir, a, b); }, DOUBLES_4_7,
       DOUBLES_2_16, {0x4000000000000000, 0x3FDC000000000000}},
      {"addsd", [](IR* ir, Expression* a, Expression* b) { return make<SseAddsdExpr>(ir, a, b); }, DOUBLES_4_7,
       DOUBLES_2_16, {0x4018000000000000, 0x401C000000000000}},
      {"subsd", [](IR* ir, Expression* a, Expression* b) { return make<SseSubsdExpr>(ir, a, b); }, DOUBLES_4_7,
       DOUBLES_2_16, {0x4000000000000000, 0x401C000000000000}},
      {"mulsd", [](IR* ir, Expression* a, Expression* b) { return make<SseMulsdExpr>(ir, a, b); }, DOUBLES_4_7,
       DOUBLES_2_16, {0x4020000000000000, 0x401C000000000000}},
      {"divsd", [](IR* ir, Expression* a, Expression* b) { return make<SseDivsdExpr>(ir, a, b); }, DOUBLES_4_7,
       DOUBLES_2_16, {0x4000000000000000, 0x401C000000000000}},
      {"sqrtsd", [](IR* ir, Expression* a, Expression* b) { return make<SseSqrtsdExpr>(ir, a, b); }, DOUBLES_4_7,
       DOUBLES_16_2, {0x4010000000000000, 0x401C000000000000}},
      {"maxsd", [](IR* ir, Expression* a, Expression* b) { return make<SseMaxsdExpr>(ir, a, b); }, DOUBLES_4_7,
       DOUBLES_2_16, {0x4010000000000000, 0x401C000000000000}},
      {"maxsd zeros", [](IR* ir, Expression* a, Expression* b) { return make<SseMaxsdExpr>(ir, a, b); }, DOUBLES_0_7,
       DOUBLES_M0_7, {0x8000000000000000, 0x401C000000000000}},
      {"maxsd NaN", [](IR* ir, Expression* a, Expression* b) { return make<SseMaxsdExpr>(ir, a, b); }, DOUBLES_NAN_2,
       DOUBLES_4_7, {0x4010000000000000, 0x4000000000000000}},
      {"unpcklpd", [](IR* ir, Expression* a, Expression* b) { return make<SseUnpcklpdExpr>(ir, a, b); }, DOUBLES_4_7,
       DOUBLES_2_16, {0x4010000000000000, 0x4000000000000000}},
      {"ucomiss", [](IR* ir, Expression* a, Expression* b) { return make<SseUcomissExpr>(ir, a, b); }, SINGLES_8234,
       SINGLES_2876, {0, 0}},
      {"ucomisd", [](IR* ir, Expression* a, Expression* b) { return make<SseUcomisdExpr>(ir, a, b); }, DOUBLES_2_16,
       DOUBLES_4_7, {0x01, 0}},
      {"ucomisd NaN", [](IR* ir, Expression* a, Expression* b) { return make<SseUcomisdExpr>(ir, a, b); },
       DOUBLES_NAN_2, DOUBLES_4_7, {0x45, 0}},
      {"cvtsi2sd", [](IR* ir, Expression* a, Expression*) {
         // The second operand of this class is a 32-bit integer, so the table's second vector is
         // ignored. The result is -3.0 in element 0 with the 7.0 of a kept above it.
         return make<SseConvertInt32ToDoubleMergeExpr>(ir, a, MkI::constant32(ir, -3));
       }, DOUBLES_4_7, DOUBLES_4_7, {0xC008000000000000, 0x401C000000000000}},
  };
  std::vector<AbstractOperation*> roots;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Index 0 is the high half, which matches the parameter order of vector().
    Expression* node = c.make(ir(), vector(c.a[0], c.a[1]), vector(c.b[0], c.b[1]));
    AbstractOperation::incrementUseCount(node);
    roots.push_back(node);
    rewriteNode(node);
    // The expected value is a literal, not an evaluation made before the rewrite as in the tests
    // above, so an error shared by the SSE class and its lowering would still show.
    EXPECT_EQ(IREvaluator().evaluateExpression(node), c.result);
    EXPECT_TRUE(useCountsAreConsistent(ir(), roots));
  }
  EXPECT_TRUE(noLoweredClassSurvives(ir()));
}

// The shapes the lowerings leave: one extraction of an operand used twice; the scalar compare
// a permute into the destination; the word extract a masked value of at most 16 bits, its
// immediate cut to three bits.
TEST_F(SseLowering, loweredShapes) {
  Expression* d = vector(0x4080000040400000, 0x400000003F800000);
  Expression* s = vector(0x40C0000040E00000, 0x4100000041100000);
  // Unlike the helper in the permute test, this one compares no values; the checks that follow are
  // about the structure of the result.
  auto lower = [](Expression* node) {
    AbstractOperation::incrementUseCount(node);
    rewriteNode(node);
    return node;
  };
  Expression* sum = lower(GEI::createSseAddpsExpr(ir(), d, d));
  // An assertion that stops the test, because the loop below indexes four operands, which another
  // class might not have.
  ASSERT_EQ(sum->expressionType, VectorFromSinglesExpr::TYPE);
  for (unsigned k = 0; k < 4; ++k) {
    EXPECT_EQ(sum->operands[k]->expressionType, AddSingleExpr::TYPE);
    EXPECT_EQ(sum->operands[k]->operands[0], sum->operands[k]->operands[1]);
    // One level further down, all four elements must be taken from the same node as element 0.
    EXPECT_EQ(sum->operands[k]->operands[0]->operands[0], sum->operands[0]->operands[0]->operands[0]) << "one extraction";
  }
  Expression* compare = lower(GEI::createSseCmpssExpr(ir(), d, s, 1));
  EXPECT_EQ(compare->expressionType, VectorPermuteExpr::TYPE);
  EXPECT_EQ(compare->operands[0], d);
  Expression* word = lower(GEI::createSsePextrwExpr(ir(), s, 7));
  EXPECT_EQ(word->expressionType, And32ImmExpr::TYPE);
  // A lowered PEXTRW can have bits only in the low half, since the instruction zero-extends its
  // word.
  EXPECT_EQ(word->possibleBits, 0xFFFFu);
  // 9 & 7 is 1. The lowest two words of s are 0x0000 and 0x4110, so the value expected below is
  // 0x4110.
  Expression* ninth = lower(GEI::createSsePextrwExpr(ir(), s, 9));
  EXPECT_EQ(ninth->operands[0]->operands[0]->immediates[0], 14u) << "word 1";
  EXPECT_EQ(IREvaluator().evaluateExpression(ninth).low, 0x4110u);
}

// Shows that both checkers can fail, as the other tests rely on them returning true. The PADDB
// node is deliberately left without a rewrite for the first one.
TEST_F(SseLowering, theCheckersFindWhatARewriteLeftWrong) {
  Expression* node = GEI::createSsePaddbExpr(ir(), vector(1, 2), vector(3, 4));
  AbstractOperation::incrementUseCount(node);
  EXPECT_FALSE(noLoweredClassSurvives(ir()));
  // Raises the count without adding a user, so the recorded uses exceed by one those reachable
  // from the root.
  node->operands[1]->useCount += 1;
  EXPECT_FALSE(useCountsAreConsistent(ir(), {node}));
}

}  // namespace
