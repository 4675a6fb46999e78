// The MMX classes lowered onto the vector unit when the host has AltiVec: the lane-wise
// arithmetic, compares, packs, unpacks, the word shuffle, the multiplies, the sum of
// differences and the sign mask. The 64-bit value goes into doubleword 1 of a vector (vector
// bytes 8-15, x86 byte j at vector byte 15 - j), the operation runs there and doubleword 1 of
// the last vector is the result. An operand that is an MMX result lowered before hands on
// its vector unchanged, doubleword 0 holding whatever its sequence left there: so every
// sequence here reads only doubleword 1 of its operands and defines doubleword 1 of its
// result. Without AltiVec the nodes stay as they are and call their helpers.
#include "irBuilders/common/GenericExpressionInterface.h"
#include "irBuilders/rewrites/VectorLowering.h"
#include "irManager/common-autogen/IRNodeClasses.h"
#include "utilities/Tlinux/TargetPlatform.h"

namespace {

typedef GenericExpressionInterface GEI;

Expression* vectorOf(IR* ir, Expression* value) { return GEI::createVectorFromGpr64ExprAlt(ir, value); }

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

void rewrite(MmxPaddbExpr* node) { laneWise<VectorAdd8Expr>(node); }
void rewrite(MmxPaddwExpr* node) { laneWise<VectorAdd16Expr>(node); }
void rewrite(MmxPadddExpr* node) { laneWise<VectorAdd32Expr>(node); }
void rewrite(MmxPaddsbExpr* node) { laneWise<VectorAddSaturateSigned8Expr>(node); }
void rewrite(MmxPaddswExpr* node) { laneWise<VectorAddSaturateSigned16Expr>(node); }
void rewrite(MmxPaddusbExpr* node) { laneWise<VectorAddSaturateUnsigned8Expr>(node); }
void rewrite(MmxPadduswExpr* node) { laneWise<VectorAddSaturateUnsigned16Expr>(node); }
void rewrite(MmxPsubbExpr* node) { laneWise<VectorSub8Expr>(node); }
void rewrite(MmxPsubwExpr* node) { laneWise<VectorSub16Expr>(node); }
void rewrite(MmxPsubdExpr* node) { laneWise<VectorSub32Expr>(node); }
void rewrite(MmxPsubsbExpr* node) { laneWise<VectorSubSaturateSigned8Expr>(node); }
void rewrite(MmxPsubswExpr* node) { laneWise<VectorSubSaturateSigned16Expr>(node); }
void rewrite(MmxPsubusbExpr* node) { laneWise<VectorSubSaturateUnsigned8Expr>(node); }
void rewrite(MmxPsubuswExpr* node) { laneWise<VectorSubSaturateUnsigned16Expr>(node); }
void rewrite(MmxPavgbExpr* node) { laneWise<VectorAverageUnsigned8Expr>(node); }
void rewrite(MmxPavgwExpr* node) { laneWise<VectorAverageUnsigned16Expr>(node); }
void rewrite(MmxPcmpeqbExpr* node) { laneWise<VectorEq8Expr>(node); }
void rewrite(MmxPcmpeqwExpr* node) { laneWise<VectorEq16Expr>(node); }
void rewrite(MmxPcmpeqdExpr* node) { laneWise<VectorEq32Expr>(node); }
void rewrite(MmxPcmpgtbExpr* node) { laneWise<VectorGtSigned8Expr>(node); }
void rewrite(MmxPcmpgtwExpr* node) { laneWise<VectorGtSigned16Expr>(node); }
void rewrite(MmxPcmpgtdExpr* node) { laneWise<VectorGtSigned32Expr>(node); }
void rewrite(MmxPmaxswExpr* node) { laneWise<VectorMaxSigned16Expr>(node); }
void rewrite(MmxPmaxubExpr* node) { laneWise<VectorMaxUnsigned8Expr>(node); }
void rewrite(MmxPminswExpr* node) { laneWise<VectorMinSigned16Expr>(node); }
void rewrite(MmxPminubExpr* node) { laneWise<VectorMinUnsigned8Expr>(node); }

void rewrite(MmxPacksswbExpr* node) { packed<VectorPackSigned16SaturateExpr>(node); }
void rewrite(MmxPackssdwExpr* node) { packed<VectorPackSigned32SaturateExpr>(node); }
void rewrite(MmxPackuswbExpr* node) { packed<VectorPackSigned16SaturateUnsignedExpr>(node); }

void rewrite(MmxPunpcklbwExpr* node) { unpacked<VectorMergeLow8Expr>(node, false); }
void rewrite(MmxPunpcklwdExpr* node) { unpacked<VectorMergeLow16Expr>(node, false); }
void rewrite(MmxPunpckldqExpr* node) { unpacked<VectorMergeLow32Expr>(node, false); }
void rewrite(MmxPunpckhbwExpr* node) { unpacked<VectorMergeLow8Expr>(node, true); }
void rewrite(MmxPunpckhwdExpr* node) { unpacked<VectorMergeLow16Expr>(node, true); }
void rewrite(MmxPunpckhdqExpr* node) { unpacked<VectorMergeLow32Expr>(node, true); }

// Word j of the result word (n >> 2j) & 3 of a: vector halfword 7 - i holds x86 word i, that
// is bytes 14 - 2i and 15 - 2i. Bytes 0-7 of the control only fill doubleword 0.
void rewrite(MmxPshufwExpr* node) {
  if (!BE_TARSEL_VMX) return;
  IR* ir = node->ir();
  Expression* a = vectorOf(ir, node->operands[0]);
  std::uint64_t control = 0;
  for (int j = 3; j >= 0; --j) {
    const std::uint64_t word = 7 - ((node->immediates[0] >> (2 * j)) & 3);
    control = control << 16 | (2 * word) << 8 | (2 * word + 1);
  }
  resultFrom(node, build<VectorPermuteExpr>(ir, {a, a, vectorConstantOf(ir, 0, control)}));
}

void rewrite(MmxPmullwExpr* node) {
  productHalvesOf<VectorMulEvenUnsigned16Expr, VectorMulOddUnsigned16Expr>(node, PRODUCT_LOW_HALVES);
}
void rewrite(MmxPmulhwExpr* node) {
  productHalvesOf<VectorMulEvenSigned16Expr, VectorMulOddSigned16Expr>(node, PRODUCT_HIGH_HALVES);
}
void rewrite(MmxPmulhuwExpr* node) {
  productHalvesOf<VectorMulEvenUnsigned16Expr, VectorMulOddUnsigned16Expr>(node, PRODUCT_HIGH_HALVES);
}

void rewrite(MmxPmaddwdExpr* node) {
  if (!BE_TARSEL_VMX) return;
  IR* ir = node->ir();
  Expression* z = zeroVector(ir);
  Expression* a = vectorOf(ir, node->operands[0]);
  Expression* b = vectorOf(ir, node->operands[1]);
  resultFrom(node, build<VectorMulSumSigned16Expr>(ir, {a, b, z}));
}

// The eight differences of doubleword 1 summed into word 3 (word 2 zero).
void rewrite(MmxPsadbwExpr* node) {
  if (!BE_TARSEL_VMX) return;
  IR* ir = node->ir();
  Expression* z = zeroVector(ir);
  Expression* a = vectorOf(ir, node->operands[0]);
  Expression* b = vectorOf(ir, node->operands[1]);
  resultFrom(node, build<VectorSum2Signed32SaturateExpr>(ir, {byteDifferenceQuarterSums(ir, a, b), z}));
}

// The weighed sign bytes of doubleword 1 summed across into word 3 (word 2 zero).
void rewrite(MmxPmovmskbExpr* node) {
  if (!BE_TARSEL_VMX) return;
  IR* ir = node->ir();
  Expression* z = zeroVector(ir);
  Expression* a = vectorOf(ir, node->operands[0]);
  resultFrom(node, build<VectorSumSigned32SaturateExpr>(ir, {weighedSigns(ir, a, 0, BYTE_WEIGHTS), z}));
}
