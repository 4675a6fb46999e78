/*
 * Builds the node sequences the SSE lowerings share: constants, lane extracts, permutes and
 * per-word byte sums. Each constant goes through vectorConstantOf, high quadword first to match
 * vector byte order. Only permuteInPlace changes the node it is given; the others return an
 * operand for the caller to use.
 */
#include "irBuilders/rewrites/VectorLowering.h"

#include "irBuilders/common/GenericExpressionInterfaceIRMkI.h"
#include "irBuilders/rewrites/RewritePass.h"
#include "irManager/common-autogen/IRNodeClasses.h"

namespace {

typedef GenericExpressionInterfaceIRMkI MkI;

}  // namespace

Expression* vectorConstantOf(IR* ir, std::uint64_t high, std::uint64_t low) {
  const std::uint64_t value[] = {high, low};
  return MkI::vectorConstant(ir, value);
}

Expression* zeroVector(IR* ir) { return vectorConstantOf(ir, 0, 0); }

Expression* extractSingles(IR* ir, Expression* v) {
  return buildLanes<VectorExtractSingleExpr>(ir, v, 3, 2, REGISTER_KIND_FLOAT);
}

Expression* extractDoubles(IR* ir, Expression* v) {
  return buildLanes<VectorExtractDoubleExpr>(ir, v, 4, 3, REGISTER_KIND_FLOAT);
}

Expression* scalarConstant(IR* ir, std::uint64_t bits, bool isDouble) {
  // x86 element 0 is the least significant, so a single's bits must fit in bits 31-0; higher ones
  // would land in element 1.
  Expression* vector = vectorConstantOf(ir, 0, bits);
  return (isDouble ? extractDoubles(ir, vector) : extractSingles(ir, vector))->getResult(0);
}

void permuteInPlace(AbstractOperation* node, Expression* a, Expression* b, std::uint64_t high, std::uint64_t low) {
  Expression* control = vectorConstantOf(node->ir(), high, low);
  retype<VectorPermuteExpr>(node, {a, b, control});
}

// Products are big-endian words: the first odd product fills bytes 0x10-0x13, so 0x1011 is its
// high half and 0x1213 its low.
const std::uint64_t PRODUCT_HIGH_HALVES[2] = {0x0001101104051415, 0x080918190c0d1c1d};
const std::uint64_t PRODUCT_LOW_HALVES[2] = {0x0203121306071617, 0x0a0b1a1b0e0f1e1f};

Expression* weighedSigns(IR* ir, Expression* s, std::uint64_t high, std::uint64_t low) {
  // The arithmetic shift turns 0x80 into 0xff and 0x7f into 0x00, so the AND leaves a whole weight
  // or nothing.
  Expression* signs = build<VectorShiftRightSigned8Expr>(ir, {s, build<VectorSplatImm8Expr>(ir, {}, {7})});
  Expression* weighed = build<VectorAndExpr>(ir, {signs, vectorConstantOf(ir, high, low)});
  return build<VectorSum4Unsigned8SaturateExpr>(ir, {weighed, zeroVector(ir)});
}

Expression* byteDifferenceQuarterSums(IR* ir, Expression* a, Expression* b) {
  // Larger minus smaller cannot wrap: 3 and 250 give 247 in either order.
  Expression* differences =
      build<VectorSub8Expr>(ir, {build<VectorMaxUnsigned8Expr>(ir, {a, b}), build<VectorMinUnsigned8Expr>(ir, {a, b})});
  return build<VectorSum4Unsigned8SaturateExpr>(ir, {differences, zeroVector(ir)});
}
