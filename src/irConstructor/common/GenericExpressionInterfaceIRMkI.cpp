/*
 * Builds 32-bit expressions for the producers of IR. Constants are shared through a table kept in
 * the IR, while the add, and and shift operations hand their arguments straight to the matching
 * builders of GenericExpressionInterface. Byte swaps end in an internal error, and a register
 * commit is passed on to the IR itself.
 */
#include "irConstructor/common/GenericExpressionInterfaceIRMkI.h"

#include "errorManager/jx/common/Report.h"
#include "irConstructor/common/GenericExpressionInterface.h"
#include "irManager/common/NodeConstruction.h"

// The table is asked first, so a value requested twice in one IR gives the same node.
Expression* GenericExpressionInterfaceIRMkI::constant32(IR* ir, std::int32_t value) {
  if (Expression** cached = ir->constants.lookup(value)) return *cached;
  const std::uint32_t immediates[] = {static_cast<std::uint32_t>(value)};
  Const32Expr* node = constructNode<Const32Expr>(ir->allocateNode(), nullptr, immediates);
  // The base initialisation leaves all 64 bits possible, so the mask is narrowed before the node
  // is shared.
  node->possibleBits = possibleBitsOf(node);
  ir->constants.add(value, node);
  return node;
}

Expression* GenericExpressionInterfaceIRMkI::addImm32(IR* ir, Expression* a, std::int32_t k) {
  return GenericExpressionInterface::createAdd32ImmExpr(ir, a, k);
}

Expression* GenericExpressionInterfaceIRMkI::andImm32(IR* ir, Expression* a, std::int32_t k) {
  return GenericExpressionInterface::createAnd32ImmExpr(ir, a, k);
}

Expression* GenericExpressionInterfaceIRMkI::add32(IR* ir, Expression* a, Expression* b) {
  return GenericExpressionInterface::createAdd32Expr(ir, a, b);
}

Expression* GenericExpressionInterfaceIRMkI::shiftLeft32(IR* ir, Expression* a, std::int32_t count) {
  return GenericExpressionInterface::createShiftLeft32ImmExpr(ir, a, count);
}

Expression* GenericExpressionInterfaceIRMkI::byteSwapDouble(IR*, Expression*) {
  reportInternalError("no generic byteSwapDouble available");
  return nullptr;
}

Expression* GenericExpressionInterfaceIRMkI::byteSwapSingle(IR*, Expression*) {
  reportInternalError("no generic byteSwapDouble available");
  return nullptr;
}

AbstractOperation* GenericExpressionInterfaceIRMkI::commitRegister(IR* ir, RegisterID id) {
  return ir->commitRegister(id);
}
