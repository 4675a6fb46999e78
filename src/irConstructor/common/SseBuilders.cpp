// The builders of the SSE classes that fold before the lookup: an exclusive or of a value
// with itself is the zero constant, and the sign operations of XORPD and ANDPD on a double
// inserted into element 0 work on the double.
#include "irConstructor/common/GenericExpressionInterface.h"

#include "irConstructor/common/GenericExpressionInterfaceIRMkI.h"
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

bool isElement0DoubleInsert(const Expression* node) {
  return node->expressionType == VectorInsertDoubleExpr::TYPE && node->immediates[0] == 0;
}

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
