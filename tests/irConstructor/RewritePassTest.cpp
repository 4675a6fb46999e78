// The rewrite pass: its drivers and shared routines, and the rewrites of compares,
// arithmetic, loads, stores and register definitions, by shape and by value.
#include <sys/mman.h>

#include <cstring>
#include <random>

#include <gtest/gtest.h>

#include "IREvaluator.h"
#include "IRTestNodes.h"
#include "InterpBench.h"
#include "irBuilders/common/GenericExpressionInterface.h"
#include "irBuilders/common/GenericExpressionInterfaceIRMkI.h"
#include "irBuilders/rewrites/RewritePass.h"
#include "irManager/common/GenerationOptions.h"
#include "subjectMachineStateManager/Sx86/RegisterID.h"

namespace {

typedef GenericExpressionInterface GEI;
typedef GenericExpressionInterfaceIRMkI MkI;

// Base of the subject page that the memory tests below map before they evaluate any load or store.
// Their accesses are offsets from it, so they must stay below 4096.
constexpr std::uint32_t DATA = 0x34100000;

// Holds one node context for a test and guards the global options, so that a test may change them
// without restoring them itself.
class IRRewrite : public ::testing::Test {
 protected:
  // The copy is taken in the initialiser list, before the body overwrites the global options.
  // Assigning first and copying later would save the test's settings and leak them into the next
  // test.
  IRRewrite() : saved(generationOptions) {
    generationOptions.optimiseAddressCropping = 1;
    generationOptions.addressCroppingTrapPageSize = 65536;
    generationOptions.relaxedState = 1;
  }
  ~IRRewrite() override { generationOptions = saved; }
  IR* ir() { return test.ir(); }
  // The mask names the bits the value may hold. The default claims all 64, which keeps the pass
  // from relying on a clear or sign-copied high half; a narrower mask lets it leave extensions
  // out.
  Expression* leaf(std::uint64_t mask = ~std::uint64_t{0}) { return makeLeaf(ir(), mask); }
  Expression* reg(std::uint32_t id) { return MkI::readRegister(ir(), RegisterID(id), 2, 2); }
  // A node made live as a user would make it.
  template <class T>
  T* live(T* node) {
    // The counts matter: tests check them after the pass, where a node whose last user has gone
    // must be back at 0. Returning the node lets a test wrap the builder call in place.
    AbstractOperation::incrementUseCount(node);
    return node;
  }
  IRTestContext test;
  GenerationOptions saved;
};

// The constant and the displacement are added up and split again into a multiple of 0x10000 and a
// signed 16-bit rest. For x + 0x7ff0 with displacement 0x20 the total is 0x8010, which is above
// 0x7fff, so it becomes 0x10000 on the address and -0x7ff0 on the load. For the constant 0x18000
// the rest is -0x8000 and the address rounds up to 0x20000.
TEST_F(IRRewrite, displacementsFoldIntoSixteenBits) {
  enum Form { ADD, SUB, CONSTANT, ZERO_EXTENDED_ADD };
  struct Case {
    const char* what;
    Form form;
    std::int32_t k;
    // The displacement the load is built with; the fold adds k to it, or takes k away in the SUB
    // form.
    std::int32_t displacement;
    bool cropping;
    std::int32_t trap;
    std::int32_t newImmediate;  // of the new address (add-immediate or constant); 0: the base itself
    std::int32_t newDisplacement;
    // When this is false, the two expected values before it are not read.
    bool changed;
  } cases[] = {
      {"x + 0x7ff0, 0x20", ADD, 0x7FF0, 0x20, true, 65536, 0x10000, -0x7FF0, true},
      {"x + 0x12345, 0", ADD, 0x12345, 0, true, 65536, 0x10000, 0x2345, true},
      {"x + 8, 4", ADD, 8, 4, true, 65536, 0, 12, true},
      {"x - 8, 4", SUB, 8, 4, true, 65536, 0, -4, true},
      {"x - 8, -0x7ffc", SUB, 8, -0x7FFC, true, 65536, 0, -0x7FFC, false},
      {"constant 0x7000, 4", CONSTANT, 0x7000, 4, true, 65536, 0, 4, false},
      {"constant 0x12345, 0", CONSTANT, 0x12345, 0, true, 65536, 0x10000, 0x2345, true},
      {"constant 0x18000, 0", CONSTANT, 0x18000, 0, true, 65536, 0x20000, -0x8000, true},
      {"zero-extended x + 0x12345", ZERO_EXTENDED_ADD, 0x12345, 0, true, 65536, 0x10000, 0x2345, true},
      {"zero-extended, cropping off", ZERO_EXTENDED_ADD, 0x12345, 0, false, 65536, 0, 0, false},
      {"zero-extended, small trap region", ZERO_EXTENDED_ADD, 0x12345, 0, true, 65535, 0, 0, false},
      {"zero-extended x + 0x10000", ZERO_EXTENDED_ADD, 0x10000, 0, true, 65536, 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    generationOptions.optimiseAddressCropping = c.cropping;
    // The zero-extended sum is split only with cropping on and a trap region of 65536. One byte
    // less, 65535, and the load must keep its address, as it must with cropping off.
    generationOptions.addressCroppingTrapPageSize = c.trap;
    // A context for each case keeps the use counts checked below free of users from other cases.
    IRTestContext fresh;
    IR* ir = fresh.ir();
    Expression* x = makeLeaf(ir);
    Expression* address = nullptr;
    switch (c.form) {
      case ADD: address = MkI::addImm32(ir, x, c.k); break;
      case SUB: address = GEI::createSub32ImmExpr(ir, x, c.k); break;
      case CONSTANT: address = MkI::constant32(ir, c.k); break;
      case ZERO_EXTENDED_ADD: address = GEI::createZeroExtend32To64Expr(ir, MkI::addImm32(ir, x, c.k)); break;
    }
    Expression* load = GEI::createLoad32Expr(ir, address, c.displacement, true);
    AbstractOperation::incrementUseCount(load);
    // Calls the shared routine directly, so no other rewrite of the pass can touch the address
    // before it is checked.
    foldLoadStoreDisplacements(load);
    // Left alone are totals that gain nothing or do not fit. x - 8 with -0x7ffc would need
    // -0x8004, just below the signed 16-bit range; the constant 0x7000 fits as it is; and 0x10000
    // under an extension has no low part to move.
    if (!c.changed) {
      EXPECT_EQ(load->operands[0], address);
      EXPECT_EQ(static_cast<std::int32_t>(load->immediates[0]), c.displacement);
      continue;
    }
    EXPECT_EQ(static_cast<std::int32_t>(load->immediates[0]), c.newDisplacement);
    Expression* folded = load->operands[0];
    EXPECT_EQ(folded->useCount, 1);
    EXPECT_EQ(address->useCount, 0) << "the old address is released";
    if (c.form == CONSTANT) {
      // This compares pointers, so it relies on the builder giving back the same node for an equal
      // constant in one context.
      EXPECT_EQ(folded, MkI::constant32(ir, c.newImmediate));
    } else if (c.newImmediate == 0) {
      // The whole total fitted the displacement, as 8 + 4 = 12 does, so the add is gone and the
      // load addresses the base itself.
      EXPECT_EQ(folded, x);
    } else {
      // The split happens inside the zero extension: the load still takes an extended address, and
      // the new add sits beneath it.
      Expression* sum = c.form == ZERO_EXTENDED_ADD ? folded->operands[0] : folded;
      if (c.form == ZERO_EXTENDED_ADD) EXPECT_EQ(folded->expressionType, ZeroExtend32To64Expr::TYPE);
      EXPECT_EQ(sum->expressionType, Add32ImmExpr::TYPE);
      EXPECT_EQ(sum->operands[0], x);
      EXPECT_EQ(static_cast<std::int32_t>(sum->immediates[0]), c.newImmediate);
    }
  }
}

// Of two nested extensions only the outer one is redundant. The 64-bit add still needs the inner
// one, because x may hold unrelated bits in its high half.
TEST_F(IRRewrite, signExtensionsAreUnwrappedOneLevel) {
  Expression* x = leaf();
  Expression* inner = GEI::createSignExtend32To64Expr(ir(), x);
  Expression* const innerOperand[] = {inner};
  // Built straight from the node class, so the nested shape does not depend on what the builder
  // makes of an extension of an extension.
  Expression* outer = constructNode<SignExtend32To64Expr>(ir()->allocateNode(), innerOperand, nullptr);
  Expression* user = live(GEI::createAdd64Expr(ir(), outer, leaf()));
  unwrapSignExtendedOperands(user);
  EXPECT_EQ(user->operands[0], inner);
  // The user has let go of the outer node, and the outer node in turn of the inner one. That
  // leaves the inner node with the add as its single user.
  EXPECT_EQ(outer->useCount, 0);
  EXPECT_EQ(inner->useCount, 1);
}

// Values before and after the pass agree, and the shapes are those of each rewrite.
TEST_F(IRRewrite, comparesBecome64BitCompares) {
  Expression* half = leaf(0xFFFF);
  Expression* x = leaf();
  Expression* y = leaf();
  // For a value of at most 16 bits, being below 0x8000 means that bit 15 is clear. The compare can
  // therefore be that bit shifted down and flipped: 0x7fff gives 0 and then 1, 0x8000 gives 1 and
  // then 0.
  Expression* bit15 = live(GEI::createLtUnsigned32ImmExpr(ir(), half, 0x8000));
  // 0x7FFF is no power of two, so no single bit decides this one and it has to become a real
  // compare.
  Expression* general = live(GEI::createLtUnsigned32ImmExpr(ir(), half, 0x7FFF));
  // Equal shifts by 24 leave just the low bytes to compare, so the shifts can go and each byte is
  // sign-extended instead. Sign extension keeps the unsigned order: 0x80 becomes 0xffffff80 and
  // 0x7f stays 0x7f.
  Expression* bytes = live(GEI::createLtUnsigned32Expr(ir(), MkI::shiftLeft32(ir(), x, 24), MkI::shiftLeft32(ir(), y, 24)));
  // With shifts of 24 and 16 a byte would meet a halfword, so the shifts must stay and their
  // results are extended as words.
  Expression* mixed = live(GEI::createLtUnsigned32Expr(ir(), MkI::shiftLeft32(ir(), x, 24), MkI::shiftLeft32(ir(), y, 16)));
  Expression* extended = GEI::createSignExtend32To64Expr(ir(), x);
  Expression* kept = live(GEI::createNe32Expr(ir(), extended, leaf(0x7FFFFFFF)));
  // The second argument asks for all the rewrites; with false, only displacements are folded, as a
  // later test checks.
  rewriteBasicBlock(ir(), true);
  EXPECT_EQ(bit15->expressionType, Xor32ImmExpr::TYPE);
  EXPECT_EQ(bit15->operands[0]->expressionType, ShiftRight32ImmExpr::TYPE);
  EXPECT_EQ(general->expressionType, CompareLtUnsigned64ImmExpr::TYPE);
  // Size 3 is the 64-bit one, and 2 the 32-bit one.
  EXPECT_EQ(general->sizeType, 3u);
  EXPECT_EQ(bytes->expressionType, CompareLtUnsigned64Expr::TYPE);
  EXPECT_EQ(bytes->operands[0]->expressionType, SignExtend8To32Expr::TYPE);
  EXPECT_EQ(bytes->operands[0]->operands[0], x);
  EXPECT_EQ(mixed->operands[0]->expressionType, SignExtend32To64Expr::TYPE);
  EXPECT_EQ(kept->expressionType, Ne64Expr::TYPE);
  EXPECT_EQ(kept->operands[0], extended) << "an operand already extended is taken as it is";
  EXPECT_EQ(kept->operands[1]->expressionType, TestLeafExpr::TYPE) << "a value within 31 bits needs no extension";

  IREvaluator evaluator;
  evaluator.bind(x, 0x80);
  evaluator.bind(y, 0x7F);
  // A signed compare of the extended bytes would see -128 below 127 and give 1, so this value also
  // shows that the compare stayed unsigned.
  EXPECT_EQ(evaluator.evaluateExpression(bytes).low, 0u) << "0x80 is the larger byte";
}

// Masks and shifts built without folding, as the rotate rewrites find them.
Expression* highOfXLowOfY(IR* ir, Expression* x, Expression* y) {
  // The two masks are complements and each is one run of bits, which is what lets the OR become a
  // single insert. With x = 0x12345678 and y = 0x9abcdef0 the result is 0x1234def0.
  return GEI::createOr32Expr(ir, GEI::createAnd32ImmExpr(ir, x, 0xFFFF0000), GEI::createAnd32ImmExpr(ir, y, 0xFFFF));
}
Expression* shiftedHighOfXLowOfY(IR* ir, Expression* x, Expression* y) {
  // The high mask changes nothing after a shift by 16, but it belongs to the shape being matched.
  // With x = 0x12345678 and y = 0x9abcdef0 the result is 0x5678def0.
  return GEI::createOr32Expr(ir, GEI::createAnd32ImmExpr(ir, GEI::createShiftLeft32ImmExpr(ir, x, 16), 0xFFFF0000),
                             GEI::createAnd32ImmExpr(ir, y, 0xFFFF));
}
Expression* maskedShifted(IR* ir, Expression* x, std::uint32_t mask, std::int32_t n) {
  // The mask applies before the shift, so its bits are positions in x: mask 0xff00 and shift 8
  // take 0x56 out of 0x12345678.
  return GEI::createShiftRight32ImmExpr(ir, GEI::createAnd32ImmExpr(ir, x, static_cast<std::int32_t>(mask)), n);
}
Expression* shiftedMasked(IR* ir, Expression* x, std::int32_t n, std::uint32_t mask, bool arithmetic) {
  // The kind of shift matters only if the mask keeps bits that were filled in from the sign. After
  // a shift by 4 those are the top four, which 0x0fffffff clears, so either kind then gives the
  // same value.
  Expression* shifted =
      arithmetic ? GEI::createShiftRightSigned32ImmExpr(ir, x, n) : GEI::createShiftRight32ImmExpr(ir, x, n);
  return GEI::createAnd32ImmExpr(ir, shifted, static_cast<std::int32_t>(mask));
}

TEST_F(IRRewrite, compareAndBranchesDropExtensionsAndTestShiftedValuesUnderMasks) {
  // Static, since the builders are handed the addresses of the tags; these then outlive every
  // branch built from them.
  static constexpr std::uint64_t TAGS[2] = {0x80, 0x81};
  constexpr std::uint32_t T = 0x08049000, F = 0x08049010;
  // Builds the branch from x, y and their 32-to-64 sign extensions; gives the operands
  // expected after the pass.
  struct Case {
    const char* what;
    std::function<AbstractBranch*(IR*, Expression*, Expression*, Expression*, Expression*)> build;
    // Runs after the pass and builds the expected operands with the same builders. The check
    // compares pointers, so an equal expression has to come back as the same node.
    std::function<std::vector<Expression*>(IR*, Expression*, Expression*, Expression*, Expression*)> after;
  };
  auto shl = [](IR* ir, Expression* v, std::int32_t n) { return MkI::shiftLeft32(ir, v, n); };
  const Case cases[] = {
      {"(x << 31) != 0",
       [&](IR* ir, Expression* x, Expression*, Expression*, Expression*) {
         // Shifting left by 31 keeps only bit 0 of x, so comparing with 0 is the same as testing x
         // under the mask 1.
         return GEI::createNeImmBranch(ir, shl(ir, x, 31), 0, T, &TAGS[0], F, &TAGS[1], 2);
       },
       [](IR* ir, Expression* x, Expression*, Expression*, Expression*) {
         return std::vector<Expression*>{MkI::andImm32(ir, x, 1)};
       }},
      {"(x << 31) != 1",
       [&](IR* ir, Expression* x, Expression*, Expression*, Expression*) {
         // Against an immediate other than 0 the mask form would be wrong: with x = 1 the shifted
         // value is 0x80000000, which differs from 1, while x & 1 equals it. The shift has to
         // stay.
         return GEI::createNeImmBranch(ir, shl(ir, x, 31), 1, T, &TAGS[0], F, &TAGS[1], 2);
       },
       [&](IR* ir, Expression* x, Expression*, Expression*, Expression*) {
         return std::vector<Expression*>{shl(ir, x, 31)};
       }},
      {"sx(x << 8) == 0",
       [&](IR* ir, Expression* x, Expression*, Expression*, Expression*) {
         // Two steps in one: the extension cannot change whether the word is 0, and the shift by 8
         // beneath it drops the top byte, which leaves the low 24 bits to test.
         return GEI::createEqImmBranch(ir, GEI::createSignExtend32To64Expr(ir, shl(ir, x, 8)), 0, T, &TAGS[0], F,
                                       &TAGS[1], 2);
       },
       [](IR* ir, Expression* x, Expression*, Expression*, Expression*) {
         return std::vector<Expression*>{MkI::andImm32(ir, x, 0x00FFFFFF)};
       }},
      {"(x << 8) == (y << 8)",
       [&](IR* ir, Expression* x, Expression* y, Expression*, Expression*) {
         // Equal shifts on both sides drop the same top bits, so comparing the two values under
         // one mask gives the same answer.
         return GEI::createEqBranch(ir, shl(ir, x, 8), shl(ir, y, 8), T, &TAGS[0], F, &TAGS[1], 2);
       },
       [](IR* ir, Expression* x, Expression* y, Expression*, Expression*) {
         return std::vector<Expression*>{MkI::andImm32(ir, x, 0x00FFFFFF), MkI::andImm32(ir, y, 0x00FFFFFF)};
       }},
      {"(x << 8) != (y << 9)",
       [&](IR* ir, Expression* x, Expression* y, Expression*, Expression*) {
         // With shifts of 8 and 9 the bits line up differently on the two sides, so no mask can
         // stand in for them.
         return GEI::createNeBranch(ir, shl(ir, x, 8), shl(ir, y, 9), T, &TAGS[0], F, &TAGS[1], 2);
       },
       [&](IR* ir, Expression* x, Expression* y, Expression*, Expression*) {
         return std::vector<Expression*>{shl(ir, x, 8), shl(ir, y, 9)};
       }},
      {"32-bit sx(x) < sx(y)",
       [](IR* ir, Expression*, Expression*, Expression* sx, Expression* sy) {
         // The last argument makes this a 32-bit compare, which reads only the low words; the
         // extensions feeding it have no effect.
         return GEI::createLtBranch(ir, sx, sy, T, &TAGS[0], F, &TAGS[1], 0, 2);
       },
       [](IR*, Expression* x, Expression* y, Expression*, Expression*) { return std::vector<Expression*>{x, y}; }},
      {"64-bit sx(x) < sx(y)",
       [](IR* ir, Expression*, Expression*, Expression* sx, Expression* sy) {
         // The same branch at 64 bits reads the high halves too, so here the extensions must
         // survive.
         return GEI::createLtBranch(ir, sx, sy, T, &TAGS[0], F, &TAGS[1], 0, 3);
       },
       [](IR*, Expression*, Expression*, Expression* sx, Expression* sy) { return std::vector<Expression*>{sx, sy}; }},
      {"(x != 0) tested against 0",
       [](IR* ir, Expression* x, Expression*, Expression*, Expression*) {
         // A branch on whether the 0 or 1 of x != 0 is non-zero asks the same as a branch on x
         // itself.
         return GEI::createNonZeroBranch(ir, GEI::createNe32ImmExpr(ir, x, 0), T, &TAGS[0], F, &TAGS[1]);
       },
       [](IR*, Expression* x, Expression*, Expression*, Expression*) { return std::vector<Expression*>{x}; }},
      {"(sx(x) != 0) tested against 0",
       [](IR* ir, Expression*, Expression*, Expression* sx, Expression*) {
         return GEI::createNonZeroBranch(ir, GEI::createNe32ImmExpr(ir, sx, 0), T, &TAGS[0], F, &TAGS[1]);
       },
       [](IR*, Expression* x, Expression*, Expression*, Expression*) { return std::vector<Expression*>{x}; }},
      {"sx(x) | sx(y) != 0",
       [](IR* ir, Expression*, Expression*, Expression* sx, Expression* sy) {
         // The extended halves are copies of bit 31, so they can be non-zero only where the low
         // words already are.
         return GEI::createOrNonZeroBranch(ir, sx, sy, T, &TAGS[0], F, &TAGS[1]);
       },
       [](IR*, Expression* x, Expression* y, Expression*, Expression*) { return std::vector<Expression*>{x, y}; }},
  };
  // Chosen around the edges of the rewrites: 0x01000000 is non-zero but vanishes under a shift by
  // 8, 0x00ffffff is the widest value to survive it, and 0x80000000 separates signed from unsigned
  // order.
  const std::uint64_t values[] = {0, 1, 0x80, 0x7F, 0x00FFFFFF, 0x01000000, 0x80000000, 0xFFFFFFFF, 0x12345678};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    IRTestContext fresh;
    IR* ir = fresh.ir();
    Expression* x = makeLeaf(ir, 0xFFFFFFFF);
    Expression* y = makeLeaf(ir, 0xFFFFFFFF);
    Expression* sx = GEI::createSignExtend32To64Expr(ir, x);
    Expression* sy = GEI::createSignExtend32To64Expr(ir, y);
    AbstractBranch* branch = c.build(ir, x, y, sx, sy);
    AbstractOperation::incrementUseCount(branch);
    const std::uint32_t type = branch->expressionType;
    std::vector<bool> before;
    // Outcomes are stored in the order of these two loops. The check after the pass walks the same
    // loops with one running index, so the orders must stay equal.
    for (std::uint64_t a : values)
      for (std::uint64_t b : values) {
        IREvaluator evaluator;
        evaluator.bind(x, a);
        evaluator.bind(y, b);
        before.push_back(evaluator.branchTaken(branch));
      }
    rewriteBasicBlock(ir, true);
    EXPECT_EQ(branch->expressionType, type) << "the branch keeps its class";
    const std::vector<Expression*> expected = c.after(ir, x, y, sx, sy);
    ASSERT_EQ(branch->operandCount, expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(branch->operands[i], expected[i]) << i;
    std::size_t at = 0;
    for (std::uint64_t a : values)
      for (std::uint64_t b : values) {
        IREvaluator evaluator;
        evaluator.bind(x, a);
        evaluator.bind(y, b);
        EXPECT_EQ(evaluator.branchTaken(branch), before[at++]) << std::hex << a << " " << b;
      }
  }
}

// A branch on a 0/1 compare, or on its complement (XOR 1), becomes the compare-and-branch on
// the compare's operands, their sign extensions dropped, and is taken exactly when it was.
// A 64-bit compare of values wider than a sign-extended word stays a branch on its value.
TEST_F(IRRewrite, branchesOnComparesCompareTheOperandsThemselves) {
  static constexpr std::uint64_t TAGS[2] = {0x80, 0x81};
  constexpr std::uint32_t T = 0x08049000, F = 0x08049010;
  // Which leaves the final branch compares, and in which order. Negating a compare of two values
  // swaps them, since not (x < y) is y <= x; against an immediate the kind of branch changes
  // instead.
  enum Operands { XY, YX, X };
  struct Case {
    const char* what;
    std::function<Expression*(IR*, Expression*, Expression*)> condition;
    std::uint32_t type;  // of the branch after the pass
    Operands operands;
  };
  using E = Expression;
  // Flips a result that is 0 or 1. It would not negate a value with other bits set, so it is only
  // put round compares.
  auto no = [](IR* ir, E* c) { return GEI::createXor32ImmExpr(ir, c, 1); };
  const Case cases[] = {
      {"x == y", [](IR* ir, E* x, E* y) { return GEI::createEq32Expr(ir, x, y); }, EqBranch::TYPE, XY},
      {"!(x == y)", [&](IR* ir, E* x, E* y) { return no(ir, GEI::createEq32Expr(ir, x, y)); }, NeBranch::TYPE, XY},
      {"x != y", [](IR* ir, E* x, E* y) { return GEI::createNe32Expr(ir, x, y); }, NeBranch::TYPE, XY},
      {"!(x != y)", [&](IR* ir, E* x, E* y) { return no(ir, GEI::createNe32Expr(ir, x, y)); }, EqBranch::TYPE, XY},
      {"x <s y", [](IR* ir, E* x, E* y) { return GEI::createLtSigned32Expr(ir, x, y); }, LtBranch::TYPE, XY},
      {"!(x <u y)", [&](IR* ir, E* x, E* y) { return no(ir, GEI::createLtUnsigned32Expr(ir, x, y)); },
       LeBranch::TYPE, YX},
      {"x <=u y", [](IR* ir, E* x, E* y) { return GEI::createLeUnsigned32Expr(ir, x, y); }, LeBranch::TYPE, XY},
      {"!(x <=s y)", [&](IR* ir, E* x, E* y) { return no(ir, GEI::createLeSigned32Expr(ir, x, y)); },
       LtBranch::TYPE, YX},
      {"x <u 5", [](IR* ir, E* x, E*) { return GEI::createLtUnsigned32ImmExpr(ir, x, 5); }, LtImmBranch::TYPE, X},
      {"!(x <s -1)", [&](IR* ir, E* x, E*) { return no(ir, GEI::createLtSigned32ImmExpr(ir, x, -1)); },
       GeImmBranch::TYPE, X},
      {"x <=s -1", [](IR* ir, E* x, E*) { return GEI::createLeSigned32ImmExpr(ir, x, -1); }, LeImmBranch::TYPE, X},
      {"!(x <=u 0x7fffffff)",
       [&](IR* ir, E* x, E*) { return no(ir, GEI::createLeUnsigned32ImmExpr(ir, x, 0x7FFFFFFF)); },
       GtImmBranch::TYPE, X},
      {"x >u 0x80000000",
       [](IR* ir, E* x, E*) { return GEI::createGtUnsigned32ImmExpr(ir, x, static_cast<std::int32_t>(0x80000000)); },
       GtImmBranch::TYPE, X},
      {"!(x >s 7)", [&](IR* ir, E* x, E*) { return no(ir, GEI::createGtSigned32ImmExpr(ir, x, 7)); },
       LeImmBranch::TYPE, X},
      {"x >=s 0", [](IR* ir, E* x, E*) { return GEI::createGeSigned32ImmExpr(ir, x, 0); }, GeImmBranch::TYPE, X},
      {"!(x >=u 1)", [&](IR* ir, E* x, E*) { return no(ir, GEI::createGeUnsigned32ImmExpr(ir, x, 1)); },
       LtImmBranch::TYPE, X},
      {"x == 0x12345", [](IR* ir, E* x, E*) { return GEI::createEq32ImmExpr(ir, x, 0x12345); }, EqImmBranch::TYPE, X},
      {"!(x == -1)", [&](IR* ir, E* x, E*) { return no(ir, GEI::createEq32ImmExpr(ir, x, -1)); }, NeImmBranch::TYPE,
       X},
      {"!(x != 3)", [&](IR* ir, E* x, E*) { return no(ir, GEI::createNe32ImmExpr(ir, x, 3)); }, EqImmBranch::TYPE, X},
      {"64-bit x != y", [](IR* ir, E* x, E* y) {
         E* const operands[] = {x, y};
         // Built without the compare builders, so the node is a 64-bit compare before the pass
         // starts.
         E* c = constructNode<Ne64Expr>(ir->allocateNode(), operands, nullptr);
         // Set by hand to say that the result is 0 or 1, so the branch sees the same claim a
         // compare would make.
         c->possibleBits = 1;
         return c;
       },
       NonZeroBranch::TYPE, XY},
  };
  // The last value does not fit a word and is used only by the 64-bit case. There 0x100000000 and
  // 0 differ, although their low words are equal, so a 32-bit compare-and-branch would go the
  // wrong way.
  const std::uint64_t values[] = {0, 1, 3, 5, 7, 0x12345, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0x100000000};
  for (const Case& c : cases) {
    // Each compare runs on full words and on words with bit 31 clear. The second kind needs no
    // sign extension, so it can take another path through the pass and must still end with the
    // same operands.
    for (std::uint64_t mask : {std::uint64_t{0xFFFFFFFF}, std::uint64_t{0x7FFFFFFF}}) {
      SCOPED_TRACE(std::string(c.what) + (mask == 0xFFFFFFFF ? " words" : " non-negative words"));
      IRTestContext fresh;
      IR* ir = fresh.ir();
      // Just the 64-bit case expects a branch on its value, so the expected type also tells which
      // case needs leaves with all 64 bits.
      const bool wide = c.type == NonZeroBranch::TYPE;
      Expression* x = makeLeaf(ir, wide ? ~std::uint64_t{0} : mask);
      Expression* y = makeLeaf(ir, wide ? ~std::uint64_t{0} : mask);
      Expression* condition = c.condition(ir, x, y);
      AbstractBranch* branch = GEI::createNonZeroBranch(ir, condition, T, &TAGS[0], F, &TAGS[1]);
      AbstractOperation::incrementUseCount(branch);
      // Used before and after the pass, so both lists hold the same input pairs in the same order
      // and can be compared whole.
      auto taken = [&] {
        std::vector<bool> outcomes;
        for (std::uint64_t a : values)
          for (std::uint64_t b : values) {
            // A leaf must not be bound to bits its mask rules out, or the pass would be judged on
            // inputs it was told cannot occur. Under 0x7fffffff seven of the ten values remain,
            // which makes 49 pairs.
            if (!wide && ((a & ~mask) != 0 || (b & ~mask) != 0)) continue;
            IREvaluator evaluator;
            evaluator.bind(x, a);
            evaluator.bind(y, b);
            outcomes.push_back(evaluator.branchTaken(branch));
          }
        return outcomes;
      };
      const std::vector<bool> before = taken();
      rewriteBasicBlock(ir, true);
      EXPECT_EQ(branch->expressionType, c.type);
      auto* conditional = static_cast<ConditionalBranch*>(branch);
      // Addresses and tags keep their places even for a negated compare: the negation goes into
      // the kind of branch, and the two targets are not exchanged.
      EXPECT_EQ(conditional->trueAddress, T);
      EXPECT_EQ(conditional->falseAddress, F);
      EXPECT_EQ(conditional->trueTag, TAGS[0]);
      EXPECT_EQ(conditional->falseTag, TAGS[1]);
      // For the 64-bit case the operand order in the table is not read; its type and its outcomes
      // are what is checked.
      if (!wide) {
        const std::vector<Expression*> expected =
            c.operands == XY ? std::vector<Expression*>{x, y}
                             : c.operands == YX ? std::vector<Expression*>{y, x} : std::vector<Expression*>{x};
        ASSERT_EQ(branch->operandCount, expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(branch->operands[i], expected[i]) << i;
      }
      EXPECT_EQ(taken(), before);
    }
  }
}

TEST_F(IRRewrite, arithmeticRewritesKeepTheirValues) {
  // Some shapes follow from the numbers. 28 is 32 - 4, so the product is a difference of two
  // shifts, while 27 is no such difference and stays a multiply. A remainder becomes x minus
  // quotient times divisor. 5 fits the immediate of a subtract-from, while 40000 is above 32767
  // and needs a register.
  struct Case {
    const char* what;
    std::function<Expression*(IR*, Expression*, Expression*)> build;
    // Masked shifts turn into rotates only if the mask is one run that fits the shift. 0xf80 loses
    // bit 7 in a shift by 8, 0xf0f0 has a gap, 0xff0 does not reach bit 0, and 0x1fffffff reaches
    // past the 28 bits a shift by 4 leaves. Those four keep their class.
    std::uint32_t type;  // of the node after the pass
  } cases[] = {
      {"x mod 7", [](IR* ir, Expression* x, Expression*) { return GEI::createModUnsigned32Expr(ir, x, MkI::constant32(ir, 7)); },
       Sub32Expr::TYPE},
      {"signed x mod y", [](IR* ir, Expression* x, Expression* y) { return GEI::createModSigned32Expr(ir, x, y); },
       Sub32Expr::TYPE},
      {"x times 28", [](IR* ir, Expression* x, Expression*) { return GEI::createMul32ImmExpr(ir, x, 28); },
       Sub32Expr::TYPE},
      {"x times 27", [](IR* ir, Expression* x, Expression*) { return GEI::createMul32ImmExpr(ir, x, 27); },
       Mul32ImmExpr::TYPE},
      {"0x12345678", [](IR* ir, Expression*, Expression*) { return MkI::constant32(ir, 0x12345678); }, Or32ImmExpr::TYPE},
      {"-70000", [](IR* ir, Expression*, Expression*) { return MkI::constant32(ir, -70000); }, Or32ImmExpr::TYPE},
      {"0x12340000", [](IR* ir, Expression*, Expression*) { return MkI::constant32(ir, 0x12340000); }, Const32Expr::TYPE},
      {"-5", [](IR* ir, Expression*, Expression*) { return MkI::constant32(ir, -5); }, Const32Expr::TYPE},
      {"5 - b", [](IR* ir, Expression*, Expression* y) { return GEI::createSub32Expr(ir, MkI::constant32(ir, 5), y); },
       SubFromImm32Expr::TYPE},
      {"40000 - b", [](IR* ir, Expression*, Expression* y) { return GEI::createSub32Expr(ir, MkI::constant32(ir, 40000), y); },
       Sub32Expr::TYPE},
      {"(x and 0xFFFF0000) or (y and 0xFFFF)", &highOfXLowOfY, Insert32Expr::TYPE},
      {"(y and 0xFFFF) or (x and 0xFFFF0000)",
       [](IR* ir, Expression* x, Expression* y) {
         // The OR is built the other way round, so the match must not depend on which operand
         // holds the high mask.
         return GEI::createOr32Expr(ir, GEI::createAnd32ImmExpr(ir, y, 0xFFFF), GEI::createAnd32ImmExpr(ir, x, 0xFFFF0000));
       },
       Insert32Expr::TYPE},
      {"((x << 16) and 0xFFFF0000) or (y and 0xFFFF)", &shiftedHighOfXLowOfY, Insert32Expr::TYPE},
      {"(x and 0xFF00FF00) or (y and 0x00FF00FF)",
       [](IR* ir, Expression* x, Expression* y) {
         // These masks are complements as well, but each consists of two runs, and one insert can
         // place only a single run.
         return GEI::createOr32Expr(ir, GEI::createAnd32ImmExpr(ir, x, 0xFF00FF00), GEI::createAnd32ImmExpr(ir, y, 0x00FF00FF));
       },
       Or32Expr::TYPE},
      {"(x and 0xFF00) >> 8", [](IR* ir, Expression* x, Expression*) { return maskedShifted(ir, x, 0xFF00, 8); },
       RotateLeftAndMask32ImmExpr::TYPE},
      {"(x and 0xF80) >> 8", [](IR* ir, Expression* x, Expression*) { return maskedShifted(ir, x, 0xF80, 8); },
       ShiftRight32ImmExpr::TYPE},
      {"(x and 0xF0F0) >> 4", [](IR* ir, Expression* x, Expression*) { return maskedShifted(ir, x, 0xF0F0, 4); },
       ShiftRight32ImmExpr::TYPE},
      {"(x >> 4) and 0xFFF", [](IR* ir, Expression* x, Expression*) { return shiftedMasked(ir, x, 4, 0xFFF, false); },
       RotateLeftAndClear64ImmExpr::TYPE},
      {"(x >> 4) and 0x0FFFFFFF",
       [](IR* ir, Expression* x, Expression*) { return shiftedMasked(ir, x, 4, 0x0FFFFFFF, false); },
       RotateLeftAndClear64ImmExpr::TYPE},
      {"(x >> 4) and 0x1FFFFFFF",
       [](IR* ir, Expression* x, Expression*) { return shiftedMasked(ir, x, 4, 0x1FFFFFFF, false); },
       And32ImmExpr::TYPE},
      {"(x >>signed 4) and 0x0FFFFFFF",
       [](IR* ir, Expression* x, Expression*) { return shiftedMasked(ir, x, 4, 0x0FFFFFFF, true); },
       RotateLeftAndClear64ImmExpr::TYPE},
      {"(x >> 4) and 0xFF0", [](IR* ir, Expression* x, Expression*) { return shiftedMasked(ir, x, 4, 0xFF0, false); },
       And32ImmExpr::TYPE},
  };
  // A fixed seed, so that a failing input turns up again on the next run.
  std::mt19937 random(6064);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    IRTestContext fresh;
    Expression* x = makeLeaf(fresh.ir(), 0xFFFFFFFF);
    Expression* y = makeLeaf(fresh.ir(), 0xFFFFFFFF);
    Expression* node = c.build(fresh.ir(), x, y);
    AbstractOperation::incrementUseCount(node);
    std::vector<std::pair<std::uint64_t, std::uint64_t>> inputs;
    std::vector<std::uint64_t> before;
    for (int i = 0; i < 16; ++i) {
      // Shifting b by 0 to 30 places gives divisors of very different sizes, and so quotients from
      // small to large.
      const std::uint64_t a = random(), b = (random() | 1) >> (random() % 31);
      inputs.push_back({a, b});
      IREvaluator evaluator;
      evaluator.bind(x, a);
      evaluator.bind(y, b);
      // Only the low word is compared, here and after the pass: these are 32-bit operations, and a
      // rewritten form may leave other bits above it.
      before.push_back(irsemantics::zx32(evaluator.evaluateExpression(node).low));
    }
    rewriteBasicBlock(fresh.ir(), true);
    EXPECT_EQ(node->expressionType, c.type);
    for (int i = 0; i < 16; ++i) {
      IREvaluator evaluator;
      evaluator.bind(x, inputs[i].first);
      evaluator.bind(y, inputs[i].second);
      EXPECT_EQ(irsemantics::zx32(evaluator.evaluateExpression(node).low), before[i]) << i;
    }
  }
  // The second half checks the exact operands and immediates, which equal values alone would not
  // pin down. Its nodes share one context and one pair of leaves.
  IRTestContext shapes;
  Expression* high = MkI::constant32(shapes.ir(), -70000);
  AbstractOperation::incrementUseCount(high);
  Expression* x = makeLeaf(shapes.ir(), 0xFFFFFFFF);
  Expression* y = makeLeaf(shapes.ir(), 0xFFFFFFFF);
  // The rotate immediates: shift, then the first and last bit of the mask (bit 0 the top).
  const struct {
    Expression* node;
    // For an insert the value that supplies the low half comes first, because the run from the
    // second operand is placed into it.
    std::vector<Expression*> operands;
    // Right shifts appear as left rotates: 8 of 32 bits is 24, and 4 of 64 bits is 60. So {24, 24,
    // 31} moves bits 15 to 8 of x to the bottom and keeps the last eight. The 64-bit form has only
    // a first bit: {60, 52} keeps 64 - 52 = 12 bits, the mask 0xfff, and {60, 36} keeps 28.
    std::vector<std::uint32_t> immediates;
  } rotates[] = {
      {highOfXLowOfY(shapes.ir(), x, y), {y, x}, {0, 0, 15}},
      {shiftedHighOfXLowOfY(shapes.ir(), x, y), {y, x}, {16, 0, 15}},
      {maskedShifted(shapes.ir(), x, 0xFF00, 8), {x}, {24, 24, 31}},
      {shiftedMasked(shapes.ir(), x, 4, 0xFFF, false), {x}, {60, 52}},
      {shiftedMasked(shapes.ir(), x, 4, 0x0FFFFFFF, false), {x}, {60, 36}},
  };
  for (const auto& rotate : rotates) AbstractOperation::incrementUseCount(rotate.node);
  rewriteBasicBlock(shapes.ir(), true);
  // -70000 is 0xfffeee90. The high half stays a constant of its own and the low half, 0xee90, is
  // ORed in; an OR does not sign-extend it, so the high half needs no correction.
  EXPECT_EQ(high->operands[0], MkI::constant32(shapes.ir(), static_cast<std::int32_t>(0xFFFE0000)));
  EXPECT_EQ(high->immediates[0], 0xEE90u);
  for (const auto& rotate : rotates) {
    SCOPED_TRACE(nodeClassName(rotate.node));
    ASSERT_EQ(rotate.node->operandCount, rotate.operands.size());
    for (std::size_t i = 0; i < rotate.operands.size(); ++i) EXPECT_EQ(rotate.node->operands[i], rotate.operands[i]);
    ASSERT_EQ(rotate.node->immediateCount, rotate.immediates.size());
    for (std::size_t i = 0; i < rotate.immediates.size(); ++i)
      EXPECT_EQ(rotate.node->immediates[i], rotate.immediates[i]) << i;
  }
}

// A merge of two masked values has nothing above the low word, and its users count on that
// (a zero extension of it is left out): the insert it becomes keeps that, whichever of its
// values may hold bits there, as a product or a sum does.
// The x86 divide lowered to a 64-bit divide keeps the instruction it stands for: made after
// the instruction's nodes, the divide still names its address and tag, and where the divide
// code tests its divisor for 0 and raises the divide error itself it is a fault point.
TEST_F(IRRewrite, aLoweredDivideKeepsItsInstructionAndFaultsWhereItChecksItsDivisor) {
  for (const std::uint8_t checked : {0, 1}) {
    SCOPED_TRACE(checked ? "divisor checked" : "divisor not checked");
    generationOptions.zeroDivisorCheck = checked;
    IRTestContext fresh(0x81, 0x08049A17);
    GenerationObserver* observer = fresh.context.observer;
    Expression* low = makeLeaf(fresh.ir(), 0xFFFFFFFF);
    Expression* divisor = makeLeaf(fresh.ir(), 0xFFFFFFFF);
    // The high half is the constant 0 and the last argument 1 asks for the unsigned divide, so the
    // dividend is just the low word and a 64-bit divide can do the work.
    Expression* divide = GEI::createX86DivideExpr(fresh.ir(), MkI::constant32(fresh.ir(), 0), low, divisor, 1);
    Expression* quotient = divide->getResult(0);
    AbstractOperation::incrementUseCount(quotient);
    // With the current address and tag cleared, nodes made by the pass cannot pick up the right
    // values from the observer. They have to be taken from the divide being replaced.
    observer->currentAddress = 0;
    observer->currentTag = 0;
    rewriteBasicBlock(fresh.ir(), true);
    ASSERT_EQ(quotient->expressionType, DivUnsigned64Expr::TYPE);
    EXPECT_EQ(quotient->subjectAddress, 0x08049A17u);
    EXPECT_EQ(quotient->tagWord, 0x81u);
    // Without the check the lowered divide must not be marked, so the flag is tested in both
    // directions.
    EXPECT_EQ(quotient->hasFlag(NodeFlag::MAY_FAULT), checked != 0);
  }
}

TEST_F(IRRewrite, mergesOfMaskedValuesKeepTheHighWordClear) {
  constexpr std::uint64_t ALL = ~std::uint64_t{0}, WORD = 0xFFFFFFFF;
  const struct {
    const char* what;
    Expression* (*build)(IR*, Expression*, Expression*);
    // The bits each leaf may hold. A wide leaf has data above the low word, which the masks
    // removed before the rewrite and which the insert must not let through.
    std::uint64_t xBits, yBits;
  } cases[] = {
      {"low word from a wide y", &highOfXLowOfY, WORD, ALL},
      {"high word from a wide x", &highOfXLowOfY, ALL, WORD},
      {"both wide", &highOfXLowOfY, ALL, ALL},
      {"shifted high word, wide y", &shiftedHighOfXLowOfY, WORD, ALL},
      {"shifted high word, both wide", &shiftedHighOfXLowOfY, ALL, ALL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    IRTestContext fresh;
    Expression* x = makeLeaf(fresh.ir(), c.xBits);
    Expression* y = makeLeaf(fresh.ir(), c.yBits);
    Expression* node = c.build(fresh.ir(), x, y);
    // Checks the promise that the test rests on: before the pass the OR already claims that
    // nothing lies above the low word.
    ASSERT_EQ(node->possibleBits & ~WORD, 0u);
    AbstractOperation::incrementUseCount(node);
    // Both samples have non-zero high halves. The merge takes 0x8b2e from x and 0xcdef from y and
    // gives 0x8b2ecdef; the shifted one takes 0xdf19 from x and gives 0xdf19cdef.
    const std::uint64_t a = 0x014b66dc8b2edf19 & c.xBits, b = 0x7654321089abcdef & c.yBits;
    IREvaluator before;
    before.bind(x, a);
    before.bind(y, b);
    const std::uint64_t expected = irsemantics::zx32(before.evaluateExpression(node).low);
    rewriteBasicBlock(fresh.ir(), true);
    EXPECT_EQ(node->expressionType, Insert32Expr::TYPE);
    IREvaluator after;
    after.bind(x, a);
    after.bind(y, b);
    // Compares all 64 bits, unlike the arithmetic test. An insert that passed on the high half of
    // a wide y would give 0x765432108b2ecdef here.
    EXPECT_EQ(after.evaluateExpression(node).low, expected);
  }
}

TEST_F(IRRewrite, loadsStoresAndDefinitionsTakeTheirFinalForms) {
  Expression* p = leaf();
  Expression* q = leaf();
  // The address is a plain sum with displacement 0, so the load can take both addends as operands
  // and the add is no longer needed.
  Expression* indexed = live(GEI::createLoad16Expr(ir(), MkI::add32(ir(), p, q), 0, true));
  Expression* sum = MkI::add32(ir(), p, leaf());
  // Here the address is a sum plus 8. The 8 moves into the displacement, and the load then keeps
  // the sum as one base rather than becoming indexed.
  Expression* displaced = live(GEI::createLoad16Expr(ir(), MkI::addImm32(ir(), sum, 8), 0, true));
  // Noted before the pass, because the load is rewritten in its own storage and must keep this
  // number through the change of class.
  const std::int32_t index = indexed->loadStoreIndex;
  Expression* wide = leaf();
  Expression* halfword = leaf(0xFFFF);
  MkI::writeRegister(ir(), REG_ECX, wide);
  MkI::writeRegister(ir(), REG_EDX, halfword);
  // The definitions are fetched before the pass, so the checks look at the same nodes and see what
  // the rewrite made of their operands.
  ResultDestination* ecx = ir()->registerDefinitions[REG_ECX];
  ResultDestination* edx = ir()->registerDefinitions[REG_EDX];

  rewriteBasicBlock(ir(), true);
  EXPECT_EQ(indexed->expressionType, Load16IndexedExpr::TYPE);
  EXPECT_EQ(indexed->operands[0], p);
  EXPECT_EQ(indexed->operands[1], q);
  EXPECT_EQ(indexed->loadStoreIndex, index);
  EXPECT_EQ(displaced->expressionType, Load16Expr::TYPE);
  EXPECT_EQ(displaced->operands[0], sum);
  EXPECT_EQ(displaced->immediates[0], 8u);
  // The leaf may hold bits above the low word, so the definition gets an extension that clears
  // them.
  ASSERT_EQ(ecx->getDefinitionExpr()->expressionType, ZeroExtend32To64Expr::TYPE);
  EXPECT_EQ(ecx->getDefinitionExpr()->operands[0], wide);
  EXPECT_EQ(edx->getDefinitionExpr(), halfword) << "a 16-bit value needs no zero extension";
}

// Definitions kept for precise state recovery take a constant or a register plus a constant.
TEST_F(IRRewrite, definitionsTakeConstantsAndRegisterOffsets) {
  Expression* ebx = reg(REG_EBX);
  Expression* esp = reg(REG_ESP);
  struct Case {
    const char* what;
    std::uint32_t id;
    Expression* value;
    std::uint32_t type;
    // Null where the operand is not checked.
    Expression* operand;
    std::int32_t immediate;
  } cases[] = {
      {"EAX := 5", REG_EAX, MkI::constant32(ir(), 5), RegisterDefinitionDest::TYPE, nullptr, 5},
      {"EAX := EBX - 4", REG_EAX, GEI::createSub32ImmExpr(ir(), ebx, 4), X86RegisterDefinitionTargetDest::TYPE, ebx, -4},
      {"EAX := EBX + 12", REG_EAX, MkI::addImm32(ir(), ebx, 12), X86RegisterDefinitionTargetDest::TYPE, ebx, 12},
      {"EAX := EBX * 2", REG_EAX, GEI::createMul32ImmExpr(ir(), ebx, 2), X86RegisterDefinitionDest::TYPE, nullptr, 0},
      {"ESP := zero-extended ESP + 8", REG_ESP,
       GEI::createZeroExtend32To64Expr(ir(), MkI::addImm32(ir(), leaf(), 8)), X86RegisterDefinitionTargetDest::TYPE,
       nullptr, 8},
      {"register 48 keeps the extension", 48, GEI::createZeroExtend32To64Expr(ir(), esp), X86RegisterDefinitionDest::TYPE,
       nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Expression* const operands[] = {c.value};
    // Built directly rather than by a register write, so the definition has this class for certain
    // and nothing else refers to it.
    auto* definition = constructNode<X86RegisterDefinitionDest>(ir()->allocateNode(), operands, nullptr);
    definition->registerId = c.id;
    // Serves only as an address to compare later; no node is constructed in it.
    ResultDestination* earlier = static_cast<ResultDestination*>(ir()->allocateNode());
    definition->chainLink = earlier;
    AbstractOperation::incrementUseCount(definition);
    // Rewrites this one node without a walk, so the other definitions and values in the shared
    // context stay as they are.
    rewriteNode(definition);
    // The node changes class in place. Its register, its use count and its link to the earlier
    // definition have to be carried over, since other nodes may still point at it.
    EXPECT_EQ(definition->expressionType, c.type);
    EXPECT_EQ(definition->getRegID(), c.id);
    EXPECT_EQ(definition->useCount, 1);
    EXPECT_EQ(definition->chainLink, earlier);
    // A product is neither a constant nor a register plus a constant, so EBX * 2 stays an ordinary
    // definition, as does the write to register 48.
    if (c.type != X86RegisterDefinitionDest::TYPE) {
      EXPECT_TRUE(definition->hasFlag(NodeFlag::REGISTER_WRITE) && definition->hasFlag(NodeFlag::CHAINED_HOOK));
      EXPECT_EQ(static_cast<std::int32_t>(definition->immediates[0]), c.immediate);
      if (c.operand != nullptr) EXPECT_EQ(definition->operands[0], c.operand);
    }
    // For ESP the zero extension is looked through to reach the add; for register 48 the
    // definition must still hold the extension itself.
    if (c.id == 48) EXPECT_EQ(definition->operands[0], c.value);
    if (c.type == X86RegisterDefinitionTargetDest::TYPE || c.type == RegisterDefinitionDest::TYPE)
      EXPECT_EQ(c.value->useCount, 0) << "the old value is released";
  }
}

TEST_F(IRRewrite, complementsShiftsOfExtensionsAndSingleRounding) {
  // A single is held widened to a double, which is exact, and the evaluator is bound to the bits
  // of that double: 1.0f gives 0x3ff0000000000000.
  auto bitsOf = [](float f) {
    const double d = f;
    std::uint64_t out;
    std::memcpy(&out, &d, sizeof out);
    return out;
  };
  struct Case {
    const char* what;
    std::function<Expression*(IR*, Expression*, Expression*, Expression*, Expression*)> build;
    std::uint32_t type, dataKind;
  } cases[] = {
      {"x and not y", [](IR* ir, Expression* x, Expression* y, Expression*, Expression*) {
         return GEI::createAnd32Expr(ir, x, GEI::createNot32Expr(ir, y)); }, AndComplement32Expr::TYPE, 2},
      {"not x and y, the not used twice", [](IR* ir, Expression* x, Expression* y, Expression*, Expression*) {
         Expression* complement = GEI::createNot32Expr(ir, x);
         // Stands for a second user. The complement is then needed anyway, so the AND keeps it as
         // an operand instead of absorbing it.
         AbstractOperation::incrementUseCount(complement);
         return GEI::createAnd32Expr(ir, complement, y); }, And32Expr::TYPE, 2},
      {"sign-extended x >> 5", [](IR* ir, Expression* x, Expression*, Expression*, Expression*) {
         // In the low word, shifting the extended value by 5 gives the same as an arithmetic
         // 32-bit shift of x, so the extension can go.
         return GEI::createShiftRightSigned64ImmExpr(ir, GEI::createSignExtend32To64Expr(ir, x), 5); },
       ShiftRightSigned32ImmExpr::TYPE, 0},
      {"(x << 32) >> 32, arithmetic", [](IR* ir, Expression* x, Expression*, Expression*, Expression*) {
         // Up by 32 and back arithmetically copies bit 31 over the high half, which is a sign
         // extension of the low word. The logical pair below clears the high half instead.
         return GEI::createShiftRightSigned64ImmExpr(ir, GEI::createShiftLeft64ImmExpr(ir, x, 32), 32); },
       SignExtend32To64Expr::TYPE, 0},
      {"zero-extended x >> 31", [](IR* ir, Expression* x, Expression*, Expression*, Expression*) {
         return GEI::createShiftRight64ImmExpr(ir, GEI::createZeroExtend32To64Expr(ir, x), 31); },
       ShiftRight32ImmExpr::TYPE, 1},
      {"(x << 32) >> 32, logical", [](IR* ir, Expression* x, Expression*, Expression*, Expression*) {
         return GEI::createShiftRight64ImmExpr(ir, GEI::createShiftLeft64ImmExpr(ir, x, 32), 32); },
       ZeroExtend32To64Expr::TYPE, 1},
      {"single of a double add of singles", [](IR* ir, Expression*, Expression*, Expression* s, Expression* t) {
         // Rounding the double sum of two singles to single gives the same result as a single add:
         // 53 bits are enough for the first rounding to do no harm. The same holds for the divide.
         return MkI::roundToSingle(ir, GEI::createAddDoubleExpr(ir, GEI::createFloatMoveExpr(ir, s),
                                                                GEI::createFloatMoveExpr(ir, t), false)); },
       AddSingleExpr::TYPE, 3},
      {"single of a double divide of singles", [](IR* ir, Expression*, Expression*, Expression* s, Expression* t) {
         return MkI::roundToSingle(ir, GEI::createDivDoubleExpr(ir, GEI::createFloatMoveExpr(ir, s),
                                                                GEI::createFloatMoveExpr(ir, t), false)); },
       DivSingleExpr::TYPE, 3},
      {"single of a double add of doubles", [](IR* ir, Expression* x, Expression* y, Expression*, Expression*) {
         // These operands are full doubles, and rounding them to single first could change the
         // sum, so the rounding stays a node of its own.
         return MkI::roundToSingle(ir, GEI::createAddDoubleExpr(ir, x, y, false)); }, RoundToSingleExpr::TYPE, 3},
  };
  std::mt19937 random(6065);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    IRTestContext fresh;
    Expression* x = makeLeaf(fresh.ir());
    Expression* y = makeLeaf(fresh.ir());
    Expression* s = makeLeaf(fresh.ir());
    Expression* t = makeLeaf(fresh.ir());
    // Marks two leaves as singles. The pass has to find this behind the float moves before it may
    // use single arithmetic.
    s->dataKind = t->dataKind = 3;
    Expression* node = c.build(fresh.ir(), x, y, s, t);
    AbstractOperation::incrementUseCount(node);
    std::vector<std::uint64_t> inputs, before;
    for (int i = 0; i < 12; ++i) {
      // x gets random bits in its high half as well, so a shift rewrite that let them into the low
      // word would be noticed.
      const std::uint64_t a = static_cast<std::uint64_t>(random()) << 32 | random(), b = random();
      const float f = static_cast<float>(static_cast<std::int32_t>(random())) / 4096.0f;
      // Between 1/7 and 1000/7, so the divide case never divides by 0.
      const float g = static_cast<float>(random() % 1000 + 1) / 7.0f;
      // Four entries a round, in the order x, y, s, t; the loop after the pass reads them back at
      // 4 * i.
      inputs.insert(inputs.end(), {a, b, bitsOf(f), bitsOf(g)});
      IREvaluator evaluator;
      evaluator.bind(x, a);
      evaluator.bind(y, b);
      evaluator.bind(s, bitsOf(f));
      evaluator.bind(t, bitsOf(g));
      before.push_back(evaluator.evaluateExpression(node).low);
    }
    rewriteBasicBlock(fresh.ir(), true);
    EXPECT_EQ(node->expressionType, c.type);
    EXPECT_EQ(node->dataKind, c.dataKind);
    for (int i = 0; i < 12; ++i) {
      IREvaluator evaluator;
      evaluator.bind(x, inputs[4 * i]);
      evaluator.bind(y, inputs[4 * i + 1]);
      evaluator.bind(s, inputs[4 * i + 2]);
      evaluator.bind(t, inputs[4 * i + 3]);
      const std::uint64_t value = evaluator.evaluateExpression(node).low;
      // The sign extension and the float results are compared in full, since all their bits count.
      // The others are compared in the low word only.
      if (c.type == SignExtend32To64Expr::TYPE || c.dataKind > 2)
        EXPECT_EQ(value, before[i]) << i;
      else
        EXPECT_EQ(irsemantics::zx32(value), irsemantics::zx32(before[i])) << i;
    }
  }
}

// A test class whose rewrite puts a new wide constant in its operand place.
class PlantingExpr : public Expression {
 public:
  static constexpr std::uint32_t TYPE = 1002;
  explicit PlantingExpr(Expression* a) : Expression(TYPE, 2, 2) {
    operandCount = 1;
    operands[0] = a;
  }
  // Runs while the pass is already walking, so the constant it plants did not exist when the walk
  // began. The constant has both halves set, so a visit will change its class.
  void rewriteUncatalogued() override {
    replaceOperand(this, 0, GenericExpressionInterfaceIRMkI::constant32(ir(), 0x12345678));
  }
};

TEST_F(IRRewrite, theWalksVisitNewNodesAndTheSwitchLimitsThemToDisplacements) {
  auto* planting = constructNode<PlantingExpr>(ir()->allocateNode(), leaf());
  AbstractOperation::incrementUseCount(planting);
  rewriteBasicBlock(ir(), true);
  EXPECT_EQ(planting->operands[0]->expressionType, Or32ImmExpr::TYPE) << "the constant made later was rewritten";

  // A second context for the pass with its switch off, where only displacement folding may happen.
  IRTestContext off;
  Expression* wide = MkI::constant32(off.ir(), 0x12345678);
  Expression* load = GEI::createLoad32Expr(off.ir(), MkI::addImm32(off.ir(), makeLeaf(off.ir()), 8), 4, true);
  // The store makes both the constant and the load live, so the constant is not left alone merely
  // for want of a user.
  GEI::createStore32Dest(off.ir(), makeLeaf(off.ir()), 0, GEI::createAdd32Expr(off.ir(), wide, load), true);
  rewriteBasicBlock(off.ir(), false);
  EXPECT_EQ(wide->expressionType, Const32Expr::TYPE);
  // 8 from the address and 4 from the load; this fold still runs with the switch off.
  EXPECT_EQ(load->immediates[0], 12u);
}

TEST_F(IRRewrite, the80BitDefinitionsMoveOntoTheirHalves) {
  rewriteOperations(ir());  // nothing pending: nothing changes
  Expression* pair = GEI::createAdd64Expr(ir(), leaf(), leaf());
  Expression* const parts[] = {leaf(), leaf()};
  Expression* value = buildMultiResult<TestPairExpr>(ir(), parts, nullptr);
  // The value has two results. Writing it to 252 must in the end also decide 254, although that
  // register gets another value on the next line.
  MkI::writeRegister(ir(), RegisterID(252), value);
  MkI::writeRegister(ir(), RegisterID(254), pair);
  Expression* lowRead = MkI::readRegister(ir(), RegisterID(260), 2, 3);
  Expression* exponentRead = MkI::readRegister(ir(), RegisterID(262), 2, 3);
  // The same for a value that was itself read: after 260 goes to 256, the definition of 258 must
  // take the read of 262 in place of the pair.
  MkI::writeRegister(ir(), RegisterID(256), lowRead);
  MkI::writeRegister(ir(), RegisterID(258), pair);
  rewriteOperations(ir());
  EXPECT_EQ(ir()->registerDefinitions[252]->operands[0], value->getResult(0));
  EXPECT_EQ(ir()->registerDefinitions[254]->operands[0], value->getResult(1));
  EXPECT_EQ(ir()->registerDefinitions[258]->operands[0], exponentRead);
  EXPECT_EQ(lowRead->dataKind, 1u);
  EXPECT_EQ(exponentRead->sizeType, 3u);
}

TEST_F(IRRewrite, aSplitByteReversedFloatLoadKeepsItsValueAndItsInstruction) {
  interpbench::Bench bench;
  bench.mapSubjectPages(DATA, 1, PROT_READ | PROT_WRITE);
  interpbench::Bench::putLittle(DATA + 8, 0x400921FB54442D18ull, 8);
  Expression* loaded = GEI::createLoadDoubleByteReversedExpr(ir(), MkI::constant32(ir(), DATA), 8, true);
  const AbstractOperation::Instruction movsd{0x1234, 0x8049A10};
  // Names the instruction by hand, so that the nodes of the split can be checked against a tag and
  // address found nowhere else in the test.
  loaded->standFor(movsd);
  ResultDestination* store = GEI::createStoreDoubleByteReversedDest(ir(), MkI::constant32(ir(), DATA), 16, loaded, true);
  IREvaluator before;
  before.evaluateBlock(ir(), std::vector<std::uint32_t>(IR::REGISTER_COUNT));
  EXPECT_EQ(interpbench::Bench::getLittle(DATA + 16, 8), 0x400921FB54442D18ull);
  // Clears the stored copy. Otherwise the last check could pass on what the first evaluation
  // wrote, even if the rewritten block stored nothing.
  interpbench::Bench::putLittle(DATA + 16, 0, 8);
  rewriteBasicBlock(ir(), true);
  // The load is rewritten in place, so the store still points at the same node, which is now a
  // copy of a value parked by the node beneath it.
  EXPECT_EQ(store->operands[1], loaded);
  EXPECT_EQ(loaded->expressionType, FloatCopyFmaExpr::TYPE);
  EXPECT_EQ(loaded->operands[0]->expressionType, SpillStoreExpr::TYPE);
  // Both halves stay the load's instruction, whose fault points the park's accesses are:
  // made after the instructions were read, they would otherwise map a fault to address 0.
  for (const Expression* half : {loaded, loaded->operands[0]}) {
    EXPECT_EQ(half->instruction().tag, movsd.tag);
    EXPECT_EQ(half->instruction().address, movsd.address);
  }
  EXPECT_TRUE(loaded->operands[0]->hasFlag(NodeFlag::MAY_FAULT));
  IREvaluator after;
  after.evaluateBlock(ir(), std::vector<std::uint32_t>(IR::REGISTER_COUNT));
  EXPECT_EQ(interpbench::Bench::getLittle(DATA + 16, 8), 0x400921FB54442D18ull);
}

// Random blocks of memory, register, compare, arithmetic and divide nodes evaluate the same
// before and after the pass.
TEST_F(IRRewrite, randomBlocksKeepTheirEffects) {
  interpbench::Bench bench;
  bench.mapSubjectPages(DATA, 1, PROT_READ | PROT_WRITE);
  for (std::uint32_t seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    std::mt19937 random(seed);
    IRTestContext block;
    // A new context for each seed, so that no node or register definition carries over from the
    // previous block.
    block.context.trackRegisterUse = 1;  // compares fold into the exit's branch
    IR* ir = block.ir();
    // The pool operands are drawn from. Results are added as they are made, so later steps build
    // on earlier ones and the graphs grow deep and shared.
    std::vector<Expression*> values;
    for (std::uint32_t id = REG_EAX; id <= REG_EDI; ++id)
      values.push_back(MkI::readRegister(ir, RegisterID(id), 2, 2));
    auto pick = [&]() { return values[random() % values.size()]; };
    auto address = [&]() {
      Expression* a = MkI::readRegister(ir, REG_EBX, 2, 2);
      // A multiple of 4 from -128 to 124. With EBX at DATA + 512 the accesses fall between DATA +
      // 384 and DATA + 639, well inside the one mapped page.
      std::int32_t displacement = static_cast<std::int32_t>(random() % 64) * 4 - 128;
      GEI::createInstructionSyncDestAlt(ir, &a, &displacement);
      return a;
    };
    for (int step = 0; step < 14; ++step) {
      // Five cases are named and the default takes the two remaining numbers, so register writes
      // come up about twice as often as any other step.
      switch (random() % 7) {
        case 0:
          values.push_back(GEI::createLoad32ByteReversedExpr(ir, address(), 0, true));
          break;
        case 1:
          GEI::createStore32ByteReversedDest(ir, address(), 0, pick(), true);
          break;
        case 2: {
          Expression* a = pick();
          Expression* b = pick();
          // All nine are built and one is kept, so the block also holds compares that nothing
          // uses.
          Expression* compares[] = {GEI::createLtSigned32Expr(ir, a, b),   GEI::createLtUnsigned32Expr(ir, a, b),
                                    GEI::createLeSigned32Expr(ir, a, b),   GEI::createLeUnsigned32Expr(ir, a, b),
                                    GEI::createNe32Expr(ir, a, b),         GEI::createNe32ImmExpr(ir, a, 7),
                                    GEI::createLtUnsigned32ImmExpr(ir, a, 0x8000),
                                    GEI::createGeSigned32ImmExpr(ir, a, -3), GEI::createGtUnsigned32ImmExpr(ir, a, 100)};
          values.push_back(compares[random() % 9]);
          break;
        }
        case 3: {
          Expression* a = pick();
          Expression* arithmetic[] = {GEI::createModUnsigned32Expr(ir, a, MkI::constant32(ir, 7)),
                                      GEI::createMul32ImmExpr(ir, a, 28),
                                      GEI::createSub32Expr(ir, MkI::constant32(ir, 5), a),
                                      MkI::constant32(ir, static_cast<std::int32_t>(random())),
                                      MkI::add32(ir, a, pick()),
                                      highOfXLowOfY(ir, a, pick()),
                                      maskedShifted(ir, a, 0xFF00, 8),
                                      shiftedMasked(ir, a, 4, 0xFFF, random() % 2 == 0)};
          values.push_back(arithmetic[random() % 8]);
          break;
        }
        case 4: {
          const std::uint32_t signedness = random() % 2;
          Expression* low = pick();
          // The signed divide needs the sign of the low word in its high half, the unsigned one
          // needs 0. With a divisor from 1 to 1000 the quotient then fits 32 bits, so no divide in
          // the block can fault.
          Expression* high = signedness == 0 ? GEI::createShiftRightSigned32ImmExpr(ir, low, 31) : MkI::constant32(ir, 0);
          Expression* divide =
              GEI::createX86DivideExpr(ir, high, low, MkI::constant32(ir, 1 + static_cast<std::int32_t>(random() % 1000)),
                                       signedness);
          values.push_back(divide->getResult(0));
          values.push_back(divide->getResult(1));
          values.push_back(divide->getResult(2));
          break;
        }
        default: {
          // Relies on the eight registers having consecutive ids from EAX to EDI, as the loops
          // over them do.
          const std::uint32_t id = REG_EAX + random() % 8;
          if (id != REG_EBX) MkI::writeRegister(ir, RegisterID(id), pick());  // EBX holds the base
          break;
        }
      }
    }
    // Writes each register but the base once more, so that values from the pool reach the
    // registers compared at the end.
    for (std::uint32_t id = REG_EAX; id <= REG_EDI; ++id)
      if (id != REG_EBX) MkI::writeRegister(ir, RegisterID(id), pick());
    // The block ends on a compare-and-branch of two values (or of shifted ones).
    static constexpr std::uint64_t TAGS[2] = {0x80, 0x81};
    // 0, 8 or 16, and the same for both sides, so some exits compare plain values and others can
    // be turned into compares under a mask.
    const std::int32_t shift = static_cast<std::int32_t>(random() % 3) * 8;
    Expression* exitCondition = GEI::createEq32Expr(ir, MkI::shiftLeft32(ir, pick(), shift), MkI::shiftLeft32(ir, pick(), shift));
    AbstractOperation* exit = MkI::createBranchOnCompare(ir, exitCondition, 0x1000, &TAGS[0], 0x2000, &TAGS[1]);
    AbstractOperation::incrementUseCount(exit);
    // The evaluator finds the next address through the exit, and the use count makes the branch
    // live for the pass.
    ir->exitNode = exit;
    std::vector<std::uint32_t> registers(IR::REGISTER_COUNT, 0);
    for (std::uint32_t id = REG_EAX; id <= REG_EDI; ++id) registers[id] = static_cast<std::uint32_t>(random());
    registers[REG_EBX] = DATA + 512;
    std::vector<std::uint8_t> memory(4096);
    for (std::uint8_t& byte : memory) byte = static_cast<std::uint8_t>(random());
    std::copy(memory.begin(), memory.end(), interpbench::Bench::host(DATA));
    IREvaluator before;
    const BlockOutcome expected = before.evaluateBlock(ir, registers);
    // A copy of the page as the unrewritten block left it, taken before the page is reset.
    const std::vector<std::uint8_t> written(interpbench::Bench::host(DATA), interpbench::Bench::host(DATA) + 4096);
    // Puts the starting contents back, so the rewritten block loads what the first run loaded and
    // not what that run had stored.
    std::copy(memory.begin(), memory.end(), interpbench::Bench::host(DATA));
    rewriteBasicBlock(ir, true);
    IREvaluator after;
    const BlockOutcome outcome = after.evaluateBlock(ir, registers);
    EXPECT_EQ(outcome.registers, expected.registers);
    EXPECT_EQ(outcome.nextAddress, expected.nextAddress);
    // Compares the whole page, so a store that went to the wrong place shows up as well as one
    // with a wrong value.
    EXPECT_TRUE(std::equal(written.begin(), written.end(), interpbench::Bench::host(DATA)));
    EXPECT_FALSE(outcome.faulted);
  }
}

}  // namespace
