// The SSE2 integer instructions with no one vector-unit instruction of their own: the 16-bit
// multiplies take the halves they keep out of the even and odd 32-bit products; the 64-bit
// additions carry (or borrow) from the low word into the high word of each quadword; PMULUDQ
// multiplies in general registers; the word moves go through a permute or a byte rotation
// and a general register; the sign masks weigh each sign byte and sum the weights.
#include "irBuilders/rewrites/VectorLowering.h"
#include "irManager/common-autogen/IRNodeClasses.h"
#include "irManager/common/PossibleBits.h"

namespace {

// The low word of each quadword of the first operand moved to the high word, zero (from the
// zero second operand) below.
const std::uint64_t CARRY_UP[2] = {0x0405060714151617, 0x0c0d0e0f1c1d1e1f};

template <class Even, class Odd>
void multiplyHalves(AbstractOperation* node, const std::uint64_t* control) {
  Expression* permute[3];
  productHalves<Even, Odd>(node->ir(), node->operands[0], node->operands[1], control, permute);
  retype<VectorPermuteExpr>(node, {permute[0], permute[1], permute[2]});
}

Expression* carriedUp(IR* ir, Expression* carries) {
  return build<VectorPermuteExpr>(ir, {carries, zeroVector(ir), vectorConstantOf(ir, CARRY_UP[0], CARRY_UP[1])});
}

}  // namespace

void rewrite(SsePmullwExpr* node) {
  multiplyHalves<VectorMulEvenUnsigned16Expr, VectorMulOddUnsigned16Expr>(node, PRODUCT_LOW_HALVES);
}
void rewrite(SsePmulhwExpr* node) {
  multiplyHalves<VectorMulEvenSigned16Expr, VectorMulOddSigned16Expr>(node, PRODUCT_HIGH_HALVES);
}
void rewrite(SsePmulhuwExpr* node) {
  multiplyHalves<VectorMulEvenUnsigned16Expr, VectorMulOddUnsigned16Expr>(node, PRODUCT_HIGH_HALVES);
}

void rewrite(SsePmaddwdExpr* node) {
  retype<VectorMulSumSigned16Expr>(node, {node->operands[0], node->operands[1], zeroVector(node->ir())});
}

void rewrite(SsePmuludqExpr* node) {
  IR* ir = node->ir();
  Expression* d = buildWithResults<VectorExtractGpr64Expr>(ir, {node->operands[0]});
  Expression* s = buildWithResults<VectorExtractGpr64Expr>(ir, {node->operands[1]});
  Expression* low[2];
  Expression* high[2];
  for (unsigned k = 0; k < 2; ++k) {
    low[k] = build<Mul32Expr>(ir, {d->getResult(k), s->getResult(k)});
    high[k] = build<MulHighUnsigned32Expr>(ir, {d->getResult(k), s->getResult(k)});
  }
  retype<VectorFromWords32Expr>(node, {low[0], high[0], low[1], high[1]});
}

void rewrite(SsePsadbwExpr* node) {
  retype<VectorSum2Signed32SaturateExpr>(
      node, {byteDifferenceQuarterSums(node->ir(), node->operands[0], node->operands[1]), zeroVector(node->ir())});
}

void rewrite(SsePaddqExpr* node) {
  IR* ir = node->ir();
  Expression* d = node->operands[0];
  Expression* s = node->operands[1];
  Expression* carries = build<VectorAddCarryUnsigned32Expr>(ir, {d, s});
  retype<VectorAdd32Expr>(node, {build<VectorAdd32Expr>(ir, {d, s}), carriedUp(ir, carries)});
}

// A borrow (carry word 0) is -1 added to the high word.
void rewrite(SsePsubqExpr* node) {
  IR* ir = node->ir();
  Expression* d = node->operands[0];
  Expression* s = node->operands[1];
  Expression* borrows = build<VectorEq32Expr>(ir, {build<VectorSubCarryUnsigned32Expr>(ir, {d, s}), zeroVector(ir)});
  retype<VectorAdd32Expr>(node, {build<VectorSub32Expr>(ir, {d, s}), carriedUp(ir, borrows)});
}

// Word k of d replaced by the low 16 bits of the value: the identity control but for the
// word's two bytes, which take bytes 14 and 15 of the value's vector.
void rewrite(SsePinsrwExpr* node) {
  const unsigned k = node->immediates[0] & 7;
  const unsigned bit = 16 * k;
  std::uint64_t high = 0x0001020304050607, low = 0x08090a0b0c0d0e0f;
  std::uint64_t& half = bit < 64 ? low : high;
  half = (half & ~(std::uint64_t{0xffff} << (bit % 64))) | std::uint64_t{0x1e1f} << (bit % 64);
  permuteInPlace(node, node->operands[0], build<VectorFromGpr64Expr>(node->ir(), {node->operands[1]}), high, low);
}

// Word k rotated down to bits 15-0 of quadword 0 and masked.
void rewrite(SsePextrwExpr* node) {
  IR* ir = node->ir();
  Expression* s = node->operands[0];
  const std::uint32_t rotation = (16 - 2 * (node->immediates[0] & 7)) & 14;
  Expression* quadword =
      build<VectorToGpr64Expr>(ir, {build<VectorShiftLeftDoubleOctetsImmExpr>(ir, {s, s}, {rotation})});
  AbstractOperation* masked = retype<And32ImmExpr>(node, {quadword}, {0xffff});
  masked->possibleBits = possibleBitsOf(masked);
}

namespace {

// The words summed into word 0, and quadword 0 taken to a general register.
void elementSignMask(AbstractOperation* node, std::uint64_t high, std::uint64_t low) {
  IR* ir = node->ir();
  Expression* sum =
      build<VectorSumSigned32SaturateExpr>(ir, {weighedSigns(ir, node->operands[0], high, low), zeroVector(ir)});
  retype<VectorToGpr64Expr>(node, {sum});
}

}  // namespace

void rewrite(SseMovmskpsExpr* node) { elementSignMask(node, 0x0800000004000000, 0x0200000001000000); }
void rewrite(SseMovmskpdExpr* node) { elementSignMask(node, 0x0200000000000000, 0x0100000000000000); }

// Bytes 0-7 weigh 1 to 128 as bytes 8-15 do; the two sums (in words 0 and 2) are joined by
// moving the upper one seven bytes down beside the lower.
void rewrite(SsePmovmskbExpr* node) {
  IR* ir = node->ir();
  Expression* z = zeroVector(ir);
  Expression* sums = build<VectorSum2Signed32SaturateExpr>(
      ir, {weighedSigns(ir, node->operands[0], 0x8040201008040201, 0x8040201008040201), z});
  Expression* joined = build<VectorOrExpr>(ir, {build<VectorShiftLeftDoubleOctetsImmExpr>(ir, {z, sums}, {9}), sums});
  retype<VectorToGpr64Expr>(node, {joined});
}
