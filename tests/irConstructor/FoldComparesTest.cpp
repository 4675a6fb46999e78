// The folding operations of compares and conditions.
#include <functional>
#include <utility>

#include <gtest/gtest.h>

#include "FoldingProperty.h"
#include "IREvaluator.h"
#include "IRTestNodes.h"
#include "irBuilders/common/GenericExpressionInterface.h"
#include "irBuilders/common/GenericExpressionInterfaceIRMkI.h"

namespace {

// Checks that compares and conditions built through MkI reduce to simpler compares, to an operand
// or to a constant. Each row of the shape table returns the folded node and the expected one,
// built in one IR, and the loop requires them to be the same object. The last test instead starts
// from compare nodes made by GEI, negates each with boolNot32 and evaluates both, so it checks the
// class of the negation as well as its value.
typedef GenericExpressionInterface GEI;
typedef GenericExpressionInterfaceIRMkI MkI;

TEST(Compares, comparesAndConditionsKeepTheirValues) {
  checkFoldingPreservesValues({"eqImm32", "neImm32", "eq32", "notEqual32", "ltImm32", "gtImm32", "geImm32", "leImm32",
                               "lt32", "le32", "boolNot32", "orValues", "addImm32", "not32", "shiftLeft32",
                               "xorImm32", "andImm32", "constant32"},
                              {21, 22, 23, 24, 25, 26, 27, 28});
}

struct CompareShape {
  const char* name;
  std::function<std::pair<Expression*, Expression*>(IR* ir, Expression* x, Expression* y)> build;
};

TEST(Compares, shapes) {
  IRTestContext test;
  auto c = [](IR* ir, std::int32_t k) { return MkI::constant32(ir, k); };
  const CompareShape shapes[] = {
      {"(x = 3) = 0 is x != 3", [](IR* ir, Expression* x, Expression*) {
         return std::make_pair(MkI::eqImm32(ir, MkI::eqImm32(ir, x, 3), 0), GEI::createNe32ImmExpr(ir, x, 3));
       }},
      {"NOT x = 5 is x = NOT 5", [](IR* ir, Expression* x, Expression*) {
         // Complementing both sides keeps equality, so the constant becomes ~5, which is -6.
         return std::make_pair(MkI::eqImm32(ir, MkI::not32(ir, x), 5), GEI::createEq32ImmExpr(ir, x, ~5));
       }},
      {"a condition = 0 is its xor with 1, which boolNot32 undoes", [](IR* ir, Expression*, Expression*) {
         Expression* condition = makeLeaf(ir, 1);
         Expression* inverse = MkI::eqImm32(ir, condition, 0);
         EXPECT_EQ(MkI::boolNot32(ir, inverse), condition);
         return std::make_pair(inverse, GEI::createXor32ImmExpr(ir, condition, 1));
       }},
      {"(x + 7) != 7 is x != 0", [](IR* ir, Expression* x, Expression*) {
         // Adding 7 modulo 2^32 maps different values to different values, so 7 can be taken from
         // both sides even where x + 7 wraps.
         return std::make_pair(MkI::neImm32(ir, MkI::addImm32(ir, x, 7), 7), GEI::createNe32ImmExpr(ir, x, 0));
       }},
      {"(b << 8) = 0x1200 of a byte is b = 0x12", [](IR* ir, Expression*, Expression*) {
         // With mask 0xFF the shift by 8 drops no set bit, so the constant can be shifted back:
         // 0x1200 >> 8 = 0x12. A full-width x would lose its top byte, and many values would
         // match.
         Expression* byte = makeLeaf(ir, 0xFF);
         return std::make_pair(MkI::eqImm32(ir, MkI::shiftLeft32(ir, byte, 8), 0x1200), GEI::createEq32ImmExpr(ir, byte, 0x12));
       }},
      {"(b << 8) = 0x1201 stays", [](IR* ir, Expression*, Expression*) {
         // The shifted value has zeros in bits 0 to 7 but 0x1201 has bit 0 set, so shifting the
         // constant back would lose that bit; the compare stays on the shifted node.
         Expression* shifted = MkI::shiftLeft32(ir, makeLeaf(ir, 0xFF), 8);
         return std::make_pair(MkI::eqImm32(ir, shifted, 0x1201), GEI::createEq32ImmExpr(ir, shifted, 0x1201));
       }},
      {"unsigned x < 0 is 0", [&](IR* ir, Expression* x, Expression*) { return std::make_pair(MkI::ltImm32(ir, 1, x, 0), c(ir, 0)); }},
      {"unsigned x < 1 is x = 0", [](IR* ir, Expression* x, Expression*) {
         return std::make_pair(MkI::ltImm32(ir, 1, x, 1), GEI::createEq32ImmExpr(ir, x, 0));
       }},
      {"signed x < 0 is x >>> 31", [](IR* ir, Expression* x, Expression*) {
         // The sign bit moved to bit 0 is the answer: 0xFFFFFFFB, which is -5, gives 1, and 5
         // gives 0.
         return std::make_pair(MkI::ltImm32(ir, 0, x, 0), GEI::createShiftRight32ImmExpr(ir, x, 31));
       }},
      {"unsigned x > 0xFFFFFFFF is 0",
       [&](IR* ir, Expression* x, Expression*) { return std::make_pair(MkI::gtImm32(ir, 1, x, -1), c(ir, 0)); }},
      {"a condition > 0 is the condition", [](IR* ir, Expression*, Expression*) {
         Expression* condition = makeLeaf(ir, 1);
         return std::make_pair(MkI::gtImm32(ir, 0, condition, 0), condition);
       }},
      {"unsigned x <= 0 is x = 0", [](IR* ir, Expression* x, Expression*) {
         return std::make_pair(MkI::leImm32(ir, 1, x, 0), GEI::createEq32ImmExpr(ir, x, 0));
       }},
      {"5 < x is x > 5", [&](IR* ir, Expression* x, Expression*) {
         return std::make_pair(MkI::lt32(ir, 0, c(ir, 5), x), GEI::createGtSigned32ImmExpr(ir, x, 5));
       }},
      {"NOT (x < y) is y <= x", [](IR* ir, Expression* x, Expression* y) {
         return std::make_pair(MkI::boolNot32(ir, MkI::lt32(ir, 0, x, y)), GEI::createLeSigned32Expr(ir, y, x));
       }},
      {"NOT of another class builds its node", [](IR* ir, Expression* x, Expression*) {
         return std::make_pair(MkI::boolNot32(ir, x), GEI::createBoolNot32Expr(ir, x));
       }},
      {"x < y or y < x is x != y", [](IR* ir, Expression* x, Expression* y) {
         // Of two different values one is below the other, so only x = y makes both compares
         // false. Both must use the same signedness, here 1 for unsigned.
         return std::make_pair(MkI::orValues(ir, MkI::lt32(ir, 1, x, y), MkI::lt32(ir, 1, y, x)), GEI::createNe32Expr(ir, x, y));
       }},
      {"x <= y or y < x is 1", [&](IR* ir, Expression* x, Expression* y) {
         return std::make_pair(MkI::orValues(ir, MkI::le32(ir, 0, x, y), MkI::lt32(ir, 0, y, x)), c(ir, 1));
       }},
      {"x < 10 or x = 3 is x < 10", [&](IR* ir, Expression* x, Expression*) {
         // 3 is below 10, so x = 3 adds no new case and the first compare is returned as it is.
         Expression* below = GEI::createLtSigned32Expr(ir, x, c(ir, 10));
         return std::make_pair(MkI::orValues(ir, below, GEI::createEq32Expr(ir, x, c(ir, 3))), below);
       }},
      {"NOT x <= NOT y unsigned is y <= x", [](IR* ir, Expression* x, Expression* y) {
         // NOT x is 0xFFFFFFFF - x, which reverses the unsigned order: for x = 2 and y = 1,
         // 0xFFFFFFFD <= 0xFFFFFFFE and 1 <= 2 both hold.
         return std::make_pair(MkI::le32(ir, 1, MkI::not32(ir, x), MkI::not32(ir, y)), GEI::createLeUnsigned32Expr(ir, y, x));
       }},
  };
  for (const CompareShape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    const auto result = shape.build(test.ir(), makeLeaf(test.ir()), makeLeaf(test.ir()));
    EXPECT_EQ(result.first, result.second) << nodeClassName(result.first) << " serial " << result.first->serial;
  }
}

// boolNot32 of every compare class gives a compare or a constant, never a BoolNot32Expr.
TEST(Compares, theNegationOfEveryCompareIsACompare) {
  IRTestContext test;
  IR* ir = test.ir();
  Expression* x = makeLeaf(ir);
  Expression* y = makeLeaf(ir);
  Expression* compares[] = {GEI::createEq32Expr(ir, x, y),           GEI::createNe32Expr(ir, x, y),
                            GEI::createLtSigned32Expr(ir, x, y),     GEI::createLtUnsigned32Expr(ir, x, y),
                            GEI::createLeSigned32Expr(ir, x, y),     GEI::createLeUnsigned32Expr(ir, x, y),
                            GEI::createEq32ImmExpr(ir, x, 4),        GEI::createNe32ImmExpr(ir, x, 4),
                            GEI::createLtSigned32ImmExpr(ir, x, 4),  GEI::createLtUnsigned32ImmExpr(ir, x, 4),
                            GEI::createLeSigned32ImmExpr(ir, x, 4),  GEI::createLeUnsigned32ImmExpr(ir, x, 4),
                            GEI::createGtSigned32ImmExpr(ir, x, 4),  GEI::createGtUnsigned32ImmExpr(ir, x, 4),
                            GEI::createGeSigned32ImmExpr(ir, x, 4),  GEI::createGeUnsigned32ImmExpr(ir, x, 4),
                            GEI::createLeSigned32Expr(ir, MkI::constant32(ir, 3), y),
                            GEI::createLtUnsigned32ImmExpr(ir, MkI::constant32(ir, 3), 4)};
  for (Expression* compare : compares) {
    SCOPED_TRACE(nodeClassName(compare));
    Expression* negation = MkI::boolNot32(ir, compare);
    EXPECT_NE(negation->expressionType, BoolNot32Expr::TYPE);
    // The negation of 3 < 4 is the constant 0, which has no bit that can be set, so constants are
    // accepted besides nodes with mask 1.
    EXPECT_TRUE(negation->possibleBits == 1 || negation->expressionType == Const32Expr::TYPE) << nodeClassName(negation);
    // The values lie below, at and above 4, which is both the immediate and the value bound to y.
    // 0xFFFFFFFC is -4 when signed and huge when unsigned, so a negation that changes signedness
    // gives a different value.
    for (std::uint64_t xv : {0ull, 3ull, 4ull, 5ull, 0xFFFFFFFCull}) {
      IREvaluator evaluator;
      evaluator.bind(x, xv);
      evaluator.bind(y, 4);
      // A compare gives 0 or 1, so its negation is 1 minus it; low is compared unmasked, so stray
      // upper bits fail too.
      EXPECT_EQ(evaluator.evaluateExpression(negation).low, 1 - evaluator.evaluateExpression(compare).low);
    }
  }
}

}  // namespace
