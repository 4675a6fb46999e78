/*
 * Supplies the defaults for nodes that write a destination: the definition and register accessors
 * report an internal error unless a subclass overrides them, and a store gets its flag, scheduling
 * class and register kind at construction.
 */
#include "irManager/common/ResultDestination.h"

#include "errorManager/jx/common/Report.h"

ResultDestination::ResultDestination(std::uint32_t type, std::uint32_t dataKind, std::uint32_t sizeType)
    : AbstractOperation(type, dataKind, sizeType), chainLink(nullptr), chainWord(nullptr) {}

void ResultDestination::setDefinitionExpr(Expression*) { reportInternalError("Operation not supported"); }

Expression* ResultDestination::getDefinitionExpr() {
  reportInternalError("Operation not supported");
  return nullptr;
}

std::uint32_t ResultDestination::getRegID() {
  reportInternalError("Operation not supported");
  return 0;
}

ResultDestination* ResultDestination::getChainedTarget() { return nullptr; }

// Follows one link only. A next node flagged CHAINED_HOOK is replaced by its getChainedTarget(),
// which gives null unless overridden.
ResultDestination* ResultDestination::getChainedDestination(ResultDestination* node) {
  ResultDestination* next = node->chainLink;
  if (next == nullptr) return node;
  return next->hasFlag(NodeFlag::CHAINED_HOOK) ? next->getChainedTarget() : next;
}

StoreDest::StoreDest(std::uint32_t type, std::uint32_t dataKind, std::uint32_t sizeType)
    : ResultDestination(type, dataKind, sizeType) {
  flags |= NodeFlag::STORE;
  schedulingClass = 6;
  setRegisterKindFromDataKind();
}
