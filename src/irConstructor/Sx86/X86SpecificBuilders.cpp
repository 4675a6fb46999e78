// The hand-written builders of the x86-specific integer classes: the time-base read, the
// repeated string operations, the x86 divide, the three-operand node and the parity flag (the
// atomics are generated in their builder shape).
#include "irBuilders/common/GenericExpressionInterface.h"
#include "irBuilders/common/GenericExpressionInterfaceIRMkI.h"
#include "irManager/common/GenerationOptions.h"
#include "irManager/common/NodeConstruction.h"

namespace {

// A repeated string operation: a new node each time with its result nodes beside it, kept in
// order among the block's memory accesses and marked as one that may fault.
template <class Node>
Expression* buildString(IR* ir, Expression* a, Expression* b, Expression* c, const std::uint32_t* immediates,
                        std::uint32_t sizeType) {
  // The operand order is fixed by each caller and read back by position: count first, then the two
  // operands that differ by operation, such as source and destination for a move or destination
  // and value for a store. Swapping two of them here would still compile, since they share one
  // type.
  Expression* const operands[] = {a, b, c};
  Node* node = constructNode<Node>(ir->allocateNode(), operands, immediates);
  node->sizeType = sizeType;
  // The result nodes are attached to the finished node, before it enters the load/store list and
  // is returned.
  attachResults(node);
  node->flags |= NodeFlag::MAY_FAULT;
  AbstractOperation::addToLoadStoreArray(node);
  return node;
}

}  // namespace

Expression* GenericExpressionInterface::createTimeBaseReadExpr(IR* ir) {
  // The read has no operands and no immediates, so two reads have nothing to tell them apart. Each
  // call therefore builds its own node, because two reads of a running clock may not share one
  // value.
  TimeBaseReadExpr* node = constructNode<TimeBaseReadExpr>(ir->allocateNode(), nullptr, nullptr);
  attachResults(node);
  // The list keeps the read in its place among the block's memory accesses. Unlike the string
  // nodes it gets no MAY_FAULT.
  AbstractOperation::addToLoadStoreArray(node);
  return node;
}

Expression* GenericExpressionInterface::createStringMoveExpr(IR* ir, Expression* count, Expression* source,
                                                             Expression* destination, std::uint32_t down,
                                                             std::uint32_t sizeType) {
  // The direction is an immediate, not an operand, so it must be known when the node is built; a
  // block translated for one direction holds nodes for that direction.
  const std::uint32_t immediates[] = {down};
  return buildString<StringMoveExpr>(ir, count, source, destination, immediates, sizeType);
}
Expression* GenericExpressionInterface::createStringStoreExpr(IR* ir, Expression* count, Expression* destination,
                                                              Expression* value, std::uint32_t down,
                                                              std::uint32_t sizeType) {
  const std::uint32_t immediates[] = {down};
  return buildString<StringStoreExpr>(ir, count, destination, value, immediates, sizeType);
}
Expression* GenericExpressionInterface::createStringLodsExpr(IR* ir, Expression* count, Expression* source,
                                                             Expression* accumulator, std::uint32_t down,
                                                             std::uint32_t sizeType) {
  const std::uint32_t immediates[] = {down};
  return buildString<StringLodsExpr>(ir, count, source, accumulator, immediates, sizeType);
}
Expression* GenericExpressionInterface::createStringCompareExpr(IR* ir, Expression* count, Expression* destination,
                                                                Expression* source, std::uint32_t down,
                                                                std::uint32_t whileNotEqual, std::uint32_t sizeType) {
  // The position of an immediate is its meaning: the direction first, then the repeat condition.
  // The scan below uses the same layout.
  const std::uint32_t immediates[] = {down, whileNotEqual};
  return buildString<StringCompareExpr>(ir, count, destination, source, immediates, sizeType);
}
Expression* GenericExpressionInterface::createStringScanExpr(IR* ir, Expression* count, Expression* destination,
                                                             Expression* accumulator, std::uint32_t down,
                                                             std::uint32_t whileNotEqual, std::uint32_t sizeType) {
  // A scan differs from the compare in its third operand, which is a register value and not a
  // second address.
  const std::uint32_t immediates[] = {down, whileNotEqual};
  return buildString<StringScanExpr>(ir, count, destination, accumulator, immediates, sizeType);
}

Expression* GenericExpressionInterface::createX86DivideExpr(IR* ir, Expression* high, Expression* low,
                                                            Expression* divisor, std::uint32_t dataKind) {
  // The dividend comes as two halves, the high one first. Read as x86 reads EDX:EAX, a high half
  // of 1 over a low half of 0 means 2^32.
  Expression* const operands[] = {high, low, divisor};
  return buildMultiResult<X86DivideExpr>(ir, operands, nullptr, dataKind);
}

Expression* GenericExpressionInterface::createX86ThreeOperandExpr(IR* ir, Expression* a, Expression* b, Expression* c) {
  Expression* const operands[] = {a, b, c};
  Expression* node = buildMultiResult<X86ThreeOperandExpr>(ir, operands, nullptr);
  // buildMultiResult can hand back a node that already carries ROOTED; such a node is not put in
  // the list by this call.
  if (!node->hasFlag(NodeFlag::ROOTED)) AbstractOperation::addToLoadStoreArray(node);
  return node;
}

Expression* GenericExpressionInterface::createParityFlagExpr(IR* ir, Expression* a) {
  if (!generationOptions.beTarsel5Processor) return GenericExpressionInterfaceIRMkI::evenParity8(ir, a);
  // Only the low byte's count matters, and of it only bit 0. Adding 1 turns an even count into a
  // set flag: 3 has two bits, and 2 + 1 = 3 leaves 1; 7 has three bits, and 3 + 1 = 4 leaves 0.
  // The counts of the upper bytes lie above bit 0 and are dropped by the AND.
  Expression* counts = createPopCountBytesExpr(ir, a);
  return GenericExpressionInterfaceIRMkI::andImm32(ir, GenericExpressionInterfaceIRMkI::addImm32(ir, counts, 1), 1);
}
