// The SSE shifts on the vector unit. The element shifts take each element's count from the
// same element of a second vector, so the count is splatted; a splat immediate reaches 15
// only, so larger counts are sums of splats. No vector class shifts 64-bit elements: those
// shift the whole register by bits and then by octets and take each quadword from the shift
// that kept its bits. A count from a register beyond the element's width gives the x86 result
// (zero, or the sign) through a select on the whole 64-bit count.
#include "irBuilders/rewrites/VectorLowering.h"
#include "irManager/common-autogen/IRNodeClasses.h"

namespace {

// The largest count a splat immediate holds.
constexpr std::uint32_t SPLAT_LIMIT = 15;

Expression* splat32(IR* ir, std::uint32_t n) { return build<VectorSplatImm32Expr>(ir, {}, {n}); }

// n in every 32-bit element, n up to 31.
Expression* count32(IR* ir, std::uint32_t n) {
  if (n <= SPLAT_LIMIT) return splat32(ir, n);
  Expression* half = splat32(ir, n / 2);
  return build<VectorAdd32Expr>(ir, {build<VectorAdd32Expr>(ir, {half, half}), splat32(ir, n % 2)});
}

// n in every byte, n up to 63.
Expression* count8(IR* ir, std::uint32_t n) {
  if (n <= SPLAT_LIMIT) return build<VectorSplatImm8Expr>(ir, {}, {n});
  Expression* quarter = build<VectorSplatImm8Expr>(ir, {}, {n / 4});
  Expression* half = build<VectorAdd8Expr>(ir, {quarter, quarter});
  return build<VectorAdd8Expr>(ir,
                               {build<VectorAdd8Expr>(ir, {half, half}), build<VectorSplatImm8Expr>(ir, {}, {n % 4})});
}

// The whole register shifted by the count in every byte of k (bits, then octets).
Expression* shiftLeft128(IR* ir, Expression* v, Expression* k) {
  return build<VectorShiftLeftOctetsExpr>(ir, {build<VectorShiftLeftBitsExpr>(ir, {v, k}), k});
}
Expression* shiftRight128(IR* ir, Expression* v, Expression* k) {
  return build<VectorShiftRightOctetsExpr>(ir, {build<VectorShiftRightBitsExpr>(ir, {v, k}), k});
}

// Each quadword shifted by k, as the two operands of a permute and its control. Left: the
// low quadword shifted where it is, the high one moved to the low half and shifted there, so
// no bit crosses; the control takes the low half of each. Right: the halves exchanged for the
// low quadword, so each result half comes from the high half of a shift.
struct QuadwordShift {
  Expression* first;
  Expression* second;
  std::uint64_t high, low;
};

QuadwordShift shiftQuadwords(IR* ir, Expression* v, Expression* k, bool left) {
  if (left) {
    Expression* alone = build<VectorShiftLeftDoubleOctetsImmExpr>(ir, {zeroVector(ir), v}, {8});
    return {shiftLeft128(ir, v, k), shiftLeft128(ir, alone, k), 0x18191a1b1c1d1e1f, 0x08090a0b0c0d0e0f};
  }
  Expression* exchanged = build<VectorShiftLeftDoubleOctetsImmExpr>(ir, {v, v}, {8});
  return {shiftRight128(ir, exchanged, k), shiftRight128(ir, v, k), 0x1011121314151617, 0x0001020304050607};
}

void quadwordsInPlace(AbstractOperation* node, std::uint32_t n, bool left) {
  const QuadwordShift shift = shiftQuadwords(node->ir(), node->operands[0], count8(node->ir(), n), left);
  permuteInPlace(node, shift.first, shift.second, shift.high, shift.low);
}

}  // namespace

void rewrite(SsePsllwImmExpr* node) {
  retype<VectorShiftLeft16Expr>(
      node, {node->operands[0], build<VectorSplatImm16Expr>(node->ir(), {}, {node->immediates[0]})});
}
void rewrite(SsePsrlwImmExpr* node) {
  retype<VectorShiftRight16Expr>(
      node, {node->operands[0], build<VectorSplatImm16Expr>(node->ir(), {}, {node->immediates[0]})});
}
void rewrite(SsePsrawImmExpr* node) {
  retype<VectorShiftRightSigned16Expr>(
      node, {node->operands[0], build<VectorSplatImm16Expr>(node->ir(), {}, {node->immediates[0]})});
}
void rewrite(SsePslldImmExpr* node) {
  retype<VectorShiftLeft32Expr>(node, {node->operands[0], count32(node->ir(), node->immediates[0])});
}
void rewrite(SsePsrldImmExpr* node) {
  retype<VectorShiftRight32Expr>(node, {node->operands[0], count32(node->ir(), node->immediates[0])});
}
void rewrite(SsePsradImmExpr* node) {
  retype<VectorShiftRightSigned32Expr>(node, {node->operands[0], count32(node->ir(), node->immediates[0])});
}
void rewrite(SsePsllqImmExpr* node) { quadwordsInPlace(node, node->immediates[0], true); }
void rewrite(SsePsrlqImmExpr* node) { quadwordsInPlace(node, node->immediates[0], false); }

// Whole bytes: the value and zeros, a window of 16 bytes taken from their concatenation.
void rewrite(SsePslldqExpr* node) {
  retype<VectorShiftLeftDoubleOctetsImmExpr>(node, {node->operands[0], zeroVector(node->ir())}, {node->immediates[0]});
}
void rewrite(SsePsrldqExpr* node) {
  const std::uint32_t n = node->immediates[0];
  if (n == 0)
    retype<VectorShiftLeftDoubleOctetsImmExpr>(node, {node->operands[0], zeroVector(node->ir())}, {0});
  else
    retype<VectorShiftLeftDoubleOctetsImmExpr>(node, {zeroVector(node->ir()), node->operands[0]}, {16 - n});
}

namespace {

// The limit splats: 15, 31 and 63 in every 32-bit element.
Expression* limit32(IR* ir, std::uint32_t limit) {
  Expression* fifteen = splat32(ir, 15);
  if (limit == 15) return fifteen;
  Expression* thirty = build<VectorAdd32Expr>(ir, {fifteen, fifteen});
  if (limit == 31) return build<VectorAdd32Expr>(ir, {thirty, splat32(ir, 1)});
  return build<VectorAdd32Expr>(ir, {build<VectorAdd32Expr>(ir, {thirty, thirty}), splat32(ir, 3)});
}

// The node made a select of the shifted value and the overflow value, the overflow taken in
// every element when the 64-bit count in c's low quadword is above the limit.
void selectOnCount(AbstractOperation* node, Expression* c, Expression* limit, Expression* shifted,
                   Expression* overflow) {
  IR* ir = node->ir();
  Expression* upper = build<VectorGtUnsigned32Expr>(ir, {build<VectorSplat32Expr>(ir, {c}, {2}), zeroVector(ir)});
  Expression* lower = build<VectorGtUnsigned32Expr>(ir, {build<VectorSplat32Expr>(ir, {c}, {3}), limit});
  retype<VectorSelectExpr>(node, {shifted, overflow, build<VectorOrExpr>(ir, {upper, lower})});
}

// The element shift by the count in c splatted into every element (Splat taking the x86
// element 0 of its width), the overflow value taken above the limit.
template <class Shift, class Splat>
void shiftByRegister(AbstractOperation* node, std::uint32_t element, std::uint32_t limit, Expression* overflow) {
  IR* ir = node->ir();
  Expression* v = node->operands[0];
  Expression* c = node->operands[1];
  Expression* shifted = build<Shift>(ir, {v, build<Splat>(ir, {c}, {element})});
  selectOnCount(node, c, limit32(ir, limit), shifted, overflow);
}

template <class Shift>
void shift16ByRegister(AbstractOperation* node, Expression* overflow) {
  shiftByRegister<Shift, VectorSplat16Expr>(node, 7, 15, overflow);
}
template <class Shift>
void shift32ByRegister(AbstractOperation* node, Expression* overflow) {
  shiftByRegister<Shift, VectorSplat32Expr>(node, 3, 31, overflow);
}

}  // namespace

void rewrite(SsePsllwExpr* node) { shift16ByRegister<VectorShiftLeft16Expr>(node, zeroVector(node->ir())); }
void rewrite(SsePsrlwExpr* node) { shift16ByRegister<VectorShiftRight16Expr>(node, zeroVector(node->ir())); }
void rewrite(SsePsrawExpr* node) {
  Expression* sign = build<VectorShiftRightSigned16Expr>(
      node->ir(), {node->operands[0], build<VectorSplatImm16Expr>(node->ir(), {}, {15})});
  shift16ByRegister<VectorShiftRightSigned16Expr>(node, sign);
}
void rewrite(SsePslldExpr* node) { shift32ByRegister<VectorShiftLeft32Expr>(node, zeroVector(node->ir())); }
void rewrite(SsePsrldExpr* node) { shift32ByRegister<VectorShiftRight32Expr>(node, zeroVector(node->ir())); }
void rewrite(SsePsradExpr* node) {
  Expression* sign = build<VectorShiftRightSigned32Expr>(node->ir(), {node->operands[0], limit32(node->ir(), 31)});
  shift32ByRegister<VectorShiftRightSigned32Expr>(node, sign);
}

namespace {

void quadwordsByRegister(AbstractOperation* node, bool left) {
  IR* ir = node->ir();
  Expression* c = node->operands[1];
  const QuadwordShift shift = shiftQuadwords(ir, node->operands[0], build<VectorSplat8Expr>(ir, {c}, {15}), left);
  Expression* shifted =
      build<VectorPermuteExpr>(ir, {shift.first, shift.second, vectorConstantOf(ir, shift.high, shift.low)});
  selectOnCount(node, c, limit32(ir, 63), shifted, zeroVector(ir));
}

}  // namespace

void rewrite(SsePsllqExpr* node) { quadwordsByRegister(node, true); }
void rewrite(SsePsrlqExpr* node) { quadwordsByRegister(node, false); }
