// The conditional branches that end a block, their label versions and their targets.
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "IREvaluator.h"
#include "IRTestNodes.h"
#include "irBuilders/common/GenericExpressionInterface.h"
#include "irBuilders/common/GenericExpressionInterfaceIRMkI.h"
#include "irManager/common/ConditionalBranch.h"

namespace branchConstructionTest {

namespace {

typedef GenericExpressionInterface GEI;
typedef GenericExpressionInterfaceIRMkI MkI;

constexpr std::uint32_t TRUE_ADDRESS = 0x08049000, FALSE_ADDRESS = 0x08049010;
constexpr std::uint64_t TRUE_TAG = 0x80, FALSE_TAG = 0x81;
constexpr std::uint64_t ALL_ONES = ~std::uint64_t{0};

// These tests call the branch builders directly, with no partition and no block links, so a branch
// carries addresses and tags but no successor blocks. The leaves are the inputs: they stay
// symbolic for the structural tests and get values from an evaluator in the random one.
class Branches : public ::testing::Test {
 protected:
  Branches() {
    // Folding a compare into its branch needs this on; the first test also turns it off to see the
    // plain form.
    test.context.trackRegisterUse = 1;
    x = makeLeaf(ir());
    y = makeLeaf(ir());
    d = makeLeaf(ir());
    e = makeLeaf(ir());
    // The second argument limits the bits the leaf can have set. The builders use that: an AND
    // with word folds into the branch, while an AND of two unlimited leaves doesn't.
    word = makeLeaf(ir(), 0xFFFFFFFF);
    condition = makeLeaf(ir(), 1);
  }
  IR* ir() { return test.ir(); }
  // Goes to TRUE_ADDRESS when c is non-zero, whatever class of branch is built for it.
  ConditionalBranch* onCompare(Expression* c) {
    return static_cast<ConditionalBranch*>(
        MkI::createBranchOnCompare(ir(), c, TRUE_ADDRESS, &TRUE_TAG, FALSE_ADDRESS, &FALSE_TAG));
  }
  // The true target is taken when c is zero. The arguments are the same as for onCompare; the
  // builder either negates the test or exchanges the targets.
  ConditionalBranch* onInverse(Expression* c) {
    return static_cast<ConditionalBranch*>(
        MkI::createBranchOnInverse(ir(), c, TRUE_ADDRESS, &TRUE_TAG, FALSE_ADDRESS, &FALSE_TAG));
  }

  IRTestContext test;
  Expression* x;  // integer leaves, any 64 bits
  Expression* y;
  Expression* d;  // double leaves
  Expression* e;
  Expression* word;       // a 32-bit leaf
  Expression* condition;  // a 0/1 leaf
};

// What a branch must be: its class, operands, first immediate (when it has one), data kind
// and size, and whether its targets were exchanged.
struct Expected {
  std::string className;
  std::vector<Expression*> operands;
  std::vector<std::uint32_t> immediates;
  // In the cases below kind is 0 for signed, 1 for unsigned, 2 where sign doesn't matter and 4 for
  // doubles; size is 2 for 32-bit compares and shifts, 3 for 64-bit shifts and doubles, and 6 for
  // branches that test a value or a logical result against zero.
  std::uint32_t kind, size;
  bool exchanged;
};

void expectBranch(AbstractBranch* node, const Expected& expected) {
  auto* branch = static_cast<ConditionalBranch*>(node);
  EXPECT_EQ(nodeClassName(branch), expected.className);
  // The counts are asserted before the loops index the arrays. A failed ASSERT leaves only this
  // helper; the calling test goes on to its next case.
  ASSERT_EQ(branch->operandCount, expected.operands.size());
  for (std::size_t i = 0; i < expected.operands.size(); ++i) EXPECT_EQ(branch->operands[i], expected.operands[i]) << i;
  ASSERT_EQ(branch->immediateCount, expected.immediates.size());
  for (std::size_t i = 0; i < expected.immediates.size(); ++i) EXPECT_EQ(branch->immediates[i], expected.immediates[i]);
  EXPECT_EQ(branch->dataKind, expected.kind);
  EXPECT_EQ(branch->sizeType, expected.size);
  // Exchanging moves address and tag together: an exchanged branch has 0x08049010 and 0x81 on its
  // true side and 0x08049000 and 0x80 on its false side.
  EXPECT_EQ(branch->trueAddress, expected.exchanged ? FALSE_ADDRESS : TRUE_ADDRESS);
  EXPECT_EQ(branch->falseAddress, expected.exchanged ? TRUE_ADDRESS : FALSE_ADDRESS);
  EXPECT_EQ(branch->trueTag, expected.exchanged ? FALSE_TAG : TRUE_TAG);
  EXPECT_EQ(branch->falseTag, expected.exchanged ? TRUE_TAG : FALSE_TAG);
}

struct CompareCase {
  const char* name;
  std::function<Expression*()> condition;
  // Gets the condition node so that a case that isn't folded can name it as the branch's operand.
  std::function<Expected(Expression* c)> expected;
};

TEST_F(Branches, aCompareIsFoldedIntoTheBranch) {
  // A folded branch takes over the compare's operands and immediate. NOT (x <= y) becomes y < x,
  // so the operands swap. A leaf limited to 0 or 1 is complemented by XOR 1, so the branch tests
  // the leaf itself for zero; x may have other bits and XOR 2 yields 2 or 3, so those keep a
  // NonZeroBranch on the XOR result. For the 64-bit AND, x = y = 0x100000000 gives a non-zero AND
  // whose low 32 bits are zero.
  const CompareCase cases[] = {
      {"signed x < y", [&] { return GEI::createLtSigned32Expr(ir(), x, y); },
       [&](Expression*) { return Expected{"LtBranch", {x, y}, {}, 0, 2, false}; }},
      {"unsigned x < y", [&] { return GEI::createLtUnsigned32Expr(ir(), x, y); },
       [&](Expression*) { return Expected{"LtBranch", {x, y}, {}, 1, 2, false}; }},
      {"signed x <= y", [&] { return GEI::createLeSigned32Expr(ir(), x, y); },
       [&](Expression*) { return Expected{"LeBranch", {x, y}, {}, 0, 2, false}; }},
      {"unsigned x <= y", [&] { return GEI::createLeUnsigned32Expr(ir(), x, y); },
       [&](Expression*) { return Expected{"LeBranch", {x, y}, {}, 1, 2, false}; }},
      {"x = y", [&] { return GEI::createEq32Expr(ir(), x, y); },
       [&](Expression*) { return Expected{"EqBranch", {x, y}, {}, 2, 2, false}; }},
      {"x != y", [&] { return GEI::createNe32Expr(ir(), x, y); },
       [&](Expression*) { return Expected{"NeBranch", {x, y}, {}, 2, 2, false}; }},
      {"double =", [&] { return GEI::createEqDoubleExpr(ir(), d, e); },
       [&](Expression*) { return Expected{"EqDoubleBranch", {d, e}, {}, 4, 3, false}; }},
      {"double <=", [&] { return GEI::createLeDoubleExpr(ir(), d, e); },
       [&](Expression*) { return Expected{"LeDoubleBranch", {d, e}, {}, 4, 3, false}; }},
      {"double <", [&] { return GEI::createLtDoubleExprAlt(ir(), d, e); },
       [&](Expression*) { return Expected{"LtDoubleBranch", {d, e}, {}, 4, 3, false}; }},
      {"double <>", [&] { return GEI::createNeDoubleExpr(ir(), d, e); },
       [&](Expression*) { return Expected{"NeDoubleBranch", {d, e}, {}, 4, 3, false}; }},
      {"signed x < 7", [&] { return GEI::createLtSigned32ImmExpr(ir(), x, 7); },
       [&](Expression*) { return Expected{"LtImmBranch", {x}, {7}, 0, 2, false}; }},
      {"unsigned x < 7", [&] { return MkI::ltImm32(ir(), 1, x, 7); },
       [&](Expression*) { return Expected{"LtImmBranch", {x}, {7}, 1, 2, false}; }},
      {"unsigned x <= 7", [&] { return GEI::createLeUnsigned32ImmExpr(ir(), x, 7); },
       [&](Expression*) { return Expected{"LeImmBranch", {x}, {7}, 1, 2, false}; }},
      {"signed x > 7", [&] { return GEI::createGtSigned32ImmExpr(ir(), x, 7); },
       [&](Expression*) { return Expected{"GtImmBranch", {x}, {7}, 0, 2, false}; }},
      {"unsigned x >= 7", [&] { return GEI::createGeUnsigned32ImmExpr(ir(), x, 7); },
       [&](Expression*) { return Expected{"GeImmBranch", {x}, {7}, 1, 2, false}; }},
      {"x = 7", [&] { return GEI::createEq32ImmExpr(ir(), x, 7); },
       [&](Expression*) { return Expected{"EqImmBranch", {x}, {7}, 2, 2, false}; }},
      {"x != 7", [&] { return GEI::createNe32ImmExpr(ir(), x, 7); },
       [&](Expression*) { return Expected{"NeImmBranch", {x}, {7}, 2, 2, false}; }},
      {"32-bit x AND y", [&] { return GEI::createAnd32Expr(ir(), word, y); },
       [&](Expression*) { return Expected{"AndNonZeroBranch", {word, y}, {}, 2, 6, false}; }},
      // Both operands may have bits above 31: the 64-bit AND is not the condition.
      {"64-bit x AND y", [&] { return GEI::createAnd32Expr(ir(), x, y); },
       [&](Expression* c) { return Expected{"NonZeroBranch", {c}, {}, 2, 6, false}; }},
      {"x ANDB y", [&] { return GEI::createAndB32Expr(ir(), x, y); },
       [&](Expression*) { return Expected{"AndBNonZeroBranch", {x, y}, {}, 2, 6, false}; }},
      {"x AND 0x10", [&] { return GEI::createAnd32ImmExpr(ir(), x, 0x10); },
       [&](Expression*) { return Expected{"AndImmNonZeroBranch", {x}, {0x10}, 2, 6, false}; }},
      {"x OR y", [&] { return GEI::createOrCopy32Expr(ir(), x, y); },
       [&](Expression*) { return Expected{"OrNonZeroBranch", {x, y}, {}, 2, 6, false}; }},
      {"x >>> 3", [&] { return GEI::createShiftRight32ImmExpr(ir(), x, 3); },
       [&](Expression*) { return Expected{"ShiftRightImmNonZeroBranch", {x}, {3}, 1, 2, false}; }},
      {"64-bit x >> 40", [&] { return GEI::createShiftRightSigned64ImmExpr(ir(), x, 40); },
       [&](Expression*) { return Expected{"ShiftRightImmNonZeroBranch", {x}, {40}, 0, 3, false}; }},
      {"NOT (x <= y)", [&] { return GEI::createBoolNot32Expr(ir(), GEI::createLeSigned32Expr(ir(), x, y)); },
       [&](Expression*) { return Expected{"LtBranch", {y, x}, {}, 0, 2, false}; }},
      {"a condition XOR 1", [&] { return GEI::createXor32ImmExpr(ir(), condition, 1); },
       [&](Expression*) { return Expected{"GeneralConditionBranch", {condition}, {}, 2, 6, false}; }},
      {"another value XOR 1", [&] { return GEI::createXor32ImmExpr(ir(), x, 1); },
       [&](Expression* c) { return Expected{"NonZeroBranch", {c}, {}, 2, 6, false}; }},
      {"a condition XOR 2", [&] { return GEI::createXor32ImmExpr(ir(), condition, 2); },
       [&](Expression* c) { return Expected{"NonZeroBranch", {c}, {}, 2, 6, false}; }},
      {"a sum", [&] { return GEI::createAdd32Expr(ir(), x, y); },
       [&](Expression* c) { return Expected{"NonZeroBranch", {c}, {}, 2, 6, false}; }},
  };
  for (const CompareCase& c : cases) {
    SCOPED_TRACE(c.name);
    Expression* cond = c.condition();
    // The previous case left tracking at 0, so it has to be turned on again before the branch is
    // built.
    test.context.trackRegisterUse = 1;
    AbstractBranch* branch = onCompare(cond);
    expectBranch(branch, c.expected(cond));
    // The compare is not an operand of the branch it was folded into.
    if (nodeClassName(branch) != "NonZeroBranch") EXPECT_FALSE(AbstractBranch::hasOperand(branch, cond));
    // Without register-use tracking, every condition gives a branch on itself.
    test.context.trackRegisterUse = 0;
    expectBranch(onCompare(cond), Expected{"NonZeroBranch", {cond}, {}, 2, 6, false});
  }
}

TEST_F(Branches, theInverseBranchNegatesTheCompareOrExchangesTheTargets) {
  Expression* five = MkI::constant32(ir(), 5);
  // Integer compares of two registers are negated: the inverse of x < y is y <= x, with swapped
  // operands and targets in place. Doubles are not: with a NaN operand both d < e and e <= d are
  // false, so the compare is kept and the targets change sides. The constant 5 becomes 5 != 0,
  // which always holds, and its true side carries FALSE_ADDRESS. The inverse of x = 7 tests the
  // compare's own 0 or 1 result for zero.
  const CompareCase cases[] = {
      {"signed x < y", [&] { return GEI::createLtSigned32Expr(ir(), x, y); },
       [&](Expression*) { return Expected{"LeBranch", {y, x}, {}, 0, 2, false}; }},
      {"unsigned x <= y", [&] { return GEI::createLeUnsigned32Expr(ir(), x, y); },
       [&](Expression*) { return Expected{"LtBranch", {y, x}, {}, 1, 2, false}; }},
      {"x = y", [&] { return GEI::createEq32Expr(ir(), x, y); },
       [&](Expression*) { return Expected{"NeBranch", {x, y}, {}, 2, 2, false}; }},
      {"x != y", [&] { return GEI::createNe32Expr(ir(), x, y); },
       [&](Expression*) { return Expected{"EqBranch", {x, y}, {}, 2, 2, false}; }},
      {"double =", [&] { return GEI::createEqDoubleExpr(ir(), d, e); },
       [&](Expression*) { return Expected{"EqDoubleBranch", {d, e}, {}, 4, 3, true}; }},
      {"double <=", [&] { return GEI::createLeDoubleExpr(ir(), d, e); },
       [&](Expression*) { return Expected{"LeDoubleBranch", {d, e}, {}, 4, 3, true}; }},
      {"double <", [&] { return GEI::createLtDoubleExprAlt(ir(), d, e); },
       [&](Expression*) { return Expected{"LtDoubleBranch", {d, e}, {}, 4, 3, true}; }},
      {"double <>", [&] { return GEI::createNeDoubleExpr(ir(), d, e); },
       [&](Expression*) { return Expected{"NeDoubleBranch", {d, e}, {}, 4, 3, true}; }},
      {"a constant", [&] { return five; },
       [&](Expression*) { return Expected{"NeImmBranch", {five}, {0}, 2, 2, true}; }},
      {"x = 7", [&] { return GEI::createEq32ImmExpr(ir(), x, 7); },
       [&](Expression* c) { return Expected{"GeneralConditionBranch", {c}, {}, 2, 6, false}; }},
  };
  for (const CompareCase& c : cases) {
    SCOPED_TRACE(c.name);
    Expression* cond = c.condition();
    expectBranch(onInverse(cond), c.expected(cond));
  }
}

TEST_F(Branches, everyBranchIsANewUncountedUnlistedNode) {
  Expression* cond = GEI::createLtSigned32Expr(ir(), x, y);
  const std::int32_t listed = ir()->loadStores.count;
  AbstractBranch* first = onCompare(cond);
  // Two builds from one condition must give two nodes, as each branch holds its own successors and
  // resolved target.
  AbstractBranch* second = onCompare(cond);
  // onCompare and onInverse give neither of these two classes in the cases above, so they are made
  // directly.
  AbstractBranch* orZero =
      GEI::createOrZeroBranch(ir(), x, y, TRUE_ADDRESS, &TRUE_TAG, FALSE_ADDRESS, &FALSE_TAG);
  AbstractBranch* andBZero =
      GEI::createAndBZeroBranch(ir(), x, y, TRUE_ADDRESS, &TRUE_TAG, FALSE_ADDRESS, &FALSE_TAG);
  EXPECT_NE(first, second);
  expectBranch(orZero, Expected{"OrZeroBranch", {x, y}, {}, 2, 6, false});
  expectBranch(andBZero, Expected{"AndBZeroBranch", {x, y}, {}, 2, 6, false});
  EXPECT_EQ(orZero->expressionType, 26u);
  EXPECT_EQ(andBZero->expressionType, 23u);
  for (AbstractBranch* node : {first, second, orZero, andBZero}) {
    auto* branch = static_cast<ConditionalBranch*>(node);
    EXPECT_TRUE(branch->hasFlag(NodeFlag::BRANCH));
    EXPECT_TRUE(branch->isBranch());
    EXPECT_EQ(branch->getSuccessorType(), static_cast<SuccessorType>(9));
    EXPECT_EQ(branch->resultCount, 0u);
    EXPECT_EQ(branch->useCount, 0);
    EXPECT_EQ(branch->chainLink, nullptr);
    EXPECT_EQ(branch->chainWord, nullptr);
    // A builder fills in addresses and tags only; the successor blocks stay null until someone
    // sets them.
    EXPECT_EQ(branch->getTrueDest(), nullptr);
    EXPECT_EQ(branch->getFalseDest(), nullptr);
  }
  EXPECT_EQ(ir()->loadStores.count, listed);
  // Neither the branch nor its operands are counted while building; in the block-exit tests the
  // finished conditional exit has a count of 1.
  EXPECT_EQ(x->useCount, 0);
  EXPECT_EQ(y->useCount, 0);
}

// Every branch class made directly, with its operands.
std::vector<AbstractBranch*> everyBranchClass(IR* ir, Expression* x, Expression* y, std::uint32_t kind,
                                              std::uint32_t size, std::int32_t k) {
  const std::uint32_t t = TRUE_ADDRESS, f = FALSE_ADDRESS;
  const std::uint64_t* tt = &TRUE_TAG;
  const std::uint64_t* ft = &FALSE_TAG;
  // The order is by expressionType, 6 to 29 without 9, and the table of label versions is matched
  // to it row by row, so a new class must go in the same place in both. The double branches have
  // fixed kind 4 and size 3, and k & 31 keeps the shift count within 0 to 31.
  return {GEI::createAndNonZeroBranch(ir, x, y, t, tt, f, ft),
          GEI::createAndImmNonZeroBranch(ir, x, k, t, tt, f, ft),
          GEI::createAndBNonZeroBranch(ir, x, y, t, tt, f, ft),
          GEI::createGeneralConditionBranch(ir, x, t, tt, f, ft),
          GEI::createEqBranch(ir, x, y, t, tt, f, ft, size),
          GEI::createEqDoubleBranch(ir, x, y, t, tt, f, ft, 4, 3),
          GEI::createEqImmBranch(ir, x, k, t, tt, f, ft, size),
          GEI::createGeImmBranch(ir, x, k, t, tt, f, ft, kind, size),
          GEI::createGtImmBranch(ir, x, k, t, tt, f, ft, kind, size),
          GEI::createLeBranch(ir, x, y, t, tt, f, ft, kind, size),
          GEI::createLeDoubleBranch(ir, x, y, t, tt, f, ft, 4, 3),
          GEI::createLeImmBranch(ir, x, k, t, tt, f, ft, kind, size),
          GEI::createLtBranch(ir, x, y, t, tt, f, ft, kind, size),
          GEI::createLtDoubleBranch(ir, x, y, t, tt, f, ft, 4, 3),
          GEI::createNeDoubleBranch(ir, x, y, t, tt, f, ft, 4, 3),
          GEI::createLtImmBranch(ir, x, k, t, tt, f, ft, kind, size),
          GEI::createAndBZeroBranch(ir, x, y, t, tt, f, ft),
          GEI::createNeBranch(ir, x, y, t, tt, f, ft, size),
          GEI::createNeImmBranch(ir, x, k, t, tt, f, ft, size),
          GEI::createOrZeroBranch(ir, x, y, t, tt, f, ft),
          GEI::createNonZeroBranch(ir, x, t, tt, f, ft),
          GEI::createOrNonZeroBranch(ir, x, y, t, tt, f, ft),
          GEI::createShiftRightImmNonZeroBranch(ir, x, k & 31, t, tt, f, ft, kind, size)};
}

TEST_F(Branches, everyBranchHasItsLabelVersions) {
  // By branch type: the label class with and without inversion.
  const struct {
    // Written out rather than taken from the class, and asserted in the loop, so a row out of step
    // with everyBranchClass fails at once instead of checking the wrong branch.
    std::uint32_t type;
    const char* taken;
    // For invert true. The doubles need classes of their own, such as NotLeDoubleLabelBranch,
    // because with a NaN the opposite of d <= e isn't e < d.
    const char* notTaken;
  } versions[] = {
      {6, "NonZeroAnd64LabelBranch", "ZeroAnd64LabelBranch"},
      {7, "NonZeroAndImmLabelBranch", "ZeroAndImmLabelBranch"},
      {8, "NonZeroAndLabelBranch", "ZeroAndLabelBranch"},
      {10, "Zero32LabelBranch", "NonZero32LabelBranch"},
      {11, "Eq32LabelBranch", "Ne32LabelBranch"},
      {12, "EqDoubleLabelBranch", "NeDoubleLabelBranch"},
      {13, "Eq32ImmLabelBranch", "Ne32ImmLabelBranch"},
      {14, "Ge32LabelBranch", "Lt32LabelBranch"},
      {15, "Gt32LabelBranch", "Le32LabelBranch"},
      {16, "Le32RegLabelBranch", "Lt32RegLabelBranch"},
      {17, "LeDoubleLabelBranch", "NotLeDoubleLabelBranch"},
      {18, "Le32LabelBranch", "Gt32LabelBranch"},
      {19, "Lt32RegLabelBranch", "Le32RegLabelBranch"},
      {20, "LtDoubleLabelBranch", "NotLtDoubleLabelBranch"},
      {21, "LtOrGtDoubleLabelBranch", "EqOrUnorderedDoubleLabelBranch"},
      {22, "Lt32LabelBranch", "Ge32LabelBranch"},
      {23, "ZeroAndLabelBranch", "NonZeroAndLabelBranch"},
      {24, "Ne32LabelBranch", "Eq32LabelBranch"},
      {25, "Ne32ImmLabelBranch", "Eq32ImmLabelBranch"},
      {26, "ZeroOrLabelBranch", "NonZeroOrLabelBranch"},
      {27, "NonZero32LabelBranch", "Zero32LabelBranch"},
      {28, "NonZeroOrLabelBranch", "ZeroOrLabelBranch"},
      {29, "NeRotatedLabelBranch", "EqRotatedLabelBranch"},
  };
  const std::vector<AbstractBranch*> branches = everyBranchClass(ir(), x, y, 1, 2, 5);
  ASSERT_EQ(branches.size(), sizeof versions / sizeof versions[0]);
  constexpr Tlabel LABEL = 0x1234;
  for (std::size_t i = 0; i < branches.size(); ++i) {
    AbstractBranch* branch = branches[i];
    ASSERT_EQ(branch->expressionType, versions[i].type);
    for (bool invert : {false, true}) {
      SCOPED_TRACE(testing::Message() << "type " << versions[i].type << (invert ? " inverted" : ""));
      AbstractOperation* label = MkI::createLabelVersionOfBranch(ir(), branch, LABEL, invert);
      EXPECT_EQ(nodeClassName(label), invert ? versions[i].notTaken : versions[i].taken);
      // Only the register compares LeBranch (16) and LtBranch (19) invert by swapping: not (x <=
      // y) is y < x, so the class changes and operand 0 becomes y. The others keep their order and
      // change only the class.
      const bool exchanged = invert && (versions[i].type == 16 || versions[i].type == 19);
      ASSERT_EQ(label->operandCount, branch->operandCount);
      EXPECT_EQ(label->operands[0], branch->operands[exchanged ? 1 : 0]);
      if (branch->operandCount > 1) EXPECT_EQ(label->operands[1], branch->operands[exchanged ? 0 : 1]);
      // The label goes in front and the branch's own immediate moves to slot 1: an EqImmBranch
      // with 5 gives immediates 0x1234 and 5.
      EXPECT_EQ(label->immediates[0], LABEL);
      EXPECT_EQ(label->immediateCount, branch->immediateCount + 1);
      if (branch->immediateCount > 0) EXPECT_EQ(label->immediates[1], branch->immediates[0]);
      EXPECT_EQ(label->resultCount, 0u);
      EXPECT_EQ(label->useCount, 0);
    }
  }
}

TEST_F(Branches, anUnknownBranchTypeHasNoLabelVersion) {
  // 5 and 30 lie just outside the types with label versions, and 9 is the gap inside them.
  for (std::uint32_t type : {9u, 5u, 30u}) {
    SCOPED_TRACE(type);
    Expression* node = makeLeaf(ir());
    // A plain leaf is given the type by hand, since the builders used here make no branch of these
    // types.
    node->expressionType = type;
    EXPECT_EXIT(MkI::createLabelVersionOfBranch(ir(), node, 1, false), ::testing::ExitedWithCode(1),
                "unknown branch type for converion");
  }
}

// A resolver that gives the side it is told to and keeps its arguments, so a test can see what
// resolveTarget handed over.
class ChosenSuccessor : public BranchTargetResolver {
 public:
  explicit ChosenSuccessor(bool chooseTrue, BasicBlock* other) : chooseTrue(chooseTrue), other(other) {}
  BasicBlock* resolve(void* argument, BasicBlock* trueSuccessor, BasicBlock* falseSuccessor) override {
    seenArgument = argument;
    seenTrue = trueSuccessor;
    seenFalse = falseSuccessor;
    // The true side wins, then other when it is set, and the false side is the fallback, so a null
    // other means false.
    return chooseTrue ? trueSuccessor : other != nullptr ? other : falseSuccessor;
  }
  bool chooseTrue;
  BasicBlock* other;
  void* seenArgument = nullptr;
  BasicBlock* seenTrue = nullptr;
  BasicBlock* seenFalse = nullptr;
};

TEST_F(Branches, resolveTargetRecordsTheResolversAnswer) {
  auto* branch = static_cast<ConditionalBranch*>(onCompare(x));
  int blocks[3];
  // These pointers serve only as distinct addresses for comparison. There is no BasicBlock behind
  // them, so resolving must not read through the successors.
  branch->trueSuccessor = reinterpret_cast<BasicBlock*>(&blocks[0]);
  branch->falseSuccessor = reinterpret_cast<BasicBlock*>(&blocks[1]);
  int argument;
  const struct {
    bool chooseTrue;
    BasicBlock* other;
    BasicBlock* answer;
    // 1 only when the answer is the true successor. The third case answers with a block that is
    // neither successor: it is still recorded as the target, with 0 here.
    std::uint32_t isTrue;
  } cases[] = {{true, nullptr, branch->trueSuccessor, 1},
               {false, nullptr, branch->falseSuccessor, 0},
               {false, reinterpret_cast<BasicBlock*>(&blocks[2]), reinterpret_cast<BasicBlock*>(&blocks[2]), 0}};
  for (const auto& c : cases) {
    ChosenSuccessor resolver(c.chooseTrue, c.other);
    EXPECT_EQ(branch->resolveTarget(&argument, &resolver), c.answer);
    EXPECT_EQ(resolver.seenArgument, &argument);
    EXPECT_EQ(resolver.seenTrue, branch->trueSuccessor);
    EXPECT_EQ(resolver.seenFalse, branch->falseSuccessor);
    EXPECT_EQ(branch->getResolvedTarget(), c.answer);
    EXPECT_EQ(branch->resolvedIsBuiltTarget, c.isTrue);
  }
}

// Random operands: integers with bits above 31 set, doubles with NaNs among them.
std::uint64_t randomOperand(std::mt19937_64& random, bool isDouble) {
  // The count 7 in the modulus below must follow this table. Both zeros are here because they
  // compare equal with different bits, and NaN because every ordered compare with it is false.
  static const double DOUBLES[] = {0.0, -0.0, 1.0, -1.5, 2.0, NAN, INFINITY};
  if (isDouble) {
    const double v = DOUBLES[random() % 7];
    std::uint64_t bits;
    // Copies the raw bits, which keeps the sign of -0.0 and the NaN as they are; a numeric
    // conversion would not.
    std::memcpy(&bits, &v, sizeof bits);
    return bits;
  }
  // A quarter of the values have a zero low half, a quarter are 0 to 8, near the immediate 5 of
  // the conditions, and half are any 64 bits. Fully random values alone would almost never make x
  // equal to y or to 5.
  switch (random() % 4) {
    case 0:
      return random() & 0xFFFFFFFF00000000ull;  // zero in the low 32 bits
    case 1:
      return random() % 9;
    default:
      return random();
  }
}

// For every condition class: the branch goes to the true target exactly when the condition is
// non-zero (the inverse branch: zero), and each label version of it is taken exactly when the
// branch is, or is not when inverted.
TEST_F(Branches, everyBranchGoesWhereItsConditionSays) {
  Expression* word2 = makeLeaf(ir(), 0xFFFFFFFF);
  // Builders rather than nodes, so that each condition is made just before its branches. The
  // constants at the end fix the outcome: 0 always counts as false and 3 as true.
  const std::vector<std::function<Expression*()>> conditions = {
      [&] { return GEI::createLtSigned32Expr(ir(), x, y); },
      [&] { return GEI::createLtUnsigned32Expr(ir(), x, y); },
      [&] { return GEI::createLeSigned32Expr(ir(), x, y); },
      [&] { return GEI::createLeUnsigned32Expr(ir(), x, y); },
      [&] { return GEI::createEq32Expr(ir(), x, y); },
      [&] { return GEI::createNe32Expr(ir(), x, y); },
      [&] { return GEI::createEqDoubleExpr(ir(), d, e); },
      [&] { return GEI::createLeDoubleExpr(ir(), d, e); },
      [&] { return GEI::createLtDoubleExprAlt(ir(), d, e); },
      [&] { return GEI::createNeDoubleExpr(ir(), d, e); },
      [&] { return GEI::createLtSigned32ImmExpr(ir(), x, 5); },
      [&] { return GEI::createLtUnsigned32ImmExpr(ir(), x, 5); },
      [&] { return GEI::createLeSigned32ImmExpr(ir(), x, -1); },
      [&] { return GEI::createLeUnsigned32ImmExpr(ir(), x, 5); },
      [&] { return GEI::createGtSigned32ImmExpr(ir(), x, 5); },
      [&] { return GEI::createGtUnsigned32ImmExpr(ir(), x, 5); },
      [&] { return GEI::createGeSigned32ImmExpr(ir(), x, -3); },
      [&] { return GEI::createGeUnsigned32ImmExpr(ir(), x, 5); },
      [&] { return GEI::createEq32ImmExpr(ir(), x, 5); },
      [&] { return GEI::createNe32ImmExpr(ir(), x, 5); },
      [&] { return GEI::createAnd32Expr(ir(), x, y); },
      [&] { return GEI::createAnd32Expr(ir(), word, word2); },
      [&] { return GEI::createAnd32Expr(ir(), GEI::createAdd32Expr(ir(), word, word2), x); },
      [&] { return GEI::createAndB32Expr(ir(), x, y); },
      [&] { return GEI::createAnd32ImmExpr(ir(), x, 0x80000001); },
      [&] { return GEI::createOrCopy32Expr(ir(), x, y); },
      [&] { return GEI::createShiftRight32ImmExpr(ir(), x, 3); },
      [&] { return GEI::createShiftRightSigned32ImmExpr(ir(), x, 31); },
      [&] { return GEI::createShiftRight64ImmExpr(ir(), x, 35); },
      [&] { return GEI::createShiftRightSigned64ImmExpr(ir(), x, 35); },
      [&] { return GEI::createBoolNot32Expr(ir(), condition); },
      [&] { return GEI::createXor32ImmExpr(ir(), condition, 1); },
      [&] { return GEI::createXor32ImmExpr(ir(), x, 1); },
      [&] { return GEI::createAdd32Expr(ir(), x, y); },
      [&] { return MkI::constant32(ir(), 0); },
      [&] { return MkI::constant32(ir(), 3); },
  };
  // A fixed seed makes every run draw the same operands, so a failure can be repeated.
  std::mt19937_64 random(59);
  for (std::size_t i = 0; i < conditions.size(); ++i) {
    Expression* cond = conditions[i]();
    SCOPED_TRACE(testing::Message() << "condition " << i << ", " << nodeClassName(cond));
    // Only a 64-bit right shift is judged on its full width; the other conditions count their low
    // 32 bits.
    const bool wide = cond->sizeType == 3 && cond->expressionType == ShiftRight64ImmExpr::TYPE;
    AbstractBranch* branches[] = {onCompare(cond), onInverse(cond)};
    std::vector<AbstractOperation*> labels[2];
    for (int b = 0; b < 2; ++b)
      for (bool invert : {false, true}) labels[b].push_back(MkI::createLabelVersionOfBranch(ir(), branches[b], 7, invert));
    for (int round = 0; round < 200; ++round) {
      IREvaluator evaluator;
      for (Expression* leaf : {x, y}) evaluator.bind(leaf, randomOperand(random, false));
      for (Expression* leaf : {d, e}) evaluator.bind(leaf, randomOperand(random, true));
      // The masks keep each leaf within the bits it was declared with; a larger value would break
      // what the builders assumed when folding.
      evaluator.bind(word, random() & 0xFFFFFFFF);
      evaluator.bind(word2, random() & 0xFFFFFFFF);
      evaluator.bind(condition, random() & 1);
      // The condition itself is evaluated as the reference, so a branch with a folded compare is
      // checked against the unfolded value.
      const std::uint64_t value = evaluator.evaluateExpression(cond).low;
      // For 0x100000000 the low half is 0, so a 32-bit condition counts as zero and a wide one as
      // non-zero.
      const bool nonZero = (wide ? value : value & 0xFFFFFFFF) != 0;
      // A 64-bit condition has no inverse branch of its width: its inverse tests 32 bits.
      for (int b = 0; b < (wide ? 1 : 2); ++b) {
        // evaluateBlock leaves through the IR's exit node, so each branch under test is put there
        // in turn.
        ir()->exitNode = branches[b];
        const BlockOutcome outcome = evaluator.evaluateBlock(ir(), {});
        const bool toTrue = b == 0 ? nonZero : !nonZero;
        ASSERT_TRUE(outcome.exited);
        EXPECT_EQ(outcome.nextAddress, toTrue ? TRUE_ADDRESS : FALSE_ADDRESS) << (b == 0 ? "on compare" : "inverse")
                                                                               << " of 0x" << std::hex << value;
        EXPECT_EQ(outcome.nextTag, toTrue ? TRUE_TAG : FALSE_TAG);
        // Taken means the branch's own test holds, which isn't the same as reaching TRUE_ADDRESS.
        // The inverse of d = e with equal operands is taken and yet goes to FALSE_ADDRESS, as its
        // targets are exchanged, so the labels are compared with this and not with toTrue.
        const bool taken = evaluator.branchTaken(branches[b]);
        EXPECT_EQ(evaluator.branchTaken(labels[b][0]), taken) << nodeClassName(labels[b][0]);
        EXPECT_EQ(evaluator.branchTaken(labels[b][1]), !taken) << nodeClassName(labels[b][1]);
      }
      // One failing round ends the test, so a broken condition doesn't report up to 200 times.
      if (::testing::Test::HasFailure()) return;
    }
  }
  ir()->exitNode = nullptr;
}

}  // namespace

}  // namespace branchConstructionTest
