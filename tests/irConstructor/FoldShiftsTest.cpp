// The folding operations of shifts and rotates.
#include <functional>
#include <utility>

#include <gtest/gtest.h>

#include "FoldingProperty.h"
#include "IREvaluator.h"
#include "IRTestNodes.h"
#include "irBuilders/common/GenericExpressionInterface.h"
#include "irBuilders/common/GenericExpressionInterfaceIRMkI.h"

namespace {

// Checks the folds of 32-bit and 64-bit shifts and rotates: merged or out-of-range counts, masks
// that a shift makes needless, and shift pairs that cancel. Each table row builds an expression
// through MkI and the node it must equal in the same IR, and the loop compares the two pointers.
// For right shifts, signedness 0 selects the arithmetic form and 1 the logical one. Rows about
// known zero bits make a leaf of their own with a narrower mask.
typedef GenericExpressionInterface GEI;
typedef GenericExpressionInterfaceIRMkI MkI;

TEST(Shifts, shiftsAndRotatesKeepTheirValues) {
  checkFoldingPreservesValues({"shiftLeft32", "shiftRight32", "shiftRightVariable32", "shiftLeftVariable32",
                               "shiftLeftVariable64", "shift64", "shiftLeftImm64", "rotateLeftImm32", "rotateLeft32",
                               "andImm32", "or32", "mulImm32", "addImm32", "constant32"},
                              {11, 12, 13, 14, 15, 16, 17, 18});
}

struct ShiftShape {
  const char* name;
  std::function<std::pair<Expression*, Expression*>(IR* ir, Expression* x)> build;
};

TEST(Shifts, shapes) {
  IRTestContext test;
  auto zero = [](IR* ir) { return MkI::constant32(ir, 0); };
  const ShiftShape shapes[] = {
      {"x << 0 is x", [](IR* ir, Expression* x) { return std::make_pair(MkI::shiftLeft32(ir, x, 0), x); }},
      {"x >> 0 is x", [](IR* ir, Expression* x) { return std::make_pair(MkI::shiftRight32(ir, 0, x, 0), x); }},
      {"x << 32 is 0", [&](IR* ir, Expression* x) { return std::make_pair(MkI::shiftLeft32(ir, x, 32), zero(ir)); }},
      {"x >>> 40 is 0", [&](IR* ir, Expression* x) { return std::make_pair(MkI::shiftRight32(ir, 1, x, 40), zero(ir)); }},
      {"x >> 40 shifts by 31", [](IR* ir, Expression* x) {
         // From 31 on, an arithmetic shift leaves nothing but copies of the sign bit, so a larger
         // count is clamped to 31 instead of giving 0.
         return std::make_pair(MkI::shiftRight32(ir, 0, x, 40), GEI::createShiftRightSigned32ImmExpr(ir, x, 31));
       }},
      {"(x << 3) << 4 is x << 7", [](IR* ir, Expression* x) {
         return std::make_pair(MkI::shiftLeft32(ir, MkI::shiftLeft32(ir, x, 3), 4), GEI::createShiftLeft32ImmExpr(ir, x, 7));
       }},
      {"(x << 20) << 20 is 0", [&](IR* ir, Expression* x) {
         // The counts add to 40, past the width, so no bit of x is left. Reducing 40 modulo 32
         // would give x << 8 instead.
         return std::make_pair(MkI::shiftLeft32(ir, MkI::shiftLeft32(ir, x, 20), 20), zero(ir));
       }},
      {"(x * 3) << 2 is x * 12", [](IR* ir, Expression* x) {
         return std::make_pair(MkI::shiftLeft32(ir, MkI::mulImm32(ir, x, 3), 2), GEI::createMul32ImmExpr(ir, x, 12));
       }},
      {"(x AND 0xFF) << 24 drops the mask", [](IR* ir, Expression* x) {
         // Only bits 0 to 7 of x survive a shift by 24, and the mask keeps all of them.
         return std::make_pair(MkI::shiftLeft32(ir, MkI::andImm32(ir, x, 0xFF), 24), GEI::createShiftLeft32ImmExpr(ir, x, 24));
       }},
      {"(x AND 0xFF) << 8 keeps it", [](IR* ir, Expression* x) {
         // A shift by 8 also keeps bits 8 to 23, which the mask clears, so dropping it would
         // change the value.
         Expression* masked = MkI::andImm32(ir, x, 0xFF);
         return std::make_pair(MkI::shiftLeft32(ir, masked, 8), GEI::createShiftLeft32ImmExpr(ir, masked, 8));
       }},
      {"((w >>> 8) AND 0xFFFF) << 4 is (w >>> 4) AND 0xFFFF0", [](IR* ir, Expression* w) {
         // Both forms place bits 8 to 23 of w at bits 4 to 19. For w = 0x12345678 the field is
         // 0x3456 and the shift gives 0x34560; w >>> 4 is 0x1234567, and AND 0xFFFF0 gives 0x34560
         // too.
         Expression* field = MkI::andImm32(ir, MkI::shiftRight32(ir, 1, w, 8), 0xFFFF);
         return std::make_pair(MkI::shiftLeft32(ir, field, 4),
                               GEI::createAnd32ImmExpr(ir, GEI::createShiftRight32ImmExpr(ir, w, 4), 0xFFFF0));
       }},
      {"a byte >>> 8 is 0", [&](IR* ir, Expression*) {
         return std::make_pair(MkI::shiftRight32(ir, 1, makeLeaf(ir, 0xFF), 8), zero(ir));
       }},
      {"a never negative value >> 4 is the logical shift", [](IR* ir, Expression*) {
         // Bit 31 is not in the mask, so the arithmetic shift fills with zeros just as the logical
         // one does.
         Expression* positive = makeLeaf(ir, 0x7FFFFFFF);
         return std::make_pair(MkI::shiftRight32(ir, 0, positive, 4), GEI::createShiftRight32ImmExpr(ir, positive, 4));
       }},
      {"(b << 24) >>> 24 of a byte is the byte", [](IR* ir, Expression*) {
         Expression* byte = makeLeaf(ir, 0xFF);
         return std::make_pair(MkI::shiftRight32(ir, 1, MkI::shiftLeft32(ir, byte, 24), 24), byte);
       }},
      {"a value of mask 0x80000000 << 1 builds a node", [](IR* ir, Expression*) {
         Expression* top = makeLeaf(ir, 0x80000000);
         return std::make_pair(MkI::shiftLeft32(ir, top, 1), GEI::createShiftLeft32ImmExpr(ir, top, 1));
       }},
      {"(x | byte) << 24 is x << 24 when the byte is shifted out", [](IR* ir, Expression* x) {
         // Bits 8 to 15 move to bits 32 to 39, outside the 32-bit result, so this operand adds
         // nothing.
         Expression* high = makeLeaf(ir, 0xFF00);
         return std::make_pair(MkI::shiftLeft32(ir, MkI::or32(ir, high, x), 24), GEI::createShiftLeft32ImmExpr(ir, x, 24));
       }},
      {"64-bit signed shift by 100 shifts by 63", [](IR* ir, Expression* x) {
         return std::make_pair(MkI::shift64(ir, 0, x, 100), GEI::createShiftRightSigned64ImmExpr(ir, x, 63));
       }},
      {"64-bit logical shift by 64 is 0", [&](IR* ir, Expression* x) { return std::make_pair(MkI::shift64(ir, 1, x, 64), zero(ir)); }},
      {"64-bit (w << 8) >>> 8 of a 32-bit w is w", [](IR* ir, Expression*) {
         // The shifted word reaches only bit 39, so a 64-bit shift loses none of it.
         Expression* word = makeLeaf(ir, 0xFFFFFFFF);
         return std::make_pair(MkI::shift64(ir, 1, MkI::shiftLeftImm64(ir, word, 8), 8), word);
       }},
      {"rotate by 32 is x", [](IR* ir, Expression* x) { return std::make_pair(MkI::rotateLeftImm32(ir, x, 32), x); }},
      {"rotate by a constant 33 rotates by 1", [](IR* ir, Expression* x) {
         // A rotate repeats after 32 steps, unlike a shift, so the count is taken modulo 32: 33
         // becomes 1.
         return std::make_pair(MkI::rotateLeft32(ir, x, MkI::constant32(ir, 33)), GEI::createRotateLeft32ImmExpr(ir, x, 1));
       }},
      {"a 64-bit shift by a constant above 63 is 0", [&](IR* ir, Expression* x) {
         // The count is a node, yet its known value 64 passes the width, so the result is 0 as for
         // an immediate count.
         return std::make_pair(MkI::shiftLeftVariable(ir, x, MkI::constant32(ir, 64), 3), zero(ir));
       }},
  };
  for (const ShiftShape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    const auto result = shape.build(test.ir(), makeLeaf(test.ir()));
    EXPECT_EQ(result.first, result.second) << nodeClassName(result.first) << " serial " << result.first->serial;
  }
}

}  // namespace
