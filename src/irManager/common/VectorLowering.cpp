#include "irManager/common/VectorLowering.h"

#include "irManager/common-autogen/IRNodeClasses.h"
#include "irManager/common/RewriteBuilders.h"
#include "irManager/common/RewritePass.h"

Expression* vectorConstantOf(IR* ir, std::uint64_t high, std::uint64_t low) {
  const std::uint64_t value[] = {high, low};
  return IRLinks::builders().vectorConstant(ir, value);
}

Expression* zeroVector(IR* ir) { return vectorConstantOf(ir, 0, 0); }

void permuteInPlace(AbstractOperation* node, Expression* a, Expression* b, std::uint64_t high, std::uint64_t low) {
  Expression* control = vectorConstantOf(node->ir(), high, low);
  retype<VectorPermuteExpr>(node, {a, b, control});
}
