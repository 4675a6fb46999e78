// The folding operations of constants, arithmetic and bitwise operations.
#include <functional>
#include <random>
#include <utility>

#include <gtest/gtest.h>

#include "FoldingProperty.h"
#include "IREvaluator.h"
#include "IRTestNodes.h"
#include "irBuilders/common/GenericExpressionInterface.h"
#include "irBuilders/common/GenericExpressionInterfaceIRMkI.h"

namespace {

// Checks that arithmetic and bitwise expressions built through MkI come out as the simplified node
// and keep their value. Shapes are checked by pointer: the expression and the expected node are
// built over the same leaves in one IR, and because equal nodes are shared the two must be one
// object. Values are checked by binding the leaves in an IREvaluator and comparing with plain C++
// arithmetic. Further tests fix where folding has to stop, as with a zero divisor, and how
// constants are kept.
typedef GenericExpressionInterface GEI;
typedef GenericExpressionInterfaceIRMkI MkI;

class Folding : public ::testing::Test {
 protected:
  IR* ir() { return test.ir(); }
  // The mask holds the bits the value may have set. The default allows all 64, so folds that need
  // known zero bits require a narrower one, such as 1 for a condition.
  Expression* leaf(std::uint64_t mask = ~std::uint64_t{0}) { return makeLeaf(ir(), mask); }
  Expression* constant(std::int32_t value) { return MkI::constant32(ir(), value); }
  IRTestContext test;
};

TEST_F(Folding, arithmeticAndBitwiseOperationsKeepTheirValues) {
  checkFoldingPreservesValues({"constant32", "addImm32", "subImm32", "add32", "sub32", "neg32", "not32", "mulImm32",
                               "mul32", "mulHigh32", "div32", "mod32", "andImm32", "and32", "orImm32", "or32",
                               "xorImm32", "xor32", "select32", "evenParity8", "byteSwap32", "byteSwap16",
                               "shiftRight32", "shiftLeft32", "eqImm32", "lt32"},
                              {1, 2, 3, 4, 5, 6, 7, 8});
}

// The result of each shape, and the node it must be (built through the builders where it is
// a new node: equal nodes are shared, so an equal result is that very node).
struct Shape {
  const char* name;
  // Gives the folded result first and the expected node second, both over the same leaves. A row
  // that needs known zero bits ignores x and y and makes its own leaf.
  std::function<std::pair<Expression*, Expression*>(IR* ir, Expression* x, Expression* y)> build;
};

TEST_F(Folding, arithmeticShapes) {
  auto c = [](IR* ir, std::int32_t k) { return MkI::constant32(ir, k); };
  const Shape shapes[] = {
      {"x + NOT x is -1", [&](IR* ir, Expression* x, Expression*) {
         // Each bit is set in exactly one of x and NOT x, so the sum has no carries and all 32
         // bits are ones.
         return std::make_pair(MkI::add32(ir, x, MkI::not32(ir, x)), c(ir, -1));
       }},
      {"x - x is 0", [&](IR* ir, Expression* x, Expression*) { return std::make_pair(MkI::sub32(ir, x, x), c(ir, 0)); }},
      {"x ^ x is 0", [&](IR* ir, Expression* x, Expression*) { return std::make_pair(MkI::xor32(ir, x, x), c(ir, 0)); }},
      {"x & x is x", [](IR* ir, Expression* x, Expression*) { return std::make_pair(MkI::and32(ir, x, x), x); }},
      {"x | x is x", [](IR* ir, Expression* x, Expression*) { return std::make_pair(MkI::or32(ir, x, x), x); }},
      {"(x - 5) + 5 is x",
       [](IR* ir, Expression* x, Expression*) { return std::make_pair(MkI::addImm32(ir, MkI::subImm32(ir, x, 5), 5), x); }},
      {"(x + 3) - 3 is x",
       [](IR* ir, Expression* x, Expression*) { return std::make_pair(MkI::subImm32(ir, MkI::addImm32(ir, x, 3), 3), x); }},
      {"x * 1 is x", [](IR* ir, Expression* x, Expression*) { return std::make_pair(MkI::mulImm32(ir, x, 1), x); }},
      {"(x * 6) * 0 is 0", [&](IR* ir, Expression* x, Expression*) {
         return std::make_pair(MkI::mulImm32(ir, MkI::mulImm32(ir, x, 6), 0), c(ir, 0));
       }},
      {"x * constant 0 is 0",
       [&](IR* ir, Expression* x, Expression*) { return std::make_pair(MkI::mul32(ir, x, c(ir, 0)), c(ir, 0)); }},
      {"(x * 3) * 5 is one multiply by 15", [](IR* ir, Expression* x, Expression*) {
         return std::make_pair(MkI::mulImm32(ir, MkI::mulImm32(ir, x, 3), 5), GEI::createMul32ImmExpr(ir, x, 15));
       }},
      {"x * 3 + x * 5 is x * 8", [](IR* ir, Expression* x, Expression*) {
         return std::make_pair(MkI::add32(ir, MkI::mulImm32(ir, x, 3), MkI::mulImm32(ir, x, 5)),
                               GEI::createMul32ImmExpr(ir, x, 8));
       }},
      {"x * 3 + x is x * 4", [](IR* ir, Expression* x, Expression*) {
         return std::make_pair(MkI::add32(ir, MkI::mulImm32(ir, x, 3), x), GEI::createMul32ImmExpr(ir, x, 4));
       }},
      {"-(-x) is x", [](IR* ir, Expression* x, Expression*) { return std::make_pair(MkI::neg32(ir, MkI::neg32(ir, x)), x); }},
      {"NOT NOT x is x",
       [](IR* ir, Expression* x, Expression*) { return std::make_pair(MkI::not32(ir, MkI::not32(ir, x)), x); }},
      {"NOT -x is x - 1", [](IR* ir, Expression* x, Expression*) {
         // In two's complement -x is NOT x + 1, hence NOT -x is x - 1: for x = 5, -5 is 0xFFFFFFFB
         // and its complement is 4.
         return std::make_pair(MkI::not32(ir, MkI::neg32(ir, x)), GEI::createSub32ImmExpr(ir, x, 1));
       }},
      {"10 - (x + 3) is 7 - x", [&](IR* ir, Expression* x, Expression*) {
         return std::make_pair(MkI::sub32(ir, c(ir, 10), MkI::addImm32(ir, x, 3)), GEI::createSub32Expr(ir, c(ir, 7), x));
       }},
      {"(10 - x) + 5 is 15 - x", [&](IR* ir, Expression* x, Expression*) {
         return std::make_pair(MkI::addImm32(ir, MkI::sub32(ir, c(ir, 10), x), 5), GEI::createSub32Expr(ir, c(ir, 15), x));
       }},
      {"-(c - 1) of a condition is its negation", [](IR* ir, Expression*, Expression*) {
         // Only 0 and 1 are possible here: 0 gives -(0 - 1) = 1 and 1 gives -(1 - 1) = 0. A leaf
         // that could be 2 would give -1, which is no condition.
         Expression* condition = makeLeaf(ir, 1);
         return std::make_pair(MkI::neg32(ir, MkI::subImm32(ir, condition, 1)), GEI::createBoolNot32Expr(ir, condition));
       }},
      {"a byte AND 0xFF is the byte", [](IR* ir, Expression*, Expression*) {
         Expression* byte = makeLeaf(ir, 0xFF);
         return std::make_pair(MkI::andImm32(ir, byte, 0xFF), byte);
       }},
      {"a 32-bit value AND -1 is the value", [](IR* ir, Expression*, Expression*) {
         // Mask -1 covers bits 0 to 31, so the leaf is limited to those bits for the AND to clear
         // nothing.
         Expression* word = makeLeaf(ir, 0xFFFFFFFF);
         return std::make_pair(MkI::andImm32(ir, word, -1), word);
       }},
      {"x AND 0 is 0", [&](IR* ir, Expression* x, Expression*) { return std::make_pair(MkI::andImm32(ir, x, 0), c(ir, 0)); }},
      {"((x AND NOT 0xF0) | y) AND 0xF0 is y AND 0xF0", [](IR* ir, Expression* x, Expression* y) {
         // The inner mask empties bits 4 to 7 of x, exactly the bits the outer mask reads, so only
         // y can supply them.
         Expression* mixed = MkI::or32(ir, MkI::andImm32(ir, x, ~0xF0), y);
         return std::make_pair(MkI::andImm32(ir, mixed, 0xF0), MkI::andImm32(ir, y, 0xF0));
       }},
      {"((x AND NOT 0xFF) | 3) AND 0xFF is 3", [&](IR* ir, Expression* x, Expression*) {
         Expression* byteWritten = MkI::orImm32(ir, MkI::andImm32(ir, x, ~0xFF), 3);
         return std::make_pair(MkI::andImm32(ir, byteWritten, 0xFF), c(ir, 3));
       }},
      {"((w << 8) >> 8) AND 0xFF is w AND 0xFF", [](IR* ir, Expression* w, Expression*) {
         // The round trip loses only the top byte: 0x12345678 becomes 0x34567800, then 0x00345678,
         // and the low byte 0x78 is that of w.
         Expression* shifted = MkI::shiftRight32(ir, 1, MkI::shiftLeft32(ir, w, 8), 8);
         return std::make_pair(MkI::andImm32(ir, shifted, 0xFF), GEI::createAnd32ImmExpr(ir, w, 0xFF));
       }},
      {"bit 4 of a value without bits 0-3 is tested before the shift", [](IR* ir, Expression*, Expression*) {
         // Bit 0 after the shift is bit 4 before it, so mask 1 becomes 1 << 4 = 0x10: for x = 0x50
         // both forms give 1.
         Expression* x = makeLeaf(ir, 0xF0);
         return std::make_pair(MkI::andImm32(ir, MkI::shiftRight32(ir, 1, x, 4), 1),
                               GEI::createShiftRight32ImmExpr(ir, GEI::createAnd32ImmExpr(ir, x, 0x10), 4));
       }},
      {"x AND 0x0F | x AND 0xF0 is x AND 0xFF", [](IR* ir, Expression* x, Expression*) {
         return std::make_pair(MkI::or32(ir, MkI::andImm32(ir, x, 0x0F), MkI::andImm32(ir, x, 0xF0)),
                               GEI::createAnd32ImmExpr(ir, x, 0xFF));
       }},
      {"select on constant 1 is its first value",
       [&](IR* ir, Expression* x, Expression* y) { return std::make_pair(MkI::select32(ir, c(ir, 1), x, y), x); }},
      {"select on constant 0 is its second value",
       [&](IR* ir, Expression* x, Expression* y) { return std::make_pair(MkI::select32(ir, c(ir, 0), x, y), y); }},
  };
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    const auto result = shape.build(ir(), leaf(), leaf());
    EXPECT_EQ(result.first, result.second) << nodeClassName(result.first) << " serial " << result.first->serial;
  }
}

TEST_F(Folding, constantsComeFromTheConstantMapAndNeverFromTheSharingTable) {
  Expression* five = constant(5);
  EXPECT_EQ(constant(5), five);
  EXPECT_NE(constant(6), five);
  const std::uint32_t value[] = {5};
  // 83 is also the class number expected of the constant below; finding nothing here shows that
  // constant32 did not enter the 5 in the sharing table.
  EXPECT_EQ(ir()->sharing.find(83, 2, 2, 0, nullptr, 1, value), nullptr);
  // The high half of a product of constants is a new constant every time, outside the map.
  Expression* high = MkI::mulHigh32(ir(), 1, constant(0x10000), constant(0x50000));
  // 0x10000 * 0x50000 is 0x500000000, whose upper 32 bits are 5.
  EXPECT_EQ(high->expressionType, 83u);
  EXPECT_EQ(high->immediates[0], 5u);
  EXPECT_EQ(high->possibleBits, 5u);
  EXPECT_NE(high, five);
  EXPECT_NE(MkI::mulHigh32(ir(), 1, constant(0x10000), constant(0x50000)), high);
  EXPECT_EQ(constant(5), five);
  // Signedness 0 is signed: -2 * 3 = -6 extends to 64 bits with an upper half of all ones. Taken
  // as unsigned, the upper half would be 2.
  EXPECT_EQ(MkI::mulHigh32(ir(), 0, constant(-2), constant(3))->immediates[0], 0xFFFFFFFFu);
}

TEST_F(Folding, divisionsFoldOnlyWhereTheQuotientIsDefined) {
  // The signed quotient rounds toward zero, so -7 / 2 is -3 and the remainder takes the dividend's
  // sign: -7 - (-3 * 2) = -1.
  EXPECT_EQ(MkI::div32(ir(), 0, constant(-7), constant(2), false), constant(-3));
  EXPECT_EQ(MkI::mod32(ir(), 0, constant(-7), constant(2)), constant(-1));
  // Unsigned, -7 is 0xFFFFFFF9, and half of it rounded down is 0x7FFFFFFC.
  EXPECT_EQ(MkI::div32(ir(), 1, constant(-7), constant(2), false), constant(0x7FFFFFFC));
  Expression* x = leaf();
  EXPECT_EQ(MkI::div32(ir(), 0, x, constant(1), false), x);
  EXPECT_EQ(MkI::mod32(ir(), 1, x, constant(1)), constant(0));
  // A zero divisor, and the signed quotient that overflows, build their node.
  const struct {
    std::uint32_t signedness;
    // -2^31 / -1 would be 2^31, one more than a signed 32-bit value can hold.
    std::int32_t dividend, divisor;
  } unfolded[] = {{0, 7, 0}, {1, 7, 0}, {0, static_cast<std::int32_t>(0x80000000u), -1}};
  for (const auto& u : unfolded) {
    SCOPED_TRACE(u.dividend);
    Expression* quotient = MkI::div32(ir(), u.signedness, constant(u.dividend), constant(u.divisor), true);
    // One class serves both signednesses, so dataKind is what tells a signed division from an
    // unsigned one.
    EXPECT_EQ(quotient->expressionType, DivSigned32Expr::TYPE);
    EXPECT_EQ(quotient->dataKind, u.signedness);
    EXPECT_TRUE(quotient->hasFlag(NodeFlag::MAY_FAULT));
    Expression* remainder = MkI::mod32(ir(), u.signedness, constant(u.dividend), constant(u.divisor));
    EXPECT_EQ(remainder->expressionType, ModSigned32Expr::TYPE);
    EXPECT_EQ(remainder->dataKind, u.signedness);
  }
}

// Every low byte under random upper bits: the parity, the selection and the byte swaps.
TEST_F(Folding, parityByteSwapsAndSelectionOverEveryByte) {
  // The nodes are built once over unbound leaves, so nothing folds to a constant and the loop
  // evaluates the same expressions for all 256 bytes.
  Expression* v = leaf();
  Expression* w = leaf();
  Expression* condition = leaf(1);
  Expression* parity = MkI::evenParity8(ir(), v);
  Expression* swapped = MkI::byteSwap32(ir(), v);
  Expression* swapped16 = MkI::byteSwap16(ir(), v);
  Expression* selected = MkI::select32(ir(), condition, v, w);
  std::mt19937_64 random(59);
  for (std::uint64_t byte = 0; byte < 256; ++byte) {
    SCOPED_TRACE(byte);
    const std::uint64_t value = (random() & ~std::uint64_t{0xFF}) | byte, other = random();
    IREvaluator evaluator;
    evaluator.bind(v, value);
    evaluator.bind(w, other);
    // The condition leaf was made with mask 1, so only 0 or 1 may be bound to it.
    evaluator.bind(condition, byte & 1);
    // Parity depends on bits 0 to 7 alone: byte 3 has two ones and gives 1, byte 7 has three and
    // gives 0, whatever the random bits above.
    EXPECT_EQ(evaluator.evaluateExpression(parity).low & 0xFFFFFFFF,
              __builtin_popcountll(byte) % 2 == 0 ? 1u : 0u);
    EXPECT_EQ(evaluator.evaluateExpression(swapped).low & 0xFFFFFFFF,
              __builtin_bswap32(static_cast<std::uint32_t>(value)));
    // The swapped half is zero-extended, so bits 16 to 31 must come out as 0 although the input
    // has random bits there.
    EXPECT_EQ(evaluator.evaluateExpression(swapped16).low & 0xFFFFFFFF,
              __builtin_bswap16(static_cast<std::uint16_t>(value)));
    EXPECT_EQ(evaluator.evaluateExpression(selected).low & 0xFFFFFFFF, (byte & 1 ? value : other) & 0xFFFFFFFF);
  }
}

}  // namespace
