// Placement, priorities and the dependences that a block's side effects need.
#include "codeGenerator/common/InstructionWriteOrder.h"
#include "codeGenerator/common/OperandLatency.h"
#include "codeGenerator/common/TraversalOrdering.h"
#include "irBuilders/rewrites/RewritePass.h"
#include "irManager/common/GenerationOptions.h"
#include "irManager/common/IR.h"

namespace {

// Expression types of a split float load. Unless splitLoadOrdering is set, the memory pass skips
// the park node and lets the finish node stand for its operand 0.
constexpr std::uint32_t FLOAT_LOAD_PARK = 368;
constexpr std::uint32_t FLOAT_LOAD_FINISH = 370;
// On a load: it is ordered against the stores as a store is.
constexpr std::uint64_t ORDERED_AS_STORE = 1ull << 50;

std::uint16_t latency(const AbstractOperation* operand, const AbstractOperation* user) {
  return getOperandLatency(operand, user);
}

// A null node counts as not placed, so callers can pass an empty slot, such as the definition of a
// register the block never writes.
bool isPlaced(const AbstractOperation* node) { return node != nullptr && node->resultDestination != nullptr; }

bool isStoreOrOrdered(const AbstractOperation* node) {
  return node->hasFlag(NodeFlag::STORE) || node->hasFlag(NodeFlag::ROOTED);
}

bool partialDeadCodeOn() {
  return generationOptions.partialDeadCodeNcb != 0 || generationOptions.partialDeadCodeCj != 0;
}

// A list of nodes that lives for one pass, with a pool of its own.
struct LocalList {
  // The pool is declared first so that it is constructed before the list that points at it and
  // destroyed after it.
  LiteListPool<AbstractOperation*> pool;
  LiteList<AbstractOperation*> list{&pool};
};

}  // namespace

// Places a node and, depth first, its operands. The priority grows from user to operand by the
// operand's latency, so it measures the longest path down to the block's end: a user at 1 with an
// operand latency of 3 puts the operand at 4, and a second user at 6 with latency 2 raises it to
// 8.
void TraversalOrdering::placeNode(AbstractOperation* node, std::uint16_t priority) {
  if (generationOptions.irModifierGb) {
    GenerationObserver* observer = node->context()->observer;
    observer->currentTag = node->tagWord;
    observer->currentAddress = node->subjectAddress;
    // Rewriting comes before the operand loop, so the operands placed are the ones the node has
    // afterwards.
    rewriteNode(node);
  }
  insertNodeInTraversalArray(node);
  record(node)->priority = priority;
  // One read is kept for each subject register; orderRegisterAccesses and orderPreciseCheckpoints
  // look it up to put the read before a write.
  if (node->hasFlag(NodeFlag::REGISTER_READ)) registerReads[subjectRegisterOf(node)] = node;
  const bool control = node->isControlNode();
  for (std::uint32_t i = 0; i < node->operandCount; ++i) {
    AbstractOperation* operand = node->operands[i];
    const auto reached = static_cast<std::uint16_t>(priority + latency(operand, node));
    if (isPlaced(operand)) {
      ResultDestinationRecord* entry = record(operand);
      // The operand was placed earlier through another user. Its own operands got their priorities
      // from the smaller value, so the increase has to be carried down to them too.
      if (reached > entry->priority) {
        entry->priority = reached;
        for (std::uint32_t j = 0; j < operand->operandCount; ++j) {
          AbstractOperation* below = operand->operands[j];
          raisePriority(below, static_cast<std::uint16_t>(latency(below, operand) + reached));
        }
      }
    } else {
      placeNode(operand, reached);
    }
    // A control node's operands are placed and given priorities like others, but it gets no
    // dependence on them here.
    if (!control) addDependence(operand, node);
  }
}

// Raises a node to at least the given priority and carries the increase down through its operands,
// adding each latency. It stops at a node that is already as high, which also keeps walks over
// shared operands short. The records are read without a test, so the node and its operands must
// have been placed.
void TraversalOrdering::raisePriority(AbstractOperation* node, std::uint16_t priority) {
  ResultDestinationRecord* entry = record(node);
  if (priority <= entry->priority) return;
  entry->priority = priority;
  for (std::uint32_t i = 0; i < node->operandCount; ++i) {
    AbstractOperation* operand = node->operands[i];
    raisePriority(operand, static_cast<std::uint16_t>(latency(operand, node) + priority));
  }
}

// Caps the node and what lies below it at one priority. No latency is added on the way down, and
// the walk stops at a node already at or below the cap.
void TraversalOrdering::lowerPriority(AbstractOperation* node, std::uint16_t priority) {
  ResultDestinationRecord* entry = record(node);
  if (priority >= entry->priority) return;
  entry->priority = priority;
  for (std::uint32_t i = 0; i < node->operandCount; ++i) lowerPriority(node->operands[i], priority);
}

void TraversalOrdering::prioritiseMemoryOperations(IR* ir) {
  std::uint32_t level = 1;
  std::uint32_t highest = 1;
  bool loadsSeen = false;
  const LoadStoreArray& array = ir->loadStores;
  // Walks from the last access to the first, so earlier accesses get higher levels. For store,
  // load, store with the load at 5 from its latency, the last store gets at least 1, the load
  // keeps 5 and the first store gets at least 15.
  for (std::int32_t index = array.count - 1; index >= 0; --index) {
    AbstractOperation* node = array.at(index);
    if (node == nullptr || node->useCount == 0) continue;
    const bool storeLike = isStoreOrOrdered(node);
    // A load is raised to the current level before highest is taken from it, so highest + 10 lies
    // above the old level and the level never falls.
    if (storeLike && loadsSeen) level = highest + 10;
    raisePriority(node, static_cast<std::uint16_t>(level));
    if (storeLike) {
      level += 1;
      loadsSeen = false;
    } else {
      loadsSeen = true;
      if (record(node)->priority > highest) highest = record(node)->priority;
    }
  }
}

// Walks the accesses in program order. last is the latest store or barrier, pending holds the
// loads since then, and storeLast says that no load came in between. Loads stay free among
// themselves: store A, load B, load C, store D gives A before B and C, and both before D, so A
// before D needs no dependence of its own.
void TraversalOrdering::orderMemoryOperations(IR* ir) {
  LocalList pending;
  AbstractOperation* last = nullptr;
  bool storeLast = false;
  const bool checkDeferral = partialDeadCodeOn();
  // A load waiting in pending is taken back from an exit path before a store or an ordered
  // operation: it is never sunk past them.
  auto takeBack = [&](AbstractOperation* load) {
    if (checkDeferral && isDeferred(load)) undefer(load);
  };
  const LoadStoreArray& array = ir->loadStores;
  for (std::int32_t index = 0; index < array.count; ++index) {
    AbstractOperation* node = array.at(index);
    if (node == nullptr) continue;
    if (!generationOptions.splitLoadOrdering) {
      if (node->expressionType == FLOAT_LOAD_PARK) continue;
      if (node->expressionType == FLOAT_LOAD_FINISH) node = node->operands[0];
    }
    if (isPlaced(node) && node->useCount >= 1) {
      const bool store = node->hasFlag(NodeFlag::STORE);
      const bool load = node->hasFlag(NodeFlag::LOAD);
      const bool orderedAsStore = node->hasFlag(ORDERED_AS_STORE);
      if (load && !store && !orderedAsStore) {
        if (last != nullptr) addDependence(last, node);
        pending.list.prepend(node);
        storeLast = false;
        continue;
      }
      if (store || (load && orderedAsStore)) {
        if (storeLast) {
          addDependence(last, node);
        } else {
          storeLast = true;
          for (LiteListNode<AbstractOperation*>* cell = pending.list.head; cell != nullptr; cell = cell->next) {
            AbstractOperation* pendingLoad = cell->item;
            // A load ordered as a store waits for the pending loads but does not take them back
            // from an exit path.
            if (store) takeBack(pendingLoad);
            bool isOperand = false;
            for (std::uint32_t i = 0; i < node->operandCount; ++i)
              isOperand = isOperand || static_cast<AbstractOperation*>(node->operands[i]) == pendingLoad;
            // placeNode has already made a node that is not a control node wait for its operands,
            // so an operand load needs no second dependence.
            if (!isOperand) addDependence(pendingLoad, node);
          }
          pending.list.clear();
        }
        last = node;
        continue;
      }
    }
    if (!node->hasFlag(NodeFlag::ROOTED)) continue;
    // A rooted node that gets here acts as a barrier: it waits for what came before and becomes
    // last. Setting storeLast makes a store right after it wait for it directly, as pending is
    // then empty.
    if (storeLast) {
      addDependence(last, node);
    } else {
      for (LiteListNode<AbstractOperation*>* cell = pending.list.head; cell != nullptr; cell = cell->next) {
        takeBack(cell->item);
        addDependence(cell->item, node);
      }
      pending.list.clear();
      storeLast = true;
    }
    last = node;
  }
}

// Makes the read of a subject register come before the block's write to it, as the read would
// otherwise find the new value. Reads sunk to an exit path are checked against that rule, and the
// deferred lists are tidied at the end.
void TraversalOrdering::orderRegisterAccesses(IR* ir) {
  const bool checkDeferral = partialDeadCodeOn();
  for (std::uint32_t id = 0; id < IR::REGISTER_COUNT; ++id) {
    AbstractOperation* write = ir->registerDefinitions[id];
    if (!isPlaced(write)) continue;
    AbstractOperation* read = registerReads[subjectRegisterOf(write)];
    if (read == nullptr) continue;
    if (checkDeferral && isDeferred(read)) {
      // A sunk read may stay on its path only when the write is in the same path's only-writes
      // list. Otherwise it is taken back, so that it can still run ahead of the write.
      const LiteList<AbstractOperation*>& onlyWrites =
          record(read)->deferredPath == 1 ? firstPathOnlyWrites : secondPathOnlyWrites;
      bool listed = false;
      for (const LiteListNode<AbstractOperation*>* cell = onlyWrites.head; cell != nullptr; cell = cell->next)
        listed = listed || cell->item == write;
      if (!listed) undefer(read);
    }
    addDependence(read, write);
  }
  if (!checkDeferral) return;
  if (generationOptions.partialDeadCodeNcb == 3) {
    // At this level a write is sunk only together with the value it writes.
    for (std::uint32_t id = 0; id < IR::REGISTER_COUNT; ++id) {
      AbstractOperation* write = ir->registerDefinitions[id];
      if (isPlaced(write) && isDeferred(write) && write->operandCount > 0 && !isDeferred(write->operands[0]))
        undefer(write);
    }
  }
  for (LiteList<AbstractOperation*>* deferred : {&firstPathDeferred, &secondPathDeferred}) {
    for (LiteListNode<AbstractOperation*>* cell = deferred->head; cell != nullptr;) {
      // The next cell is fetched first because the current one may be removed from the list.
      LiteListNode<AbstractOperation*>* next = cell->next;
      if (record(cell->item)->deferredUses == 0) deferred->remove(cell);
      cell = next;
    }
  }
}

// Orders the result destinations around the rooted ones. A rooted destination waits for the plain
// ones listed since the previous rooted one, and later plain ones wait for it; plain ones get no
// order among themselves.
void TraversalOrdering::orderResultDestinations(IR* ir) {
  LocalList pending;
  AbstractOperation* last = nullptr;
  for (LiteListNode<ResultDestination*>* cell = ir->resultDestinations.head; cell != nullptr; cell = cell->next) {
    AbstractOperation* node = cell->item;
    // A destination that was not placed is not generated; a dependence on it would keep
    // its successors waiting for ever.
    if (!isPlaced(node)) continue;
    if (node->hasFlag(NodeFlag::ROOTED)) {
      for (LiteListNode<AbstractOperation*>* waiting = pending.list.head; waiting != nullptr; waiting = waiting->next)
        addDependence(waiting->item, node);
      // A rooted destination also waits for the placed register definitions, stores and rooted
      // accesses of the whole block. A plain load adds no dependence here.
      for (AbstractOperation* write : ir->registerDefinitions)
        if (isPlaced(write)) addDependence(write, node);
      for (std::int32_t index = 0; index < ir->loadStores.count; ++index) {
        AbstractOperation* entry = ir->loadStores.at(index);
        if (isPlaced(entry) && isStoreOrOrdered(entry)) addDependence(entry, node);
      }
      pending.list.clear();
      last = node;
    } else {
      if (last != nullptr) addDependence(last, node);
      pending.list.prepend(node);
    }
  }
}

namespace {

// The block's nodes other than the final one in creation order, operands first when the
// group-block rewriting is on; only used nodes.
void collectInCreationOrder(IR* ir, LiteList<AbstractOperation*>* list) {
  ir->forEachNode([&](AbstractOperation* node) {
    if (node == ir->exitNode) return;
    if (generationOptions.irModifierGb) {
      if (node->hasFlag(NodeFlag::VISITED)) return;
      for (std::uint32_t i = 0; i < node->operandCount; ++i)
        TraversalOrdering::appendOperandsFirst(list, node->operands[i]);
      // The mark is not cleared here, so with rewriting on a second collection from the same IR
      // would leave these nodes out. orderBlock runs only one of the two passes that collect.
      node->flags |= NodeFlag::VISITED;
    }
    if (node->useCount > 0) list->append(node);
  });
}

}  // namespace

// Chains the nodes by subject instruction. With nodes a and b and write w in one instruction and c
// in the next, b waits for a, w for b, and c for both b and w. Two writes of one instruction are
// not ordered against each other.
void TraversalOrdering::orderPreciseCheckpoints(IR* ir) {
  LocalList nodes;
  collectInCreationOrder(ir, &nodes.list);
  // Each node of an instruction follows the one before; a register write follows the last
  // of its instruction and comes before the next one's first.
  LocalList writes;
  AbstractOperation* last = nullptr;
  auto chain = [&](AbstractOperation* node) {
    if (!isPlaced(node)) return;
    if (node->hasFlag(NodeFlag::REGISTER_WRITE)) {
      // A write of no instruction (the block's end) comes after the register's read; one
      // of an instruction already does, as the reads made before it are in the chain.
      AbstractOperation* read = node->subjectAddress == 0 ? registerReads[subjectRegisterOf(node)] : nullptr;
      if (read != nullptr) addDependence(read, node);
      // A small constant written (a write's immediate, never generated) has no node to wait for.
      AbstractOperation* value = static_cast<ResultDestination*>(node)->getDefinitionExpr();
      if (isPlaced(value)) addDependence(value, node);
      if (last != nullptr) addDependence(last, node);
      writes.list.append(node);
      return;
    }
    // A node with no subject address belongs to no instruction and stays out of the chain; its
    // other dependences still hold.
    if (node->subjectAddress == 0 || node->expressionType == FLOAT_LOAD_PARK) return;
    AbstractOperation* checkpoint = node->expressionType == FLOAT_LOAD_FINISH ? node->operands[0] : node;
    if (last != nullptr) addDependence(last, checkpoint);
    for (LiteListNode<AbstractOperation*>* write = writes.list.head; write != nullptr; write = write->next)
      addDependence(write->item, checkpoint);
    writes.list.clear();
    last = checkpoint;
  };
  InstructionWriteOrder order;
  for (LiteListNode<AbstractOperation*>* cell = nodes.list.head; cell != nullptr; cell = cell->next)
    order.take(cell->item, chain);
  // Hands over the writes still held back for the last instruction, which no later node would push
  // out.
  order.release(chain);
}

// Makes each collected node wait for the one before it, which leaves the scheduler a single order
// for them: four nodes get three dependences. An empty or one-node list gets none.
void TraversalOrdering::chainInCreationOrder(IR* ir) {
  LocalList nodes;
  collectInCreationOrder(ir, &nodes.list);
  for (LiteListNode<AbstractOperation*>* cell = nodes.list.head; cell != nullptr && cell->next != nullptr;
       cell = cell->next)
    addDependence(cell->item, cell->next->item);
}

// Placement comes first because the later passes read the records it makes. Finding deferrable
// nodes comes before the ordering passes, as those take back the nodes that may not be sunk.
void TraversalOrdering::orderBlock(IR* ir) {
  for (OperationList::Cell* cell = ir->operations.head; cell != nullptr; cell = cell->next)
    if (cell->node->useCount > 0 && !isPlaced(cell->node)) placeNode(cell->node, 1);
  if (ir->exitNode != nullptr) placeNode(ir->exitNode, 1);
  prioritiseMemoryOperations(ir);
  if (partialDeadCodeOn()) findDeferrableNodes();
  // The in-order chain replaces the passes below, including the IR's explicit pairs.
  if (generationOptions.gbInOrderGenerate) {
    chainInCreationOrder(ir);
    return;
  }
  orderMemoryOperations(ir);
  orderRegisterAccesses(ir);
  orderResultDestinations(ir);
  if (generationOptions.preciseCheckpointOrdering) orderPreciseCheckpoints(ir);
  // Each pair recorded in the IR makes its second node wait for its first.
  for (auto* cell = ir->pairs.head; cell != nullptr; cell = cell->next)
    addDependence(cell->item.first, cell->item.second);
}
