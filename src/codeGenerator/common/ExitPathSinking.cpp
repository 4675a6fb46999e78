// Register writes that only one exit path needs are held out of the block's schedule with
// the part of their operand tree nothing else uses, and generated behind the exit branch
// on that path.
#include "codeGenerator/common/TraversalOrdering.h"
#include "irManager/common/Expression.h"

void TraversalOrdering::findDeferrableNodes() {
  firstPathDeferred.clear();
  secondPathDeferred.clear();
  for (LiteListNode<AbstractOperation*>* cell = secondPathOnlyWrites.head; cell != nullptr; cell = cell->next)
    countDeferredUses(cell->item, 0);
  for (LiteListNode<AbstractOperation*>* cell = firstPathOnlyWrites.head; cell != nullptr; cell = cell->next)
    countDeferredUses(cell->item, 1);
}

void TraversalOrdering::countDeferredUses(AbstractOperation* node, std::uint8_t path) {
  ResultDestinationRecord* entry = record(node);
  if (entry->deferredUses == 0) {
    entry->deferredPath = path;
  } else if (entry->deferredPath != path) {
    // Used on both paths: it stays in the block.
    entry->deferredUses = 0;
    return;
  }
  ++entry->deferredUses;
  if (static_cast<std::int32_t>(entry->deferredUses) != node->useCount) return;
  (path == 1 ? firstPathDeferred : secondPathDeferred).append(node);
  for (std::uint32_t i = 0; i < node->operandCount; ++i) countDeferredUses(node->operands[i], path);
}

bool TraversalOrdering::isDeferred(AbstractOperation* node) {
  const ResultDestinationRecord* entry = node->resultDestination;
  return entry != nullptr && entry->deferredUses != 0 && static_cast<std::int32_t>(entry->deferredUses) == node->useCount;
}

void TraversalOrdering::undefer(AbstractOperation* node) {
  if (!isDeferred(node)) return;
  record(node)->deferredUses = 0;
  for (std::uint32_t i = 0; i < node->operandCount; ++i) undefer(node->operands[i]);
}

void TraversalOrdering::scheduleDeferred(std::uint8_t path) {
  LiteList<AbstractOperation*>& deferred = path == 1 ? firstPathDeferred : secondPathDeferred;
  for (LiteListNode<AbstractOperation*>* cell = deferred.head; cell != nullptr; cell = cell->next) {
    ResultDestinationRecord* entry = record(cell->item);
    entry->deferredUses = 0;
    if (entry->unscheduledPredecessors == 0 && entry->weakPredecessorCount == 0) readyList->append(cell->item);
  }
  deferred.clear();
  runScheduler();
}
