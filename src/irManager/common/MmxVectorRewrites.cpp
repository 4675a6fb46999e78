// The MMX classes lowered onto the vector unit when the host has AltiVec: the lane-wise
// arithmetic, compares, packs, unpacks, the word shuffle, the multiplies, the sum of
// differences and the sign mask. The 64-bit value goes into doubleword 1 of a vector (vector
// bytes 8-15, x86 byte j at vector byte 15 - j), the operation runs there and doubleword 1 of
// the last vector is the result. An operand that is an MMX result lowered before hands on
// its vector unchanged, doubleword 0 holding whatever its sequence left there: so every
// sequence here reads only doubleword 1 of its operands and defines doubleword 1 of its
// result. Without AltiVec the nodes stay as they are and call their helpers.
#include "irManager/common-autogen/IRNodeClasses.h"
#include "irManager/common/RewriteBuilders.h"
#include "irManager/common/VectorLowering.h"
#include "utilities/Tlinux/TargetPlatform.h"

namespace {

Expression* vectorOf(IR* ir, Expression* value) { return IRLinks::builders().vectorFromGpr64Reused(ir, value); }

// The node becomes the read of doubleword 1 of v.
void resultFrom(AbstractOperation* node, Expression* v) { retype<VectorToGpr64Expr>(node, {v}); }

// One vector instruction on the two operands' vectors.
template <class Vector>
void laneWise(AbstractOperation* node) {
  if (!BE_TARSEL_VMX) return;
  IR* ir = node->ir();
  Expression* a = vectorOf(ir, node->operands[0]);
  Expression* b = vectorOf(ir, node->operands[1]);
  resultFrom(node, build<Vector>(ir, {a, b}));
}

// The doublewords of x exchanged.
Expression* swapped(IR* ir, Expression* x) { return build<VectorShiftLeftDoubleOctetsImmExpr>(ir, {x, x}, {8}); }

// a's lanes packed into word 1, b's into word 3; doubleword 1 of the result is (word 3,
// word 1): a's bytes low, b's high.
template <class Pack>
void packed(AbstractOperation* node) {
  if (!BE_TARSEL_VMX) return;
  IR* ir = node->ir();
  Expression* a = vectorOf(ir, node->operands[0]);
  Expression* b = vectorOf(ir, node->operands[1]);
  Expression* p = build<Pack>(ir, {a, b});
  resultFrom(node, build<VectorMergeLow32Expr>(ir, {p, swapped(ir, p)}));
}

// The low halves interleaved, a's element first in each pair (the merge takes its first
// operand's element first in vector order, so b comes first). The high halves come out in
// doubleword 0, exchanged into doubleword 1.
template <class Merge>
void unpacked(AbstractOperation* node, bool highHalves) {
  if (!BE_TARSEL_VMX) return;
  IR* ir = node->ir();
  Expression* a = vectorOf(ir, node->operands[0]);
  Expression* b = vectorOf(ir, node->operands[1]);
  Expression* merged = build<Merge>(ir, {b, a});
  resultFrom(node, highHalves ? swapped(ir, merged) : merged);
}

template <class Even, class Odd>
void productHalvesOf(AbstractOperation* node, const std::uint64_t* control) {
  if (!BE_TARSEL_VMX) return;
  IR* ir = node->ir();
  Expression* a = vectorOf(ir, node->operands[0]);
  Expression* b = vectorOf(ir, node->operands[1]);
  Expression* permute[3];
  productHalves<Even, Odd>(ir, a, b, control, permute);
  resultFrom(node, build<VectorPermuteExpr>(ir, {permute[0], permute[1], permute[2]}));
}

// The weights of PMOVMSKB: x86 byte j weighs 2^j, doubleword 0 nothing.
constexpr std::uint64_t BYTE_WEIGHTS = 0x8040201008040201;

}  // namespace

void MmxPaddbExpr::rewrite() { laneWise<VectorAdd8Expr>(this); }
void MmxPaddwExpr::rewrite() { laneWise<VectorAdd16Expr>(this); }
void MmxPadddExpr::rewrite() { laneWise<VectorAdd32Expr>(this); }
void MmxPaddsbExpr::rewrite() { laneWise<VectorAddSaturateSigned8Expr>(this); }
void MmxPaddswExpr::rewrite() { laneWise<VectorAddSaturateSigned16Expr>(this); }
void MmxPaddusbExpr::rewrite() { laneWise<VectorAddSaturateUnsigned8Expr>(this); }
void MmxPadduswExpr::rewrite() { laneWise<VectorAddSaturateUnsigned16Expr>(this); }
void MmxPsubbExpr::rewrite() { laneWise<VectorSub8Expr>(this); }
void MmxPsubwExpr::rewrite() { laneWise<VectorSub16Expr>(this); }
void MmxPsubdExpr::rewrite() { laneWise<VectorSub32Expr>(this); }
void MmxPsubsbExpr::rewrite() { laneWise<VectorSubSaturateSigned8Expr>(this); }
void MmxPsubswExpr::rewrite() { laneWise<VectorSubSaturateSigned16Expr>(this); }
void MmxPsubusbExpr::rewrite() { laneWise<VectorSubSaturateUnsigned8Expr>(this); }
void MmxPsubuswExpr::rewrite() { laneWise<VectorSubSaturateUnsigned16Expr>(this); }
void MmxPavgbExpr::rewrite() { laneWise<VectorAverageUnsigned8Expr>(this); }
void MmxPavgwExpr::rewrite() { laneWise<VectorAverageUnsigned16Expr>(this); }
void MmxPcmpeqbExpr::rewrite() { laneWise<VectorEq8Expr>(this); }
void MmxPcmpeqwExpr::rewrite() { laneWise<VectorEq16Expr>(this); }
void MmxPcmpeqdExpr::rewrite() { laneWise<VectorEq32Expr>(this); }
void MmxPcmpgtbExpr::rewrite() { laneWise<VectorGtSigned8Expr>(this); }
void MmxPcmpgtwExpr::rewrite() { laneWise<VectorGtSigned16Expr>(this); }
void MmxPcmpgtdExpr::rewrite() { laneWise<VectorGtSigned32Expr>(this); }
void MmxPmaxswExpr::rewrite() { laneWise<VectorMaxSigned16Expr>(this); }
void MmxPmaxubExpr::rewrite() { laneWise<VectorMaxUnsigned8Expr>(this); }
void MmxPminswExpr::rewrite() { laneWise<VectorMinSigned16Expr>(this); }
void MmxPminubExpr::rewrite() { laneWise<VectorMinUnsigned8Expr>(this); }

void MmxPacksswbExpr::rewrite() { packed<VectorPackSigned16SaturateExpr>(this); }
void MmxPackssdwExpr::rewrite() { packed<VectorPackSigned32SaturateExpr>(this); }
void MmxPackuswbExpr::rewrite() { packed<VectorPackSigned16SaturateUnsignedExpr>(this); }

void MmxPunpcklbwExpr::rewrite() { unpacked<VectorMergeLow8Expr>(this, false); }
void MmxPunpcklwdExpr::rewrite() { unpacked<VectorMergeLow16Expr>(this, false); }
void MmxPunpckldqExpr::rewrite() { unpacked<VectorMergeLow32Expr>(this, false); }
void MmxPunpckhbwExpr::rewrite() { unpacked<VectorMergeLow8Expr>(this, true); }
void MmxPunpckhwdExpr::rewrite() { unpacked<VectorMergeLow16Expr>(this, true); }
void MmxPunpckhdqExpr::rewrite() { unpacked<VectorMergeLow32Expr>(this, true); }

// Word j of the result word (n >> 2j) & 3 of a: vector halfword 7 - i holds x86 word i, that
// is bytes 14 - 2i and 15 - 2i. Bytes 0-7 of the control only fill doubleword 0.
void MmxPshufwExpr::rewrite() {
  if (!BE_TARSEL_VMX) return;
  IR* ir = this->ir();
  Expression* a = vectorOf(ir, operands[0]);
  std::uint64_t control = 0;
  for (int j = 3; j >= 0; --j) {
    const std::uint64_t word = 7 - ((immediates[0] >> (2 * j)) & 3);
    control = control << 16 | (2 * word) << 8 | (2 * word + 1);
  }
  resultFrom(this, build<VectorPermuteExpr>(ir, {a, a, vectorConstantOf(ir, 0, control)}));
}

void MmxPmullwExpr::rewrite() {
  productHalvesOf<VectorMulEvenUnsigned16Expr, VectorMulOddUnsigned16Expr>(this, PRODUCT_LOW_HALVES);
}
void MmxPmulhwExpr::rewrite() {
  productHalvesOf<VectorMulEvenSigned16Expr, VectorMulOddSigned16Expr>(this, PRODUCT_HIGH_HALVES);
}
void MmxPmulhuwExpr::rewrite() {
  productHalvesOf<VectorMulEvenUnsigned16Expr, VectorMulOddUnsigned16Expr>(this, PRODUCT_HIGH_HALVES);
}

void MmxPmaddwdExpr::rewrite() {
  if (!BE_TARSEL_VMX) return;
  IR* ir = this->ir();
  Expression* z = zeroVector(ir);
  Expression* a = vectorOf(ir, operands[0]);
  Expression* b = vectorOf(ir, operands[1]);
  resultFrom(this, build<VectorMulSumSigned16Expr>(ir, {a, b, z}));
}

// The eight differences of doubleword 1 summed into word 3 (word 2 zero).
void MmxPsadbwExpr::rewrite() {
  if (!BE_TARSEL_VMX) return;
  IR* ir = this->ir();
  Expression* z = zeroVector(ir);
  Expression* a = vectorOf(ir, operands[0]);
  Expression* b = vectorOf(ir, operands[1]);
  resultFrom(this, build<VectorSum2Signed32SaturateExpr>(ir, {byteDifferenceQuarterSums(ir, a, b), z}));
}

// The weighed sign bytes of doubleword 1 summed across into word 3 (word 2 zero).
void MmxPmovmskbExpr::rewrite() {
  if (!BE_TARSEL_VMX) return;
  IR* ir = this->ir();
  Expression* z = zeroVector(ir);
  Expression* a = vectorOf(ir, operands[0]);
  resultFrom(this, build<VectorSumSigned32SaturateExpr>(ir, {weighedSigns(ir, a, 0, BYTE_WEIGHTS), z}));
}
