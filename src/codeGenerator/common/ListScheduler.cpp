// The list scheduler: ready nodes are picked into the generation order one by one, each
// releasing the nodes that waited for it.
#include "codeGenerator/Tppc/BackEnd.h"
#include "codeGenerator/common/TraversalOrdering.h"
#include "irManager/common/IR.h"

void TraversalOrdering::fillReadyList(IR* ir) {
  for (std::uint32_t i = 0; i < traversalCount; ++i) {
    AbstractOperation* node = traversalArray[i];
    // The picker counts this down to recognise an operand's last use, so it has to start from the
    // full use count.
    record(node)->remainingUses = static_cast<std::uint16_t>(node->useCount);
    // The exit node is held back here so that it is not picked among the block's other ready
    // nodes.
    if (node != ir->exitNode && isReady(node)) readyList->append(node);
  }
  const TargetAddress position =
      theBackEnd != nullptr && theBackEnd->currentSection != nullptr ? theBackEnd->getCurrentPosition() : 0;
  pickerState.startBlock(position);
}

void TraversalOrdering::releaseSuccessors(AbstractOperation* node) {
  const LiteList<AbstractOperation*>* successors = record(node)->successors;
  if (successors == nullptr) return;
  for (const LiteListNode<AbstractOperation*>* cell = successors->head; cell != nullptr; cell = cell->next) {
    AbstractOperation* successor = cell->item;
    ResultDestinationRecord* entry = record(successor);
    // One predecessor is struck off per list entry, so a successor listed twice must also have
    // been counted twice.
    --entry->unscheduledPredecessors;
    if (entry->unscheduledPredecessors == 0 && isReady(successor)) readyList->prepend(successor);
  }
}

void TraversalOrdering::runScheduler() {
  while (!readyList->isEmpty()) {
    AbstractOperation* node = pickNextNode(&pickerState, readyList);
    // The node is appended before its successors are released, which keeps them behind it in the
    // order.
    appendToGenerationOrder(node);
    releaseSuccessors(node);
  }
}
