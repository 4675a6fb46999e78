// The builders of the SSE classes that fold before the lookup: an exclusive or of a value
// with itself is the zero constant, and the sign operations of XORPD and ANDPD, the
// conversions between single and double and the truncating conversion to an integer work on
// a scalar inserted into element 0 of their vector operand.
#include "irBuilders/common/GenericExpressionInterface.h"

#include "irBuilders/common/GenericExpressionInterfaceIRMkI.h"
#include "irManager/common/NodeConstruction.h"

namespace {

typedef GenericExpressionInterface GEI;

Expression* zeroVector(IR* ir) {
  const std::uint64_t zero[] = {0, 0};
  return GenericExpressionInterfaceIRMkI::vectorConstant(ir, zero);
}

// A vector constant of the two 64-bit elements (element 0 the low bits).
bool isConstant(const Expression* node, std::uint64_t element0, std::uint64_t element1) {
  if (node->expressionType != VectorConstExpr::TYPE) return false;
  const auto* constant = static_cast<const VectorConstExpr*>(node);
  return constant->low == element0 && constant->high == element1;
}

bool isElement0Insert(const Expression* node, std::uint32_t type) {
  return node->expressionType == type && node->immediates[0] == 0;
}
bool isElement0DoubleInsert(const Expression* node) { return isElement0Insert(node, VectorInsertDoubleExpr::TYPE); }

template <class Node>
Expression* buildPair(IR* ir, Expression* a, Expression* b) {
  Expression* const operands[] = {a, b};
  return buildShared<Node>(ir, operands, nullptr, false);
}

}  // namespace

Expression* GEI::createSsePxorExpr(IR* ir, Expression* a, Expression* b) {
  if (a == b) return zeroVector(ir);
  return buildPair<SsePxorExpr>(ir, a, b);
}

Expression* GEI::createSseXorpsExpr(IR* ir, Expression* a, Expression* b) {
  if (a == b) return zeroVector(ir);
  return buildPair<SseXorpsExpr>(ir, a, b);
}

// The sign of double element 0 flipped in a double inserted there: the negated double.
Expression* GEI::createSseXorpdExpr(IR* ir, Expression* a, Expression* b) {
  if (a == b) return zeroVector(ir);
  if (isConstant(b, 0x8000000000000000ull, 0) && isElement0DoubleInsert(a))
    return createVectorInsertDoubleExpr(ir, a->operands[0], createNegDoubleExpr(ir, a->operands[1]), 0);
  return buildPair<SseXorpdExpr>(ir, a, b);
}

// All of double element 0 but its sign kept, element 1 cleared: the absolute value of a
// double inserted into element 0, in the zero vector.
Expression* GEI::createSseAndpdExpr(IR* ir, Expression* a, Expression* b) {
  if (isConstant(b, 0x7FFFFFFFFFFFFFFFull, 0) && isElement0DoubleInsert(a))
    return createVectorInsertDoubleExpr(ir, zeroVector(ir), createAbsDoubleExpr(ir, a->operands[1]), 0);
  return buildPair<SseAndpdExpr>(ir, a, b);
}

// A single inserted into element 0 of b widened to a double in a's element 0, a signalling
// NaN quieted as x86 quiets it: by a multiply by 1.0, exact for every other value.
Expression* GEI::createSseCvtss2sdExpr(IR* ir, Expression* a, Expression* b) {
  if (isElement0Insert(b, VectorInsertSingleExpr::TYPE)) {
    const std::uint64_t one[] = {0, 0x3FF0000000000000ull};
    Expression* oneDouble = createVectorExtractDoubleImmExpr(ir, GenericExpressionInterfaceIRMkI::vectorConstant(ir, one), 0);
    return createVectorInsertDoubleExpr(ir, a, createMulDoubleExpr(ir, createFloatMoveExpr(ir, b->operands[1]), oneDouble, false), 0);
  }
  return buildPair<SseCvtss2sdExpr>(ir, a, b);
}

// A double inserted into element 0 of b rounded to a single in a's element 0.
Expression* GEI::createSseCvtsd2ssExpr(IR* ir, Expression* a, Expression* b) {
  if (isElement0DoubleInsert(b))
    return createVectorInsertSingleExpr(ir, a, createRoundToSingleExpr(ir, b->operands[1]), 0);
  return buildPair<SseCvtsd2ssExpr>(ir, a, b);
}

// CVTTSD2SI of a double inserted into element 0: the truncating conversion of the double.
Expression* GEI::createSseCvttsd2siExpr(IR* ir, Expression* s) {
  if (isElement0DoubleInsert(s)) return createConvertDoubleToInt32TruncateExpr(ir, s->operands[1]);
  Expression* const operands[] = {s};
  return buildShared<SseCvttsd2siExpr>(ir, operands, nullptr, false);
}
