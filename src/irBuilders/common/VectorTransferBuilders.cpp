// The builders of the vector transfer classes that fold before the lookup: an extract of a
// lane just inserted is the inserted value, inserts into one lane replace each other, a
// double written to lane 0 covers single lanes 0 and 1, and the reads of lane 0 to and from
// a general register cancel where that keeps the value. The multi-result extracts give their
// results the data kind, size and register kind of the lanes they hold. The compares and the
// conversion of the x86 scalar instructions take their vector operands' lane 0.
#include "irBuilders/common/GenericExpressionInterface.h"
#include "irBuilders/common/GenericExpressionInterfaceIRMkI.h"
#include "irBuilders/rewrites/VectorLowering.h"
#include "irManager/common/NodeConstruction.h"

namespace {

typedef GenericExpressionInterface GEI;

// The immediate word of a node as the lane its builder was given.
bool hasLane(const Expression* node, std::uint32_t type, std::int32_t lane) {
  return node->expressionType == type && node->immediates[0] == static_cast<std::uint32_t>(lane);
}

bool isZeroVector(const Expression* node) {
  if (node->expressionType != VectorConstExpr::TYPE) return false;
  const auto* constant = static_cast<const VectorConstExpr*>(node);
  return constant->high == 0 && constant->low == 0;
}

Expression* zeroConstant(IR* ir) {
  const std::uint64_t zero[] = {0, 0};
  return GenericExpressionInterfaceIRMkI::vectorConstant(ir, zero);
}

template <class Node>
Expression* buildLane(IR* ir, Expression* a, Expression* b, std::int32_t lane) {
  Expression* const operands[] = {a, b};
  const std::uint32_t immediates[] = {static_cast<std::uint32_t>(lane)};
  return buildShared<Node>(ir, operands, immediates, false);
}

template <class Node>
Expression* buildOne(IR* ir, Expression* a, const std::uint32_t* immediates = nullptr) {
  Expression* const operands[] = {a};
  return buildShared<Node>(ir, operands, immediates, false);
}

}  // namespace

Expression* GEI::createVectorExtractSingleImmExpr(IR* ir, Expression* a, std::int32_t lane) {
  if (hasLane(a, VectorInsertSingleExpr::TYPE, lane)) return a->operands[1];
  const std::uint32_t immediates[] = {static_cast<std::uint32_t>(lane)};
  return buildOne<VectorExtractSingleImmExpr>(ir, a, immediates);
}

Expression* GEI::createVectorExtractDoubleImmExpr(IR* ir, Expression* a, std::int32_t lane) {
  if (hasLane(a, VectorInsertDoubleExpr::TYPE, lane)) return a->operands[1];
  if (a->expressionType == VectorFromDoublesExpr::TYPE) return a->operands[lane == 0 ? 0 : 1];
  if (isZeroVector(a)) return createExtendedConstExpr(ir, 1, 4);
  const std::uint32_t immediates[] = {static_cast<std::uint32_t>(lane)};
  return buildOne<VectorExtractDoubleImmExpr>(ir, a, immediates);
}

// An earlier insert into the same lane is dropped. Lane 0 of a 64-bit value known to fit 32
// bits replaced: the value's other lanes are zero, those of the zero constant.
Expression* GEI::createVectorInsertSingleExpr(IR* ir, Expression* vector, Expression* value, std::int32_t lane) {
  for (;;) {
    if (hasLane(vector, VectorInsertSingleExpr::TYPE, lane)) {
      vector = vector->operands[0];
    } else if (lane == 0 && vector->expressionType == VectorFromGpr64Expr::TYPE &&
               (vector->operands[0]->possibleBits >> 32) == 0) {
      vector = zeroConstant(ir);
    } else {
      return buildLane<VectorInsertSingleExpr>(ir, vector, value, lane);
    }
  }
}

Expression* GEI::createVectorInsertDoubleExpr(IR* ir, Expression* vector, Expression* value, std::int32_t lane) {
  for (;;) {
    if (hasLane(vector, VectorInsertDoubleExpr::TYPE, lane)) {
      vector = vector->operands[0];
    } else if (vector->expressionType == VectorFromDoublesExpr::TYPE) {
      return lane == 0 ? createVectorFromDoublesExpr(ir, value, vector->operands[1])
                       : createVectorFromDoublesExpr(ir, vector->operands[0], value);
    } else if (lane == 0 && (hasLane(vector, VectorInsertSingleExpr::TYPE, 0) ||
                             hasLane(vector, VectorInsertSingleExpr::TYPE, 1))) {
      vector = vector->operands[0];
    } else {
      return buildLane<VectorInsertDoubleExpr>(ir, vector, value, lane);
    }
  }
}

Expression* GEI::createVectorToGpr64Expr(IR* ir, Expression* a) {
  if (a->expressionType == VectorFromGpr64Expr::TYPE) return a->operands[0];
  return buildOne<VectorToGpr64Expr>(ir, a);
}

// Lane 1 of the vector is zero, whatever a came from.
Expression* GEI::createVectorFromGpr64Expr(IR* ir, Expression* a) { return buildOne<VectorFromGpr64Expr>(ir, a); }

// For values whose vector has lane 1 zero (the MMX registers' vectors): the vector a
// VectorToGpr64Expr read is the value itself.
Expression* GEI::createVectorFromGpr64ExprAlt(IR* ir, Expression* a) {
  if (a->expressionType == VectorToGpr64Expr::TYPE) return a->operands[0];
  return createVectorFromGpr64Expr(ir, a);
}

// Lane 1 of a taken from b's lane 0, both inserts of a double into lane 0: the two doubles.
Expression* GEI::createVectorInsertLaneDoubleExpr(IR* ir, Expression* a, Expression* b, std::int32_t lane) {
  if (lane == 1 && hasLane(a, VectorInsertDoubleExpr::TYPE, 0) && hasLane(b, VectorInsertDoubleExpr::TYPE, 0))
    return createVectorFromDoublesExpr(ir, createVectorExtractDoubleImmExpr(ir, a, 0),
                                       createVectorExtractDoubleImmExpr(ir, b, 0));
  return buildLane<VectorInsertLaneDoubleExpr>(ir, a, b, lane);
}

// A 32-bit value moved into the zero vector: callers pass values whose bits 63 to 32 are
// zero, so the vector of the value is the result.
Expression* GEI::createVectorInsertLaneWord32Expr(IR* ir, Expression* a, Expression* b, std::int32_t lane) {
  if (lane == 0 && b->expressionType == VectorFromGpr64Expr::TYPE && isZeroVector(a)) return b;
  return buildLane<VectorInsertLaneWord32Expr>(ir, a, b, lane);
}

Expression* GEI::createVectorExtractSingleExpr(IR* ir, Expression* a) { return extractSingles(ir, a); }

Expression* GEI::createVectorExtractDoubleExpr(IR* ir, Expression* a) { return extractDoubles(ir, a); }

Expression* GEI::createExtractGpr32PairExpr(IR* ir, Expression* a) {
  return buildLanes<ExtractGpr32PairExpr>(ir, a, 2, 2, REGISTER_KIND_GENERAL);
}

Expression* GEI::createExtractGpr16QuadExpr(IR* ir, Expression* a) {
  return buildLanes<ExtractGpr16QuadExpr>(ir, a, 2, 1, REGISTER_KIND_GENERAL);
}

// Lane 0 of both vectors compared as singles (COMISS) or as doubles (COMISD).
Expression* GEI::createFlagsFromFloatCompareExpr(IR* ir, Expression* a, Expression* b) {
  return createFlagsFromScalarCompareExpr(ir, createFloatMoveExpr(ir, createVectorExtractSingleImmExpr(ir, a, 0)),
                                          createFloatMoveExpr(ir, createVectorExtractSingleImmExpr(ir, b, 0)));
}

Expression* GEI::createFlagsFromFloatCompareExprAlt(IR* ir, Expression* a, Expression* b) {
  return createFlagsFromScalarCompareExpr(ir, createVectorExtractDoubleImmExpr(ir, a, 0),
                                          createVectorExtractDoubleImmExpr(ir, b, 0));
}

// CVTSI2SD: the integer's double into lane 0 of the destination, its lane 1 kept.
Expression* GEI::createConvertInt32ToDoubleExprAlt(IR* ir, Expression* destination, Expression* a) {
  return createVectorInsertDoubleExpr(ir, destination, createConvertInt32ToDoubleExpr(ir, a), 0);
}
