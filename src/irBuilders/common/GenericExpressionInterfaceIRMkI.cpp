/*
 * Supplies the constant nodes that the folding operations build on, plus the operations that have
 * no generic form or merely forward to the IR. Each IR keeps its own map from value to node.
 */
#include "irBuilders/common/GenericExpressionInterfaceIRMkI.h"

#include "errorManager/jx/common/Report.h"
#include "irBuilders/common/FoldingShapes.h"
#include "irBuilders/common/GenericExpressionInterface.h"
#include "irManager/common/NodeConstruction.h"

// Two calls with the same value give two distinct nodes, so pointer comparison does not work on
// them.
Expression* folding::freshConstant32(IR* ir, std::uint32_t value) {
  const std::uint32_t immediates[] = {value};
  Const32Expr* node = constructNode<Const32Expr>(ir->allocateNode(), nullptr, immediates);
  // The mask must be filled in here, since folding reads possibleBits to decide which identities
  // hold.
  node->possibleBits = possibleBitsOf(node);
  return node;
}

Expression* folding::constant(IR* ir, std::uint32_t value) {
  return GenericExpressionInterfaceIRMkI::constant32(ir, static_cast<std::int32_t>(value));
}

Expression* GenericExpressionInterfaceIRMkI::constant32(IR* ir, std::int32_t value) {
  // Repeated requests return the same pointer, so tests such as a == b recognise equal constants.
  if (Expression** cached = ir->constants.lookup(value)) return *cached;
  Expression* node = folding::freshConstant32(ir, static_cast<std::uint32_t>(value));
  ir->constants.add(value, node);
  return node;
}

Expression* GenericExpressionInterfaceIRMkI::byteSwapDouble(IR*, Expression*) {
  reportInternalError("no generic byteSwapDouble available");
  return nullptr;
}

Expression* GenericExpressionInterfaceIRMkI::byteSwapSingle(IR*, Expression*) {
  reportInternalError("no generic byteSwapDouble available");
  return nullptr;
}

AbstractOperation* GenericExpressionInterfaceIRMkI::commitRegister(IR* ir, std::uint32_t id) {
  return ir->commitRegister(id);
}
