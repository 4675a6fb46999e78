/*
 * Turns vector instructions into scalar computations by extracting elements, applying an operation
 * and packing the results again. Three helpers hold the shared patterns and receive the operation
 * as a function pointer, so most build functions just choose which node creator to pass. The
 * scalar patterns insert their result into a, which supplies the untouched elements, whereas the
 * packed pattern and the unpack assemble a new vector from two doubles. The square roots stand
 * apart because their operation has a single input.
 */
#include "irBuilders/common/SseComposites.h"

#include "irBuilders/common/GenericExpressionInterface.h"

namespace {

typedef GenericExpressionInterface GEI;
// The trailing bool is passed as false by the helpers here; an operation must have this exact
// signature to be handed to them.
typedef Expression* (*ScalarOperation)(IR*, Expression*, Expression*, bool);

Expression* single0(IR* ir, Expression* v) { return GEI::createVectorExtractSingleImmExpr(ir, v, 0); }
Expression* double0(IR* ir, Expression* v) { return GEI::createVectorExtractDoubleImmExpr(ir, v, 0); }

Expression* scalarSingle(IR* ir, Expression* a, Expression* b, ScalarOperation operation) {
  // Separate statements fix the order in which the nodes are created, a before b, which C++ would
  // not guarantee for arguments of one call.
  Expression* x = single0(ir, a);
  Expression* y = single0(ir, b);
  return GEI::createVectorInsertSingleExpr(ir, a, operation(ir, x, y, false), 0);
}

Expression* scalarDouble(IR* ir, Expression* a, Expression* b, ScalarOperation operation) {
  Expression* x = double0(ir, a);
  Expression* y = double0(ir, b);
  return GEI::createVectorInsertDoubleExpr(ir, a, operation(ir, x, y, false), 0);
}

Expression* packedDouble(IR* ir, Expression* a, Expression* b, ScalarOperation operation) {
  Expression* x0 = double0(ir, a);
  Expression* y0 = double0(ir, b);
  // The low result is complete before the high elements are extracted, so the node order follows
  // the elements. With addition, a = (1, 2) and b = (10, 20) give r0 = 11 and r1 = 22.
  Expression* r0 = operation(ir, x0, y0, false);
  Expression* x1 = GEI::createVectorExtractDoubleImmExpr(ir, a, 1);
  Expression* y1 = GEI::createVectorExtractDoubleImmExpr(ir, b, 1);
  Expression* r1 = operation(ir, x1, y1, false);
  return GEI::createVectorFromDoublesExpr(ir, r0, r1);
}

// Adapter: createMaxDoubleExpr is called without a flag, so the bool is accepted and ignored to
// fit ScalarOperation.
Expression* maxDouble(IR* ir, Expression* a, Expression* b, bool) { return GEI::createMaxDoubleExpr(ir, a, b); }

}  // namespace

Expression* buildScalarAddSingle(IR* ir, Expression* a, Expression* b) { return scalarSingle(ir, a, b, GEI::createAddSingleExpr); }
Expression* buildScalarSubSingle(IR* ir, Expression* a, Expression* b) { return scalarSingle(ir, a, b, GEI::createSubSingleExpr); }
Expression* buildScalarMulSingle(IR* ir, Expression* a, Expression* b) { return scalarSingle(ir, a, b, GEI::createMulSingleExpr); }
Expression* buildScalarDivSingle(IR* ir, Expression* a, Expression* b) { return scalarSingle(ir, a, b, GEI::createDivSingleExpr); }
Expression* buildScalarSqrtSingle(IR* ir, Expression* a, Expression* b) {
  // The root is taken of b alone; a serves as the vector that receives it.
  return GEI::createVectorInsertSingleExpr(ir, a, GEI::createSqrtSingleExpr(ir, single0(ir, b), false), 0);
}

Expression* buildScalarAddDoubleInsert(IR* ir, Expression* a, Expression* b) { return scalarDouble(ir, a, b, GEI::createAddDoubleExpr); }
Expression* buildScalarSubDoubleInsert(IR* ir, Expression* a, Expression* b) { return scalarDouble(ir, a, b, GEI::createSubDoubleExpr); }
Expression* buildScalarMulDoubleInsert(IR* ir, Expression* a, Expression* b) { return scalarDouble(ir, a, b, GEI::createMulDoubleExpr); }
Expression* buildScalarDivDoubleInsert(IR* ir, Expression* a, Expression* b) { return scalarDouble(ir, a, b, GEI::createDivDoubleExpr); }
Expression* buildScalarMaxDoubleInsert(IR* ir, Expression* a, Expression* b) { return scalarDouble(ir, a, b, maxDouble); }
Expression* buildScalarSqrtDoubleInsert(IR* ir, Expression* a, Expression* b) {
  return GEI::createVectorInsertDoubleExpr(ir, a, GEI::createSqrtDoubleExpr(ir, double0(ir, b), false), 0);
}

Expression* buildPackedAddDouble(IR* ir, Expression* a, Expression* b) { return packedDouble(ir, a, b, GEI::createAddDoubleExpr); }
Expression* buildPackedSubDouble(IR* ir, Expression* a, Expression* b) { return packedDouble(ir, a, b, GEI::createSubDoubleExpr); }
Expression* buildPackedMulDouble(IR* ir, Expression* a, Expression* b) { return packedDouble(ir, a, b, GEI::createMulDoubleExpr); }
Expression* buildPackedDivDouble(IR* ir, Expression* a, Expression* b) { return packedDouble(ir, a, b, GEI::createDivDoubleExpr); }

Expression* buildUnpackLowDouble(IR* ir, Expression* a, Expression* b) {
  // Element 0 comes from a and element 1 from b; the upper doubles of both are unused.
  return GEI::createVectorFromDoublesExpr(ir, double0(ir, a), double0(ir, b));
}
