// The builders of the x87 and floating-point support classes that differ from their rows:
// the two-result 80-bit image, the rounding-mode changes, the status compare and the
// integer load into a floating-point register.
#include "irBuilders/common/GenericExpressionInterface.h"
#include "irManager/common/NodeConstruction.h"

namespace {

// A rounding-mode change: shared, and a root from creation, so that it is generated though
// nothing uses its value.
template <class Node>
Expression* buildRoundingModeChange(IR* ir, Expression* controlWord) {
  Expression* const operands[] = {controlWord};
  Expression* node = ir->sharing.find(Node::TYPE, Node::KIND, Node::SIZE, 1, operands, 0, nullptr);
  if (node != nullptr) return node;
  node = constructNode<Node>(ir->allocateNode(), operands, nullptr);
  AbstractOperation::addToLoadStoreArray(node);
  ir->sharing.insert(node);
  return node;
}

}  // namespace

Expression* GenericExpressionInterface::createConvertDoubleToExtendedBitsExpr(IR* ir, Expression* a) {
  Expression* const operands[] = {a};
  return buildMultiResult<ConvertDoubleToExtendedBitsExpr>(ir, operands, nullptr);
}

Expression* GenericExpressionInterface::createX87RoundToIntegerExpr(IR* ir, Expression* a, Expression* control,
                                                                    std::uint32_t dataKind) {
  Expression* const operands[] = {a, control};
  return buildShared<X87RoundToIntegerExpr>(ir, operands, nullptr, false, dataKind);
}

Expression* GenericExpressionInterface::createX87StatusCompareExpr(IR* ir, Expression* a, Expression* b) {
  Expression* const operands[] = {a, b};
  Expression* node = ir->sharing.find(X87StatusCompareExpr::TYPE, X87StatusCompareExpr::KIND,
                                      X87StatusCompareExpr::SIZE, 2, operands, 0, nullptr);
  if (node != nullptr) return node;
  node = constructNode<X87StatusCompareExpr>(ir->allocateNode(), operands, nullptr);
  node->possibleBits = 7;
  ir->sharing.insert(node);
  return node;
}

Expression* GenericExpressionInterface::createX87SetRoundingModeExpr(IR* ir, Expression* controlWord) {
  return buildRoundingModeChange<X87SetRoundingModeExpr>(ir, controlWord);
}

Expression* GenericExpressionInterface::createX86SetRoundingModeExpr(IR* ir, Expression* controlWord) {
  return buildRoundingModeChange<X86SetRoundingModeExpr>(ir, controlWord);
}

Expression* GenericExpressionInterface::createLoadWordAlgebraicToFloatExpr(IR* ir, Expression* address,
                                                                           bool mayFault) {
  Expression* const operands[] = {address};
  return buildLoad<LoadWordAlgebraicToFloatExpr>(ir, operands, nullptr, mayFault);
}
