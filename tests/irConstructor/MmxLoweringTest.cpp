// The lowering of the MMX classes: the bitwise operations, the 64-bit arithmetic, the word
// moves and the shifts always become general-register nodes; the other classes become
// vector nodes with AltiVec on, and stay as they are (calling their helpers) with it off.
// Each case is built, evaluated, rewritten and evaluated again with the reference
// evaluator, with the gate on and off.
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "IRBuilderTable.h"
#include "IRConsistency.h"
#include "IREvaluator.h"
#include "IRTestNodes.h"
#include "irBuilders/common/GenericExpressionInterface.h"
#include "irBuilders/rewrites/RewritePass.h"
#include "utilities/Tlinux/TargetPlatform.h"
#include "utilities/common/ScopedLink.h"

namespace {

// Checks that exchanging an MMX node for other nodes leaves its value alone. Each test binds
// numbers to leaf nodes, evaluates the expression, hands it to rewriteNode and evaluates the same
// pointer again, so the rewrite has to work in place. The table test compares both values with
// literal results, the random test takes the first evaluation as its reference, and the chain test
// looks at how two rewritten nodes join. The gate has to be set before rewriteNode runs, and the
// node's type read before it, because a lowered node has another type afterwards.
typedef GenericExpressionInterface GEI;

// Both bounds are inclusive. isMmxClass and the table walk of the random test rely on the MMX
// classes being numbered without a gap inside this range.
constexpr std::uint32_t FIRST_MMX = 482, LAST_MMX = 548;

bool isMmxClass(const AbstractOperation* node) {
  return node->expressionType >= FIRST_MMX && node->expressionType <= LAST_MMX;
}

// The classes that lower whatever the host: their rewrite has no precondition.
bool alwaysLowered(std::uint32_t type) {
  // These are the tests' expectations for the gate being off: a class listed here must leave the
  // MMX range even then, and a class not listed must stay in it. A class that gains or loses an
  // unconditional rewrite has to be moved in or out of this list.
  static const std::uint32_t TYPES[] = {
      MmxPandExpr::TYPE,    MmxPorExpr::TYPE,      MmxPxorExpr::TYPE,      MmxPaddqExpr::TYPE,    MmxPsubqExpr::TYPE,
      MmxPsllqImmExpr::TYPE, MmxPsrlqImmExpr::TYPE, MmxPinsrwExpr::TYPE,   MmxPandnExpr::TYPE,    MmxPextrwExpr::TYPE,
      MmxPmuludqExpr::TYPE, MmxPsllwImmExpr::TYPE, MmxPsrlwImmExpr::TYPE,  MmxPsrawImmExpr::TYPE, MmxPslldImmExpr::TYPE,
      MmxPsrldImmExpr::TYPE, MmxPsradImmExpr::TYPE, MmxPsllwExpr::TYPE,    MmxPsrlwExpr::TYPE,    MmxPslldExpr::TYPE,
      MmxPsrldExpr::TYPE,   MmxPsllqExpr::TYPE,    MmxPsrlqExpr::TYPE,     MmxPsrawExpr::TYPE,    MmxPsradExpr::TYPE};
  for (std::uint32_t t : TYPES)
    if (t == type) return true;
  return false;
}

using Make = std::function<Expression*(IR*, Expression*, Expression*)>;

// Turns a two-operand builder into a Make. The builder is a template argument, so the lambda
// captures nothing and each instantiation is tied to one builder.
template <Expression* (*Build)(IR*, Expression*, Expression*)>
Make two() {
  return [](IR* ir, Expression* a, Expression* b) { return Build(ir, a, b); };
}
// The second leaf is ignored here: the count or selector n is captured and becomes the node's
// immediate, which is why such rows of CASES leave b at 0.
template <Expression* (*Build)(IR*, Expression*, std::int32_t)>
Make immediate(std::int32_t n) {
  return [n](IR* ir, Expression* a, Expression*) { return Build(ir, a, n); };
}
// PINSRW needs both leaves and an immediate, so neither template above fits it.
Make insert(std::int32_t n) {
  return [n](IR* ir, Expression* a, Expression* b) { return GEI::createMmxPinsrwExpr(ir, a, b, n); };
}
Make signMask() {
  return [](IR* ir, Expression* a, Expression*) { return GEI::createMmxPmovmskbExpr(ir, a); };
}

// One row of the catalogue: a and b are bound to the two leaves, and expected is compared with the
// low 64 bits of the result before and after the rewrite.
struct Case {
  const char* name;
  Make make;
  std::uint64_t a, b, expected;
};

// Many rows sit on the edge of a rule. PSRAW by 2^32 + 1 must fill the lanes with their signs,
// while a count cut to 32 bits would shift by 1. PSLLQ by 128 must give 0, though a 64-bit PowerPC
// shift looks at seven count bits and would see 0. PEXTRW 0xFC keeps two selector bits, so it
// reads word 0, 0x4444. PMADDWD of 0x8000 adds 0x40000000 twice and wraps to 0x80000000. PSADBW
// sums eight differences of 255 to 0x7F8.
const Case CASES[] = {
    {"PSRLW by 15", two<&GEI::createMmxPsrlwExpr>(), 0x8000FFFF00018000, 15, 0x0001000100000001},
    {"PSRLW by 16", two<&GEI::createMmxPsrlwExpr>(), 0x8000FFFF00018000, 16, 0},
    {"PSRLW by 2^32", two<&GEI::createMmxPsrlwExpr>(), 0x8000FFFF00018000, 0x100000000, 0},
    {"PSRAW by 15", two<&GEI::createMmxPsrawExpr>(), 0x8000FFFF00017FFF, 15, 0xFFFFFFFF00000000},
    {"PSRAW by 1000", two<&GEI::createMmxPsrawExpr>(), 0x8000FFFF00017FFF, 1000, 0xFFFFFFFF00000000},
    {"PSRAW by 2^32 + 1", two<&GEI::createMmxPsrawExpr>(), 0x8000FFFF00017FFF, 0x100000001, 0xFFFFFFFF00000000},
    {"PSRAW by 0", two<&GEI::createMmxPsrawExpr>(), 0x8000FFFF00017FFF, 0, 0x8000FFFF00017FFF},
    {"PSRAW by 4", two<&GEI::createMmxPsrawExpr>(), 0x8000FFFF00017FF0, 4, 0xF800FFFF000007FF},
    {"PSLLQ by 63", two<&GEI::createMmxPsllqExpr>(), 0x0123456789ABCDEF, 63, 0x8000000000000000},
    {"PSLLQ by 64", two<&GEI::createMmxPsllqExpr>(), 0x0123456789ABCDEF, 64, 0},
    {"PSLLQ by 128", two<&GEI::createMmxPsllqExpr>(), 0x0123456789ABCDEF, 128, 0},
    {"PSRLQ by 2^32 + 1", two<&GEI::createMmxPsrlqExpr>(), 0x8000000000000000, 0x100000001, 0},
    {"PSRLQ by 63", two<&GEI::createMmxPsrlqExpr>(), 0x8000000000000000, 63, 1},
    {"PSRAD by 32", two<&GEI::createMmxPsradExpr>(), 0x800000007FFFFFFF, 32, 0xFFFFFFFF00000000},
    {"PSRAD by 4", two<&GEI::createMmxPsradExpr>(), 0x800000007FFFFFF0, 4, 0xF800000007FFFFFF},
    {"PSLLD by 31", two<&GEI::createMmxPslldExpr>(), 0x0000000300000001, 31, 0x8000000080000000},
    {"PSLLD by 32", two<&GEI::createMmxPslldExpr>(), 0x0000000300000001, 32, 0},
    {"PSRLD by 1", two<&GEI::createMmxPsrldExpr>(), 0x8000000000000002, 1, 0x4000000000000001},
    {"PSLLW by 8", two<&GEI::createMmxPsllwExpr>(), 0x1234567890ABCDEF, 8, 0x34007800AB00EF00},
    {"PSLLW imm 4", immediate<&GEI::createMmxPsllwImmExpr>(4), 0x1234567890ABCDEF, 0, 0x234067800AB0DEF0},
    {"PSRLW imm 15", immediate<&GEI::createMmxPsrlwImmExpr>(15), 0x8000FFFF00018000, 0, 0x0001000100000001},
    {"PSRAW imm 15", immediate<&GEI::createMmxPsrawImmExpr>(15), 0x8000FFFF00017FFF, 0, 0xFFFFFFFF00000000},
    {"PSRAW imm 1", immediate<&GEI::createMmxPsrawImmExpr>(1), 0x8000FFFF00017FFE, 0, 0xC000FFFF00003FFF},
    {"PSLLD imm 8", immediate<&GEI::createMmxPslldImmExpr>(8), 0x1234567890ABCDEF, 0, 0x34567800ABCDEF00},
    {"PSRLD imm 31", immediate<&GEI::createMmxPsrldImmExpr>(31), 0x8000000080000000, 0, 0x0000000100000001},
    {"PSRAD imm 31", immediate<&GEI::createMmxPsradImmExpr>(31), 0x800000007FFFFFFF, 0, 0xFFFFFFFF00000000},
    {"PSLLQ imm 63", immediate<&GEI::createMmxPsllqImmExpr>(63), 1, 0, 0x8000000000000000},
    {"PSRLQ imm 4", immediate<&GEI::createMmxPsrlqImmExpr>(4), 0x8000000000000000, 0, 0x0800000000000000},
    {"PEXTRW 4", immediate<&GEI::createMmxPextrwExpr>(4), 0x1111222233334444, 0, 0x4444},
    {"PEXTRW 0xFC", immediate<&GEI::createMmxPextrwExpr>(0xFC), 0x1111222233334444, 0, 0x4444},
    {"PEXTRW 3", immediate<&GEI::createMmxPextrwExpr>(3), 0x1111222233334444, 0, 0x1111},
    {"PINSRW 2", insert(2), 0x1111222233334444, 0xABCD9999, 0x1111999933334444},
    {"PINSRW 7", insert(7), 0x1111222233334444, 0xABCD9999, 0x9999222233334444},
    {"PMULUDQ", two<&GEI::createMmxPmuludqExpr>(), 0x12345678FFFFFFFF, 0x9ABCDEF0FFFFFFFF, 0xFFFFFFFE00000001},
    {"PANDN", two<&GEI::createMmxPandnExpr>(), 0xFF00FF00FF00FF00, 0x0FF00FF00FF00FF0, 0x00F000F000F000F0},
    {"PAND", two<&GEI::createMmxPandExpr>(), 0xFF00FF00FF00FF00, 0x0FF00FF00FF00FF0, 0x0F000F000F000F00},
    {"POR", two<&GEI::createMmxPorExpr>(), 0xFF00FF00FF00FF00, 0x0FF00FF00FF00FF0, 0xFFF0FFF0FFF0FFF0},
    {"PXOR", two<&GEI::createMmxPxorExpr>(), 0xFF00FF00FF00FF00, 0x0FF00FF00FF00FF0, 0xF0F0F0F0F0F0F0F0},
    {"PSUBQ 0 - 1", two<&GEI::createMmxPsubqExpr>(), 0, 1, 0xFFFFFFFFFFFFFFFF},
    {"PADDQ carry", two<&GEI::createMmxPaddqExpr>(), 0x00000000FFFFFFFF, 1, 0x0000000100000000},
    {"PADDSB 0x7F + 1", two<&GEI::createMmxPaddsbExpr>(), 0x7F, 0x01, 0x7F},
    {"PADDB 0x7F + 1", two<&GEI::createMmxPaddbExpr>(), 0x7F, 0x01, 0x80},
    {"PSUBUSW 1 - 2", two<&GEI::createMmxPsubuswExpr>(), 0x0001, 0x0002, 0},
    {"PACKSSWB", two<&GEI::createMmxPacksswbExpr>(), 0x0000FFFF80000100, 0x7FFF8000FF800080, 0x7F80807F00FF807F},
    {"PACKUSWB", two<&GEI::createMmxPackuswbExpr>(), 0x0100FF80007F0001, 0, 0x00000000FF007F01},
    {"PACKSSDW", two<&GEI::createMmxPackssdwExpr>(), 0xFFFF000000012345, 0x8000000000000001, 0x8000000180007FFF},
    {"PUNPCKLBW", two<&GEI::createMmxPunpcklbwExpr>(), 0x0706050403020100, 0x1716151413121110, 0x1303120211011000},
    {"PUNPCKHBW", two<&GEI::createMmxPunpckhbwExpr>(), 0x0706050403020100, 0x1716151413121110, 0x1707160615051404},
    {"PUNPCKLWD", two<&GEI::createMmxPunpcklwdExpr>(), 0x0706050403020100, 0x1716151413121110, 0x1312030211100100},
    {"PUNPCKHDQ", two<&GEI::createMmxPunpckhdqExpr>(), 0x0706050403020100, 0x1716151413121110, 0x1716151407060504},
    {"PSHUFW 0x1B", immediate<&GEI::createMmxPshufwExpr>(0x1B), 0x4444333322221111, 0, 0x1111222233334444},
    {"PSHUFW 0", immediate<&GEI::createMmxPshufwExpr>(0), 0x4444333322221111, 0, 0x1111111111111111},
    {"PMOVMSKB", signMask(), 0x80000000000000FF, 0, 0x81},
    {"PSADBW", two<&GEI::createMmxPsadbwExpr>(), 0xFFFFFFFFFFFFFFFF, 0, 0x7F8},
    {"PMADDWD of 0x8000", two<&GEI::createMmxPmaddwdExpr>(), 0x8000800080008000, 0x8000800080008000,
     0x8000000080000000},
    {"PMULLW", two<&GEI::createMmxPmullwExpr>(), 0x0003FFFF00021234, 0x0005000280000010, 0x000FFFFE00002340},
    {"PMULHW 0x8000 squared", two<&GEI::createMmxPmulhwExpr>(), 0x8000, 0x8000, 0x4000},
    {"PMULHUW 0xFFFF squared", two<&GEI::createMmxPmulhuwExpr>(), 0xFFFF, 0xFFFF, 0xFFFE},
    {"PCMPGTB signed", two<&GEI::createMmxPcmpgtbExpr>(), 0x0180, 0x8001, 0xFF00},
    {"PAVGB rounds up", two<&GEI::createMmxPavgbExpr>(), 0xFF00, 0xFF01, 0xFF01},
};

// The bool parameter is the state of the AltiVec gate, so each test body runs once for either
// state.
class MmxLowering : public ::testing::TestWithParam<bool> {
 protected:
  IR* ir() { return test.ir(); }
  IRTestContext test;
};

// Built, the catalogue's value; rewritten, the same value, the node lowered (or kept with
// its operands where the gate is off) and every count consistent.
TEST_P(MmxLowering, everyCaseKeepsItsValueThroughTheRewrite) {
  // The gate object lives until the test body ends, so every rewriteNode call in the loop runs
  // under the parameter's setting.
  ScopedLink<bool> gate(BE_TARSEL_VMX, GetParam());
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.name);
    // A context for each case keeps the nodes and use counts of one row out of the consistency
    // check of the next.
    IRTestContext local;
    IR* ir = local.ir();
    Expression* a = makeLeaf(ir);
    Expression* b = makeLeaf(ir);
    Expression* node = c.make(ir, a, b);
    // The test itself holds the root, which has no parent node to count it. The same root is named
    // to useCountsAreConsistent at the end.
    AbstractOperation::incrementUseCount(node);
    // Type and first operand are noted now because rewriteNode changes the node behind this
    // pointer.
    const std::uint32_t type = node->expressionType;
    Expression* const operand0 = node->operands[0];
    IREvaluator before;
    before.bind(a, c.a);
    // b is bound even where the node does not use it, so rows with one operand need no special
    // path.
    before.bind(b, c.b);
    EXPECT_EQ(before.evaluateExpression(node).low, c.expected);
    rewriteNode(node);
    // With the gate off, PSRLW is still expected to be lowered because it is in the list of
    // alwaysLowered, while PADDB is expected to remain.
    const bool lowered = GetParam() || alwaysLowered(type);
    EXPECT_EQ(isMmxClass(node), !lowered);
    // A node that is not lowered must be left as it was: same class, and the very same first
    // operand rather than an equal copy.
    if (!lowered) {
      EXPECT_EQ(node->expressionType, type);
      EXPECT_EQ(node->operands[0], operand0);
    }
    // A second evaluator starts without anything computed for the old form of the node.
    IREvaluator after;
    after.bind(a, c.a);
    after.bind(b, c.b);
    EXPECT_EQ(after.evaluateExpression(node).low, c.expected);
    EXPECT_TRUE(useCountsAreConsistent(ir, {node}));
  }
}

// Every MMX class on random operands (and counts around the lane widths): the value after
// the rewrite is the one before; the node is lowered unless the gate is off and its class
// is one of those the vector unit takes.
TEST_P(MmxLowering, everyClassKeepsItsValueOnRandomOperands) {
  ScopedLink<bool> gate(BE_TARSEL_VMX, GetParam());
  // The constant seed gives the same operands on every run, so a failing round can be repeated.
  std::mt19937_64 random(76);
  // The values lie on either side of the 16, 32 and 64-bit lane widths. The last two are wider
  // than 32 bits: the low half of 0x100000001 is 1, so a truncated count would show up as a shift
  // by 1.
  const std::uint64_t counts[] = {0, 1, 7, 15, 16, 31, 32, 63, 64, 0x100000001, ~std::uint64_t{0}};
  for (std::size_t i = 0; i < IR_BUILDER_COUNT; ++i) {
    const BuilderThunk& builder = IR_BUILDERS[i];
    // The table also holds builders outside the MMX range, which are passed over.
    if (builder.row->type < FIRST_MMX || builder.row->type > LAST_MMX) continue;
    SCOPED_TRACE(builder.name);
    for (int round = 0; round < 24; ++round) {
      IRTestContext local;
      IR* ir = local.ir();
      Expression* operands[2] = {makeLeaf(ir), makeLeaf(ir)};
      // Even rounds walk through the 11 counts and odd rounds draw a random b. The 12 even rounds
      // use each count once and come back to 0 in round 22.
      const std::uint64_t a = random(), b = round % 2 == 0 ? counts[round / 2 % 11] : random();
      // The builders keep the counts of the shifts by an immediate below the lane width; the
      // selectors take any byte.
      const bool shift = std::string(builder.name).find("Imm") != std::string::npos;
      // For the immediate shifts this gives 0 to 7, below even the 16-bit lanes; for the other
      // builders it gives 0 to 255, so selector bits beyond the used ones are exercised too.
      const std::int32_t immediates[1] = {static_cast<std::int32_t>(random() % (shift ? 8 : 256))};
      Expression* node = static_cast<Expression*>(builder.build(ir, operands, immediates, false));
      AbstractOperation::incrementUseCount(node);
      IREvaluator before;
      before.bind(operands[0], a);
      before.bind(operands[1], b);
      // No literal result exists for random operands, so the value of the node before its rewrite
      // is the reference.
      const std::uint64_t value = before.evaluateExpression(node).low;
      const std::uint32_t type = node->expressionType;
      rewriteNode(node);
      // A node may still be MMX under one condition only: the gate is off and its class is not in
      // the unconditional list.
      EXPECT_EQ(isMmxClass(node), !GetParam() && !alwaysLowered(type)) << "lowered with the gate or always";
      IREvaluator after;
      after.bind(operands[0], a);
      after.bind(operands[1], b);
      EXPECT_EQ(after.evaluateExpression(node).low, value) << std::hex << a << " " << b << " " << immediates[0];
      EXPECT_TRUE(useCountsAreConsistent(ir, {node}));
    }
  }
}

// A lowered result fed into another lowered operation hands on its vector, doubleword 0
// not zero (PUNPCKHBW leaves the low halves' interleave there; PACKSSWB the packs of the
// zero doublewords): the value is still that of a fresh operand.
TEST_P(MmxLowering, aLoweredResultFeedsTheNextOperationThroughItsVector) {
  ScopedLink<bool> gate(BE_TARSEL_VMX, GetParam());
  struct Chain {
    Expression* (*first)(IR*, Expression*, Expression*);
    std::uint64_t value;
  };
  // The values are the first operation's result plus 1 in each word. PUNPCKHBW gives
  // 0x1707160615051404, hence 0x1708160715061405; PACKSSWB saturates all eight bytes to 0x7F,
  // hence 0x7F80 in each word.
  const Chain chains[] = {{&GEI::createMmxPunpckhbwExpr, 0x1708160715061405},
                          {&GEI::createMmxPacksswbExpr, 0x7F807F807F807F80}};
  for (const Chain& chain : chains) {
    IRTestContext local;
    IR* ir = local.ir();
    Expression* a = makeLeaf(ir);
    Expression* b = makeLeaf(ir);
    Expression* c = makeLeaf(ir);
    Expression* first = chain.first(ir, a, b);
    Expression* sum = GEI::createMmxPaddwExpr(ir, first, c);
    // Only the sum is counted here, since first is already held as the sum's operand.
    AbstractOperation::incrementUseCount(sum);
    // Each call uses a new evaluator and returns the whole value, so the caller can also look at
    // the high doubleword.
    auto evaluate = [&](Expression* node) {
      IREvaluator e;
      e.bind(a, 0x0706050403020100);
      e.bind(b, 0x1716151413121110);
      e.bind(c, 0x0001000100010001);
      return e.evaluateExpression(node);
    };
    const std::uint64_t fresh = evaluate(sum).low;
    EXPECT_EQ(fresh, chain.value);
    // The inner node is rewritten first, so that the rewrite of the sum meets an operand that is
    // already lowered and can take its vector.
    rewriteNode(first);
    rewriteNode(sum);
    // With the gate off neither PADDW nor the two inner classes are lowered, so just the value and
    // the counts are checked.
    if (GetParam()) {
      // The types are asserted because the next line follows operands[0] twice, which has this
      // meaning only for a vector moved back to a general register.
      ASSERT_EQ(sum->expressionType, VectorToGpr64Expr::TYPE);
      ASSERT_EQ(first->expressionType, VectorToGpr64Expr::TYPE);
      // The sum's operand is the vector addition, and that node's first operand must be the same
      // node that first converts, compared by pointer.
      EXPECT_EQ(sum->operands[0]->operands[0], first->operands[0]) << "the vector itself, no store and reload";
      // PACKSSWB is left out because packing zero doublewords leaves zero there.
      if (chain.first == &GEI::createMmxPunpckhbwExpr)
        EXPECT_NE(evaluate(first->operands[0]).high, 0u) << "doubleword 0 holds leftovers";
    }
    EXPECT_EQ(evaluate(sum).low, fresh);
    EXPECT_TRUE(useCountsAreConsistent(ir, {sum}));
  }
}

// The two runs carry the suffixes "on" and "off" in place of an index, so a failure names its gate
// state.
INSTANTIATE_TEST_SUITE_P(AltiVecGate, MmxLowering, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "on" : "off"; });

}  // namespace
