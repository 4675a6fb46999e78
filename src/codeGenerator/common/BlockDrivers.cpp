// The two block drivers: the main one orders, schedules, appends the exit sequence,
// allocates and emits; the alternative one emits in creation order, operands first.
#include "codeGenerator/Tppc/BackEnd.h"
#include "codeGenerator/Tppc/BackEndSwitches.h"
#include "codeGenerator/Tppc/CodeGeneratorNodes.h"
#include "codeGenerator/common/InstructionWriteOrder.h"
#include "codeGenerator/common/TraversalOrdering.h"
#include "irBuilders/rewrites/RewritePass.h"
#include "irManager/common/GenerationOptions.h"
#include "irManager/common/IR.h"

namespace {

// The allocator's spill policy for basic blocks and for the main driver.
constexpr std::int32_t ALTERNATIVE_SPILL_POLICY = 4;
// Predecessors an excluded node waits for besides its own: more than any block has.
constexpr std::uint16_t EXCLUDED_NODE_WAIT = 0x8000;
std::int32_t mainSpillPolicy() { return SPILL_POLICY <= 0 ? 7 : 11; }

}  // namespace

void TraversalOrdering::generateInDepthFirstOrder(BasicBlock*, IR* ir) {
  rewriteBasicBlock(ir, generationOptions.irModifierBb != 0);
  AbstractOperation* final = ir->exitNode;
  // Under precise checkpoints an instruction's register writes wait for its last node.
  struct Appender {
    GenerationOrder* order;
    InstructionWriteOrder* writes;
    void append(AbstractOperation* node) {
      auto add = [this](AbstractOperation* next) { order->append(next); };
      if (writes != nullptr)
        writes->take(node, add);
      else
        add(node);
    }
  };
  InstructionWriteOrder writes;
  Appender appender{&generationOrder, generationOptions.preciseCheckpointOrdering != 0 ? &writes : nullptr};
  ir->forEachNode([&](AbstractOperation* node) {
    if (node == final || node->hasFlag(NodeFlag::VISITED)) return;
    for (std::uint32_t i = 0; i < node->operandCount; ++i) appendOperandsFirst(&appender, node->operands[i]);
    node->flags |= NodeFlag::VISITED;
    if (node->useCount > 0) appender.append(node);
  });
  writes.release([this](AbstractOperation* node) { generationOrder.append(node); });
  if (final != nullptr) generationOrder.append(final);
  allocateAndEmit(ALTERNATIVE_SPILL_POLICY, nullptr);
  generationOrder.empty();
}

void TraversalOrdering::orderAndGenerate(BasicBlock*, IR* ir, TargetAddress pendingCall) {
  rewriteBasicBlock(ir, generationOptions.irModifierGb != 0);
  orderBlock(ir);
  startScheduling(ir, pendingCall);
  releaseBlock(ir);
}

void TraversalOrdering::startScheduling(IR* ir, TargetAddress pendingCall) {
  fillReadyList(ir);
  if (!ir->excluded.isEmpty()) {
    // Nodes a closed scope took out are not generated; what waited for them may go.
    for (LiteListNode<AbstractOperation*>* cell = ir->excluded.head; cell != nullptr; cell = cell->next) {
      AbstractOperation* excluded = cell->item;
      for (LiteListNode<AbstractOperation*>* ready = readyList->head; ready != nullptr; ready = ready->next) {
        if (ready->item != excluded) continue;
        readyList->remove(ready);
        break;
      }
      releaseSuccessors(excluded);
      // Nor does it become ready when its own predecessors are scheduled.
      record(excluded)->unscheduledPredecessors += EXCLUDED_NODE_WAIT;
    }
    const std::uint16_t body = theBackEnd->newLabel();
    if (generationRecord != nullptr) generationRecord->bodyLabel = body;
    theBackEnd->bindLabel(body);
  }
  scheduleAllocateAndEmit(ir, pendingCall);
}

void TraversalOrdering::scheduleAllocateAndEmit(IR* ir, TargetAddress pendingCall) {
  runScheduler();
  if (pendingCall != 0) {
    appendToGenerationOrder(makeCodeGeneratorNode<CodeGenDest333>(ir));
    appendToGenerationOrder(makeCodeGeneratorNode<CodeGenDest327>(ir, pendingCall));
  }
  AbstractOperation* final = ir->exitNode;
  GroupMemberRecord* member = generationRecord != nullptr ? generationRecord->current : nullptr;
  if (final != nullptr) {
    if (member == nullptr) {
      // A block of its own: its final node plants its own exit.
      appendToGenerationOrder(final);
    } else if (final->isBranch()) {
      appendConditionalExit(ir, final);
    } else if (final->getSuccessorType() == 1) {
      appendSingleExit(ir, final);
    } else {
      appendComputedExit(ir, final);
    }
  }
  if (member == nullptr) {
    allocateAndEmit(mainSpillPolicy(), nullptr);
    return;
  }
  const MemberLiveness liveness{member->firstSuccessor != nullptr ? member->firstSuccessor->liveOnEntry : nullptr,
                                member->secondSuccessor != nullptr ? member->secondSuccessor->liveOnEntry : nullptr};
  allocateAndEmit(mainSpillPolicy(), &liveness);
}

void TraversalOrdering::allocateAndEmit(std::int32_t spillPolicy, const MemberLiveness* liveness) {
  IR* ir = nullptr;
  if (GenerationOrder::Cell* first = generationOrder.first()) ir = first->node->ir();
  if (ir == nullptr) return;
  allocator.startBlock(ir, &generationOrder, spillPolicy, liveness);
  allocator.computeResultHints(&generationOrder);
  walkList = &generationOrder;
  for (GenerationOrder::Cell* cell = generationOrder.first(); cell != nullptr && generationOrder.count != 0;
       cell = generationOrder.after(cell)) {
    walkCursor = cell;
    allocator.allocateNode(cell->node, &generationOrder, cell);
    cell->node->context()->observer->recordRegisterMap(cell->node, &allocator);
  }
  allocator.removeUnusedSpills(&generationOrder);
  allocator.finishBlock();
  for (GenerationOrder::Cell* cell = generationOrder.first(); cell != nullptr; cell = generationOrder.after(cell)) {
    AbstractOperation* node = cell->node;
    node->context()->observer->processNode(node);
    node->generate();
  }
  walkList = nullptr;
  walkCursor = nullptr;
}
