/*
 * Keeps the bookkeeping that turns one IR block into an order of generation. Reached nodes go into
 * a growing traversal array; strong and weak dependences are kept as successor lists on the
 * earlier node and predecessor counts on the later one, and isReady reads those counts. After the
 * block, releaseBlock walks the array to free the lists, so a node must be in the array for its
 * lists to be found. The object then serves the next block with the memory it kept. A failed
 * allocation is an internal error, while too large a block only fails the attempt.
 */
#include "codeGenerator/common/TraversalOrdering.h"

#include <cstdlib>
#include <new>

#include "codeGenerator/Tppc/BackEnd.h"
#include "errorManager/jx/common/Report.h"
#include "irManager/common/IR.h"

namespace TraversalOrderingLinks {
void* (*reallocate)(void* memory, std::size_t bytes) = [](void* memory, std::size_t bytes) {
  return std::realloc(memory, bytes);
};
}  // namespace TraversalOrderingLinks

namespace {

// Clears the ok flag of the code buffer being filled, as an overflow does, so that the
// generation controller retries with fewer instructions.
void failGenerationAttempt() {
  if (theBackEnd != nullptr && theBackEnd->currentSection != nullptr) theBackEnd->currentSection->ok = false;
}

}  // namespace

TraversalOrdering::TraversalOrdering()
    : walkList(nullptr),
      walkCursor(nullptr),
      readyList(newList()),
      traversalArray(nullptr),
      traversalCount(0),
      traversalCapacity(ARRAY_STEP),
      traversalOverflow(false),
      registerReads{},
      firstPathOnlyWrites(new LiteListPool<AbstractOperation*>()),
      secondPathOnlyWrites(new LiteListPool<AbstractOperation*>()),
      firstPathDeferred(new LiteListPool<AbstractOperation*>()),
      secondPathDeferred(new LiteListPool<AbstractOperation*>()),
      generationRecord(nullptr) {
  pickerState.construct();
  // Reallocating null allocates, so the array goes through the replaceable hook from its first 512
  // entries on.
  traversalArray =
      static_cast<AbstractOperation**>(TraversalOrderingLinks::reallocate(nullptr, ARRAY_STEP * sizeof(void*)));
  if (traversalArray == nullptr) reportInternalError("Failed to allocate memory.");
}

TraversalOrdering::~TraversalOrdering() {
  deleteList(readyList);
  std::free(traversalArray);
  // These lists are part of this object, so only their pools are deleted, unlike readyList, which
  // newList made on the heap.
  for (LiteList<AbstractOperation*>* list :
       {&firstPathOnlyWrites, &secondPathOnlyWrites, &firstPathDeferred, &secondPathDeferred})
    delete list->pool;
}

// A plain record pool fails the cast and is deleted and replaced, so a pointer to it must not be
// kept across the first call. Later calls return the same ordering.
TraversalOrdering* TraversalOrdering::of(GenerationContext* context) {
  auto* ordering = dynamic_cast<TraversalOrdering*>(context->traversalOrdering);
  if (ordering == nullptr) {
    delete context->traversalOrdering;
    ordering = new TraversalOrdering();
    context->traversalOrdering = ordering;
  }
  return ordering;
}

LiteList<AbstractOperation*>* TraversalOrdering::newList() {
  return new LiteList<AbstractOperation*>(new LiteListPool<AbstractOperation*>());
}

void TraversalOrdering::deleteList(LiteList<AbstractOperation*>* list) {
  if (list == nullptr) return;
  delete list->pool;
  delete list;
}

void TraversalOrdering::resetTraversalArray() {
  // Gives back what a large block added but keeps one step, so a block of fewer than 512 nodes
  // causes no reallocation.
  if (traversalCapacity > ARRAY_STEP) {
    void* smaller = TraversalOrderingLinks::reallocate(traversalArray, ARRAY_STEP * sizeof(void*));
    if (smaller == nullptr) reportInternalError("Failed to allocate memory.");
    traversalArray = static_cast<AbstractOperation**>(smaller);
    traversalCapacity = ARRAY_STEP;
  }
  traversalCount = 0;
  traversalOverflow = false;
}

void TraversalOrdering::insertNodeInTraversalArray(AbstractOperation* node) {
  if (traversalOverflow) return;
  traversalArray[traversalCount] = node;
  traversalCount = static_cast<std::uint16_t>(traversalCount + 1);
  // Growing as soon as the last free entry is filled leaves room for the next store, which needs
  // no check of its own. The 512th node, for example, raises the capacity from 512 to 1024.
  if (traversalCount != traversalCapacity) return;
  // At 65024 entries another step of 512 would make 65536, which wraps to 0 in the 16-bit
  // capacity, so growth stops here.
  if (traversalCount >= ARRAY_LIMIT) {
    // A legal block too large for one attempt: the controller retries with fewer instructions.
    traversalOverflow = true;
    failGenerationAttempt();
    return;
  }
  const auto capacity = static_cast<std::uint16_t>(traversalCount + ARRAY_STEP);
  void* larger = TraversalOrderingLinks::reallocate(traversalArray, capacity * sizeof(void*));
  if (larger == nullptr) reportInternalError("Failed to allocate memory.");
  traversalArray = static_cast<AbstractOperation**>(larger);
  traversalCapacity = capacity;
}

namespace {

bool listHolds(const LiteList<AbstractOperation*>* list, const AbstractOperation* node) {
  if (list == nullptr) return false;
  for (const LiteListNode<AbstractOperation*>* cell = list->head; cell != nullptr; cell = cell->next)
    if (cell->item == node) return true;
  return false;
}

// Removes node from list; false when it was not there.
bool removeFromList(LiteList<AbstractOperation*>* list, const AbstractOperation* node) {
  if (list == nullptr) return false;
  for (LiteListNode<AbstractOperation*>* cell = list->head; cell != nullptr; cell = cell->next)
    if (cell->item == node) {
      list->remove(cell);
      return true;
    }
  return false;
}

}  // namespace

void TraversalOrdering::addDependence(AbstractOperation* from, AbstractOperation* to) {
  // A node after itself would never become ready.
  if (from == to) return;
  ResultDestinationRecord* source = record(from);
  // A second entry for the same pair would raise the predecessor count twice, so the list is
  // searched first, at a cost that grows with the number of successors.
  if (listHolds(source->successors, to)) return;
  if (source->successors == nullptr) source->successors = newList();
  source->successors->append(to);
  ++record(to)->unscheduledPredecessors;
}

// The count drops whether or not the pair is listed, so the pair must have been added and not yet
// removed.
void TraversalOrdering::removeDependence(AbstractOperation* from, AbstractOperation* to) {
  removeFromList(record(from)->successors, to);
  --record(to)->unscheduledPredecessors;
}

void TraversalOrdering::addWeakDependence(AbstractOperation* from, AbstractOperation* to) {
  if (from == to) return;
  ResultDestinationRecord* source = record(from);
  if (listHolds(source->weakSuccessors, to)) return;
  if (source->weakSuccessors == nullptr) source->weakSuccessors = newList();
  source->weakSuccessors->append(to);
  ++record(to)->weakPredecessorCount;
}

// Unlike removeDependence, this leaves the count alone when the pair is not listed, so it may be
// called for a pair that was never recorded.
void TraversalOrdering::removeWeakDependence(AbstractOperation* from, AbstractOperation* to) {
  if (from == to) return;
  if (!removeFromList(record(from)->weakSuccessors, to)) return;
  ResultDestinationRecord* target = record(to);
  if (target->weakPredecessorCount > 0) --target->weakPredecessorCount;
}

bool TraversalOrdering::isReady(AbstractOperation* node) {
  // The last test holds back a node whose uses all wait for an exit path: 3 uses with 3 deferred
  // is not ready, 3 with 2 can be. A node with no uses and none deferred fails it too, as 0 equals
  // 0.
  const ResultDestinationRecord* entry = record(node);
  return entry->unscheduledPredecessors == 0 && entry->weakPredecessorCount == 0 &&
         static_cast<std::int32_t>(entry->deferredUses) != node->useCount;
}

void TraversalOrdering::releaseBlock(IR* ir) {
  // This walk has to come before resetTraversalArray sets the count to 0, since it finds the
  // successor lists through the array.
  for (std::uint32_t i = 0; i < traversalCount; ++i) {
    AbstractOperation* node = traversalArray[i];
    ResultDestinationRecord* entry = node->resultDestination;
    if (entry != nullptr) {
      deleteList(entry->weakSuccessors);
      deleteList(entry->successors);
      entry->weakSuccessors = entry->successors = nullptr;
    }
    // The record blocks are freed or reused below, so a pointer left here could lead to another
    // node's record.
    node->resultDestination = nullptr;
  }
  for (AbstractOperation*& read : registerReads) read = nullptr;
  ir->excludedPool.clear();
  ir->excluded.head = ir->excluded.tail = ir->excluded.cursor = nullptr;
  resetTraversalArray();
  generationOrder.empty();
  // Frees the older record blocks and keeps the newest, whose count of 0 lets the next IR block
  // fill it from the start. Of three chained blocks, two are freed.
  while (current->previous != nullptr) {
    Block* older = current->previous;
    current->previous = older->previous;
    std::free(older);
  }
  current->count = 0;
}

std::uint32_t TraversalOrdering::recordBlockCount() const {
  std::uint32_t blocks = 0;
  for (const Block* block = current; block != nullptr; block = block->previous) ++blocks;
  return blocks;
}
