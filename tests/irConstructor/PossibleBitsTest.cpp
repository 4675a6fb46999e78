// The possible-bits rules, node by node.
#include <functional>

#include <gtest/gtest.h>

#include "IREvaluator.h"
#include "IRTestNodes.h"
#include "irBuilders/common/GenericExpressionInterface.h"
#include "irBuilders/common/GenericExpressionInterfaceIRMkI.h"
#include "irManager/common/PossibleBits.h"

namespace possibleBitsTest {

namespace {

// Checks the mask of possibly set bits that a node carries, by building one node at a time over
// leaves whose masks are chosen and comparing its possibleBits with a value worked out by hand.
// Nodes from the builders arrive with their mask already computed, while the classes without a
// builder go through handBuilt, which fills the fields and applies possibleBitsOf itself. The last
// test turns to values: it evaluates a node and expects the exact 64-bit result.
typedef GenericExpressionInterface GEI;
typedef GenericExpressionInterfaceIRMkI MkI;

constexpr std::uint64_t ALL_ONES = ~std::uint64_t{0};

// A node of a class no builder makes yet: a slot given the class's codes, operands and
// immediate, then its rule.
Expression* handBuilt(IR* ir, std::uint32_t type, std::uint32_t kind, std::uint32_t size, Expression* operand,
                      std::uint32_t immediate = 0, std::uint64_t flags = 0) {
  // The leaf only supplies the slot. Its type, kind, size, operand list and mask are all replaced
  // below, but the leaf's own flags stay, because the caller's flags are ORed in.
  Expression* node = makeLeaf(ir);
  node->expressionType = type;
  node->dataKind = kind;
  node->sizeType = size;
  node->flags |= flags;
  // A null operand gives an operand count of 0, which is how the load cases are built.
  node->operandCount = operand != nullptr ? 1 : 0;
  node->operands[0] = operand;
  node->immediates[0] = immediate;
  // This must come last, because the rule works from the fields set above. Run earlier, it would
  // give the mask of a half-filled node.
  node->possibleBits = possibleBitsOf(node);
  return node;
}

// One row of the table. build makes its node in the IR it is handed, so the rows can share one
// context, and mask is compared for equality, so a mask that is merely wide enough fails too.
struct MaskCase {
  const char* name;
  std::function<Expression*(IR* ir)> build;
  std::uint64_t mask;
};

// An operation with no narrower bound is expected to give all 64 bits, as the subtraction in the
// last row does even though its operand can only be 0.
TEST(Masks, everyRuleByItsCases) {
  IRTestContext test;
  auto leaf = [](IR* ir, std::uint64_t mask) { return makeLeaf(ir, mask); };
  // These are expressionType codes for handBuilt. In the rows that use them the size argument is
  // the power of two of the byte count (0 is one byte, 3 is eight), and for loads kind 1 is
  // unsigned and kind 0 signed.
  constexpr std::uint32_t LOAD = 89, BYTE_SWAP = 61;
  // Two bytes add up to at most 0x1FE, so the mask is 0x1FF. A byte times 4 is a shift, 0xFF << 2
  // = 0x3FC, while times 3 gets no bound. A right shift by an unknown count can bring a bit to any
  // lower place, so 0x00F00000 becomes 0x00FFFFFF. The 2-byte swap turns 0x12FF into 0xFF12 and
  // keeps bit 32; the 4-byte swap drops that bit.
  const MaskCase cases[] = {
      {"constant -1", [](IR* ir) { return MkI::constant32(ir, -1); }, 0xFFFFFFFF},
      {"constant 0", [](IR* ir) { return MkI::constant32(ir, 0); }, 0},
      {"compare", [&](IR* ir) { return GEI::createEq32Expr(ir, leaf(ir, ALL_ONES), leaf(ir, ALL_ONES)); }, 1},
      {"immediate compare", [&](IR* ir) { return GEI::createGeUnsigned32ImmExpr(ir, leaf(ir, ALL_ONES), 7); }, 1},
      {"64-bit compare", [&](IR* ir) { return handBuilt(ir, 131, 0, 3, leaf(ir, ALL_ONES)); }, 1},
      {"byte + 1", [&](IR* ir) { return GEI::createAdd32ImmExpr(ir, leaf(ir, 0xFF), 1); }, 0xFFFFFFFF},
      {"byte - 1 as an add of -1", [&](IR* ir) { return GEI::createAdd32ImmExpr(ir, leaf(ir, 0xFF), -1); }, ALL_ONES},
      {"64-bit add of 1", [&](IR* ir) { return GEI::createAdd64ImmExpr(ir, leaf(ir, 0xFFFF), 1); }, 0xFFFFFFFF},
      {"byte + byte", [&](IR* ir) { return GEI::createAdd32Expr(ir, leaf(ir, 0xFF), leaf(ir, 0xFF)); }, 0x1FF},
      {"16 bits + 16 bits", [&](IR* ir) { return GEI::createAdd32Expr(ir, leaf(ir, 0xFFFF), leaf(ir, 0xFFFF)); }, 0x1FFFF},
      {"0 + 0", [&](IR* ir) { return GEI::createAdd32Expr(ir, leaf(ir, 0), leaf(ir, 0)); }, 0},
      {"byte + 31 bits", [&](IR* ir) { return GEI::createAdd32Expr(ir, leaf(ir, 0xFF), leaf(ir, 0x7FFFFFFF)); }, 0xFFFFFFFF},
      {"byte + 32 bits", [&](IR* ir) { return GEI::createAdd32Expr(ir, leaf(ir, 0xFF), leaf(ir, 0xFFFFFFFF)); }, ALL_ONES},
      {"32 bits + byte", [&](IR* ir) { return GEI::createAdd32Expr(ir, leaf(ir, 0xFFFFFFFF), leaf(ir, 0xFF)); }, ALL_ONES},
      {"byte * 4", [&](IR* ir) { return GEI::createMul32ImmExpr(ir, leaf(ir, 0xFF), 4); }, 0x3FC},
      {"byte * 3", [&](IR* ir) { return GEI::createMul32ImmExpr(ir, leaf(ir, 0xFF), 3); }, ALL_ONES},
      {"32 bits * 8192", [&](IR* ir) { return GEI::createMul32ImmExpr(ir, leaf(ir, 0xFFFFFFFF), 8192); }, 0x1FFFFFFFE000},
      {"AND", [&](IR* ir) { return GEI::createAnd32Expr(ir, leaf(ir, 0xFF0), leaf(ir, 0x0FF)); }, 0x0F0},
      {"OR", [&](IR* ir) { return GEI::createOr32Expr(ir, leaf(ir, 0xF00), leaf(ir, 0x00F)); }, 0xF0F},
      {"XOR", [&](IR* ir) { return GEI::createXor32Expr(ir, leaf(ir, 0xF00), leaf(ir, 0x00F)); }, 0xF0F},
      {"AND -1 zero-extended", [&](IR* ir) { return GEI::createAnd32ImmExpr(ir, leaf(ir, ALL_ONES), -1); }, 0xFFFFFFFF},
      {"OR immediate", [&](IR* ir) { return GEI::createOr32ImmExpr(ir, leaf(ir, 0xF), 0x100); }, 0x10F},
      {"XOR immediate", [&](IR* ir) { return GEI::createXor32ImmExpr(ir, leaf(ir, 0xF), 0x100); }, ALL_ONES},
      {"NOT", [&](IR* ir) { return GEI::createNot32Expr(ir, leaf(ir, 0xF)); }, ALL_ONES},
      {"32-bit << 1 of bit 31", [&](IR* ir) { return GEI::createShiftLeft32ImmExpr(ir, leaf(ir, 0x80000000), 1); }, 0},
      {"32-bit << 4", [&](IR* ir) { return GEI::createShiftLeft32ImmExpr(ir, leaf(ir, 0xFF), 4); }, 0xFF0},
      {"32-bit << register", [&](IR* ir) { return GEI::createShiftLeft32Expr(ir, leaf(ir, 1), leaf(ir, 31)); }, 0xFFFFFFFF},
      {"64-bit << 60", [&](IR* ir) { return GEI::createShiftLeft64ImmExpr(ir, leaf(ir, 0xFF), 60); }, 0xF000000000000000},
      {"64-bit >>> 60", [&](IR* ir) { return GEI::createShiftRight64ImmExpr(ir, leaf(ir, ALL_ONES), 60); }, 0xF},
      {"32-bit >>> 4", [&](IR* ir) { return GEI::createShiftRight32ImmExpr(ir, leaf(ir, ALL_ONES), 4); }, 0x0FFFFFFF},
      {"32-bit >> 4 of bit 31", [&](IR* ir) { return GEI::createShiftRightSigned32ImmExpr(ir, leaf(ir, 0x80000000), 4); },
       0xFFFFFFFFF8000000},
      {"32-bit >> 4 of 31 bits", [&](IR* ir) { return GEI::createShiftRightSigned32ImmExpr(ir, leaf(ir, 0x7FFFFFFF), 4); },
       0x07FFFFFF},
      {"32-bit >>> register", [&](IR* ir) { return GEI::createShiftRight32Expr(ir, leaf(ir, 0x00F00000), leaf(ir, 63)); },
       0x00FFFFFF},
      {"32-bit >>> register of 0", [&](IR* ir) { return GEI::createShiftRight32Expr(ir, leaf(ir, 0), leaf(ir, 63)); }, 0},
      {"32-bit >> register of 31 bits",
       [&](IR* ir) { return GEI::createShiftRightSigned32Expr(ir, leaf(ir, 0x00F00000), leaf(ir, 63)); }, 0x00FFFFFF},
      // A value that may be negative keeps its sign in bits 32-63.
      {"32-bit >> register of a possibly negative value",
       [&](IR* ir) { return GEI::createShiftRightSigned32Expr(ir, leaf(ir, 0xFFFFFFFF), leaf(ir, 63)); }, ALL_ONES},
      {"zero extension", [&](IR* ir) { return GEI::createZeroExtend32To64Expr(ir, leaf(ir, ALL_ONES)); }, 0xFFFFFFFF},
      {"unsigned byte load", [](IR* ir) { return handBuilt(ir, LOAD, 1, 0, nullptr, 0, NodeFlag::LOAD); }, 0xFF},
      {"unsigned 16-bit load", [](IR* ir) { return handBuilt(ir, LOAD, 1, 1, nullptr, 0, NodeFlag::LOAD); }, 0xFFFF},
      {"unsigned 32-bit load", [](IR* ir) { return handBuilt(ir, LOAD, 1, 2, nullptr, 0, NodeFlag::LOAD); }, 0xFFFFFFFF},
      {"signed 16-bit load", [](IR* ir) { return handBuilt(ir, LOAD, 0, 1, nullptr, 0, NodeFlag::LOAD); }, ALL_ONES},
      {"unsigned 64-bit load", [](IR* ir) { return handBuilt(ir, LOAD, 1, 3, nullptr, 0, NodeFlag::LOAD); }, ALL_ONES},
      {"4-byte swap", [&](IR* ir) { return handBuilt(ir, BYTE_SWAP, 2, 2, leaf(ir, 0x1000000FF)); }, 0xFF000000},
      {"2-byte swap", [&](IR* ir) { return handBuilt(ir, BYTE_SWAP, 2, 1, leaf(ir, 0x1000012FF)); }, 0x10000FF12},
      {"8-byte swap", [&](IR* ir) { return handBuilt(ir, BYTE_SWAP, 2, 3, leaf(ir, 0x12FF)); }, 0xFF12000000000000},
      {"a class without a rule", [&](IR* ir) { return GEI::createSub32ImmExpr(ir, leaf(ir, 0), 0); }, ALL_ONES},
  };
  for (const MaskCase& c : cases) {
    // The rows share one assertion, so the trace is what names the failing row.
    SCOPED_TRACE(c.name);
    // The streamed part is evaluated only when the comparison fails. It then builds the row's node
    // a second time in the same IR, which does no harm to the rows that follow.
    EXPECT_EQ(c.build(test.ir())->possibleBits, c.mask) << std::hex << c.build(test.ir())->possibleBits;
  }
}

// A negative operand of the signed shift by a register keeps to the node's mask.
TEST(Masks, aSignedShiftOfANegativeValueStaysInsideItsMask) {
  IRTestContext test;
  Expression* value = makeLeaf(test.ir(), 0xFFFFFFFF);
  Expression* count = makeLeaf(test.ir(), 63);
  // With an operand mask of 0xFFFFFFFF bit 31 may be set, so the value may be negative and the
  // node's mask has to allow bits 32 to 63.
  Expression* shifted = MkI::shiftRightVariable32(test.ir(), 0, value, count);
  IREvaluator evaluator;
  // Both bound values lie inside their leaves' masks (0x80000000 in 0xFFFFFFFF, 4 in 63). A value
  // outside them would prove nothing about the node's mask.
  evaluator.bind(value, 0x80000000);
  evaluator.bind(count, 4);
  // 0x80000000 is -2^31 as a signed 32-bit value. Shifted right by 4 it is -2^27, which is
  // 0xF8000000 in 32 bits and has its sign repeated through bit 63 here.
  EXPECT_EQ(evaluator.evaluateExpression(shifted).low, 0xFFFFFFFFF8000000ull);
}

}  // namespace

}  // namespace possibleBitsTest
