/*
 * Sets up, empties and refills the state one translation shares. The constructor ends in
 * releaseNodeChunks, so a fresh IR starts in the state it has between translations. Loads and
 * stores enter through addToLoadStoreArray, which keeps the array and the operation list in step,
 * and replaceLoadStoreEntry later swaps or removes a node in both. The maps and lists hold plain
 * node pointers, so both emptying calls must run before nodes are made for another translation.
 */
#include "irManager/common/IR.h"

#include <cstring>

#include "errorManager/jx/common/Report.h"
#include "irManager/common/GenerationContext.h"
#include "irManager/common/irManagerGlobals.h"

namespace {

// Frees every item array of a list pool but the first and threads that one again.
template <class T>
void emptyList(LiteList<T>* list) {
  list->pool->clear();
  // The list's nodes lived in the pool just cleared, so no pointer to them may stay.
  list->head = list->tail = list->cursor = nullptr;
}

}  // namespace

IR::IR(GenerationContext* owner)
    : constants(CONSTANT_BUCKETS),
      vectorConstants(CONSTANT_BUCKETS),
      owner(owner),
      nodes(&this->owner, INITIAL_NODES),
      byteSwapCandidates(&byteSwapPool),
      successors(&successorPool),
      resultDestinations(&resultDestinationPool),
      pairs(&pairPool),
      excluded(&excludedPool) {
  // Cleared here because releaseNodeChunks clears the bitmaps only for an owner that tracks
  // register use.
  std::memset(registersRead, 0, sizeof registersRead);
  std::memset(registersWritten, 0, sizeof registersWritten);
  releaseNodeChunks();
}

IR::~IR() = default;

void IR::setOwner(GenerationContext* context) {
  owner = context;
  // Must follow the assignment: retag takes no argument and works from the owner word whose
  // address the constructor gave to nodes.
  nodes.retag();
}

void IR::reset() {
  constants.clear();
  vectorConstants.clear();
  sharing.clear();
  emptyList(&pairs);
}

void IR::releaseNodeChunks() {
  translationWord = 0;
  translationByte = 0;
  translationFlags = 0;
  translationByte2 = 0;
  recordedCount = 0;
  recordedOverflow = 0;
  exitNode = nullptr;
  groupBlockWord = IRLinks::groupBlocksMaxNo() != 0 ? MAY_JOIN_GROUP_BLOCK : 0;
  clearedWord = 0;
  for (std::uint32_t r = 0; r < REGISTER_COUNT; ++r) {
    registerDefinitions[r] = nullptr;
    registerReads[r] = nullptr;
  }
  if (owner != nullptr && owner->trackRegisterUse) {
    std::memset(registersRead, 0, sizeof registersRead);
    std::memset(registersWritten, 0, sizeof registersWritten);
  }
  loadStores.count = 0;
  emptyList(&resultDestinations);
  emptyList(&successors);
  nodes.reset();
  irNodeSerialCounter = 0;
  operations.empty();
}

void IR::addToLoadStoreArray(AbstractOperation* node) {
  // The index is the count before addItem raises it, so the first entry gets 0.
  if (node->hasFlag(NodeFlag::LOAD | NodeFlag::STORE)) node->loadStoreIndex = loadStores.count;
  loadStores.addItem(node);
  if (node->hasFlag(NodeFlag::STORE | NodeFlag::ROOTED)) operations.append(node);
}

void IR::replaceLoadStoreEntry(std::int32_t index, AbstractOperation* node) {
  AbstractOperation* old = loadStores.items[index];
  loadStores.items[index] = node;
  if (node != nullptr) {
    node->loadStoreIndex = index;
    if (node->hasFlag(NodeFlag::STORE | NodeFlag::ROOTED)) {
      // Reusing the old node's cell keeps the replacement at the same place in the operation
      // order; if the old node was not listed, nothing is added.
      if (OperationList::Cell* cell = operations.find(old)) cell->node = node;
    }
  } else if (OperationList::Cell* cell = operations.find(old)) {
    operations.unlink(cell);
  }
}

bool IR::isUsedByExit(const AbstractOperation* node) const {
  auto usedBy = [node](const AbstractOperation* user) {
    // A null user, such as an exit node not yet set, counts as using nothing.
    for (std::uint32_t i = 0; user != nullptr && i < user->operandCount; ++i)
      if (user->operands[i] == node) return true;
    return false;
  };
  if (usedBy(exitNode)) return true;
  for (LiteListNode<AbstractOperation*>* at = successors.head; at != nullptr; at = at->next)
    if (usedBy(at->item)) return true;
  return false;
}
