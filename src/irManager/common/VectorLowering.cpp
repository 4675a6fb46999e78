/*
 * Builds the vector constants, element extractions and permutes that the rewrites share.
 */
#include "irManager/common/VectorLowering.h"

#include "irManager/common-autogen/IRNodeClasses.h"
#include "irManager/common/RewriteBuilders.h"
#include "irManager/common/RewritePass.h"

Expression* vectorConstantOf(IR* ir, std::uint64_t high, std::uint64_t low) {
  const std::uint64_t value[] = {high, low};
  return IRLinks::builders().vectorConstant(ir, value);
}

Expression* zeroVector(IR* ir) { return vectorConstantOf(ir, 0, 0); }

Expression* extractSingles(IR* ir, Expression* v) {
  return buildLanes<VectorExtractSingleExpr>(ir, v, 3, 2, REGISTER_KIND_FLOAT);
}

Expression* extractDoubles(IR* ir, Expression* v) {
  return buildLanes<VectorExtractDoubleExpr>(ir, v, 4, 3, REGISTER_KIND_FLOAT);
}

// The bits go in the low doubleword under a zero high one and are read back as element 0:
// 0x3FF0000000000000 with isDouble set gives the double 1.0.
Expression* scalarConstant(IR* ir, std::uint64_t bits, bool isDouble) {
  Expression* vector = vectorConstantOf(ir, 0, bits);
  return (isDouble ? extractDoubles(ir, vector) : extractSingles(ir, vector))->getResult(0);
}

// The node itself becomes the permute; high holds control bytes 0 to 7, low bytes 8 to 15.
void permuteInPlace(AbstractOperation* node, Expression* a, Expression* b, std::uint64_t high, std::uint64_t low) {
  Expression* control = vectorConstantOf(node->ir(), high, low);
  retype<VectorPermuteExpr>(node, {a, b, control});
}
