#pragma once

#include <cstddef>
#include <cstdint>

#include "codeGenerator/common/GenerationOrder.h"
#include "codeGenerator/Tppc/GroupGenerationRecord.h"
#include "codeGenerator/common/NodePicker.h"
#include "codeGenerator/common/RegisterAllocator.h"
#include "irManager/common/AbstractOperation.h"
#include "irManager/common/GenerationContext.h"
#include "utilities/common/LiteList.h"
#include "utilities/common/TargetAddress.h"

class BasicBlock;
class IR;

// What the ordering takes its traversal array's memory through; tests replace it.
namespace TraversalOrderingLinks {
extern void* (*reallocate)(void* memory, std::size_t bytes);
}

// Everything that turns one IR block into an order of generation: the nodes in the order
// they were reached, one scheduling record per node (handed out by the record pool this
// class extends), the ready list, the generation order, the lists that sink register
// writes into exit paths and the node picker's state. One per generation context; emptied
// by releaseBlock after every block.
class TraversalOrdering : public ResultDestinationRecordBlocks {
 public:
  static constexpr std::uint32_t REGISTER_COUNT = 306;
  static constexpr std::uint16_t ARRAY_STEP = 512;
  // The most entries the 16-bit count and capacity allow.
  static constexpr std::uint32_t ARRAY_LIMIT = 65024;

  TraversalOrdering();
  ~TraversalOrdering() override;

  // The ordering of a context, put in place of its plain record pool on first request.
  static TraversalOrdering* of(GenerationContext* context);

  void resetTraversalArray();
  void insertNodeInTraversalArray(AbstractOperation* node);
  // Records that to is generated after from; a pair already recorded, or a node and itself,
  // changes nothing.
  void addDependence(AbstractOperation* from, AbstractOperation* to);
  // Removes a dependence the caller added.
  void removeDependence(AbstractOperation* from, AbstractOperation* to);
  void addWeakDependence(AbstractOperation* from, AbstractOperation* to);
  void removeWeakDependence(AbstractOperation* from, AbstractOperation* to);
  // Appends node to the generation order, with a scheduling record.
  GenerationOrder::Cell* appendToGenerationOrder(AbstractOperation* node) {
    record(node);
    return generationOrder.append(node);
  }
  // Empties the ordering after a block of ir.
  void releaseBlock(IR* ir);

  // Placement, priorities and dependences.
  // Places node at priority and, depth first, its operands, linking each operand before its
  // user (a control node's operands get priorities only).
  void placeNode(AbstractOperation* node, std::uint16_t priority);
  void raisePriority(AbstractOperation* node, std::uint16_t priority);
  void lowerPriority(AbstractOperation* node, std::uint16_t priority);
  void prioritiseMemoryOperations(IR* ir);
  void orderMemoryOperations(IR* ir);
  void orderRegisterAccesses(IR* ir);
  void orderResultDestinations(IR* ir);
  void orderPreciseCheckpoints(IR* ir);
  void chainInCreationOrder(IR* ir);
  // Appends node to list after its operands, depth first, unless it was visited; nodes
  // without uses are walked but not appended.
  template <class List>
  static void appendOperandsFirst(List* list, AbstractOperation* node) {
    if (node->hasFlag(NodeFlag::VISITED)) return;
    for (std::uint32_t i = 0; i < node->operandCount; ++i) appendOperandsFirst(list, node->operands[i]);
    node->flags |= NodeFlag::VISITED;
    if (node->useCount > 0) list->append(node);
  }
  // Everything the main driver does before scheduling: placement from the roots and the
  // final node, memory priorities, the deferral into exit paths and the dependence passes.
  void orderBlock(IR* ir);

  // Sinking register writes needed on one exit path only into that path.
  void findDeferrableNodes();
  void countDeferredUses(AbstractOperation* node, std::uint8_t path);
  void undefer(AbstractOperation* node);
  static bool isDeferred(AbstractOperation* node);
  // Releases one path's deferred nodes and schedules them behind the exit branch.
  void scheduleDeferred(std::uint8_t path);

  // The block drivers. The main one orders the block, schedules it, appends its exit
  // sequence, allocates and emits; without a generation record the block is generated as a
  // basic block of its own, whose final node plants its own exit. pendingCall is the routine
  // (a function descriptor) the block calls before it leaves, or 0.
  void orderAndGenerate(BasicBlock* block, IR* ir, TargetAddress pendingCall);
  // The alternative driver: no scheduling, the nodes in creation order with their operands
  // first.
  void generateInDepthFirstOrder(BasicBlock* block, IR* ir);
  // The main driver's steps after the ordering: the ready list (excluded nodes left out,
  // their successors released), the picker's start, then scheduleAllocateAndEmit.
  void startScheduling(IR* ir, TargetAddress pendingCall);
  void scheduleAllocateAndEmit(IR* ir, TargetAddress pendingCall);
  // Allocates every node of the generation order, a value stored into a pinned subject
  // register computed in that register where nothing reads the register after it, then lets
  // each node emit its code.
  void allocateAndEmit(std::int32_t spillPolicy, const MemberLiveness* liveness);

  // The exit sequences of a group-block member (the current member of generationRecord).
  void appendConditionalExit(IR* ir, AbstractOperation* finalNode);
  void appendSingleExit(IR* ir, AbstractOperation* finalNode);
  void appendComputedExit(IR* ir, AbstractOperation* finalNode);

  // Scheduling.
  // Copies each node's use count to its record and makes the ready list of the nodes
  // without predecessors (the final node aside); sets up the picker for the current code
  // position.
  void fillReadyList(IR* ir);
  // Picks ready nodes into the generation order until none is ready.
  void runScheduler();
  // Lowers the predecessor counts of node's successors, putting those that become ready at
  // the head of the ready list.
  void releaseSuccessors(AbstractOperation* node);

  // Whether every predecessor of node is scheduled and not all its uses wait for an exit path.
  static bool isReady(AbstractOperation* node);
  static ResultDestinationRecord* record(AbstractOperation* node) {
    return AbstractOperation::getResultDestination(node);
  }
  std::uint32_t recordBlockCount() const;

  PickerState pickerState;
  RegisterAllocator allocator;
  // The list the allocation and emission walks go through, and their cursor.
  GenerationOrder* walkList;
  GenerationOrder::Cell* walkCursor;
  LiteList<AbstractOperation*>* readyList;
  GenerationOrder generationOrder;
  AbstractOperation** traversalArray;
  std::uint16_t traversalCount;
  std::uint16_t traversalCapacity;
  // Set when a block reached more nodes than the array can hold; the attempt has failed.
  bool traversalOverflow;
  AbstractOperation* registerReads[REGISTER_COUNT];
  LiteList<AbstractOperation*> firstPathOnlyWrites;
  LiteList<AbstractOperation*> secondPathOnlyWrites;
  LiteList<AbstractOperation*> firstPathDeferred;
  LiteList<AbstractOperation*> secondPathDeferred;
  // The group generation record while a group-block member is generated, otherwise null.
  GroupGenerationRecord* generationRecord;

 private:
  static LiteList<AbstractOperation*>* newList();
  static void deleteList(LiteList<AbstractOperation*>* list);
};
