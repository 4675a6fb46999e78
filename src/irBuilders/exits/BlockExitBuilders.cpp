// The branches that end a block, and the block store's side of them through BlockExitLinks.
#include "irBuilders/exits/BlockExitBuilders.h"

#include "errorManager/jx/common/Report.h"
#include "irBuilders/common/GenericExpressionInterfaceIRMkI.h"
#include "irBuilders/exits/BlockExitLinks.h"
#include "irManager/common/ConditionalBranch.h"
#include "irManager/common/GenerationOptions.h"
#include "irManager/common/NodeConstruction.h"
#include "translationDataManager/common/BasicBlockCommon.h"

namespace {

// The defaults of the four links below all end here, so a builder run too early reports an
// internal error instead of calling through a null pointer.
void reportUnwired() { reportInternalError("The block-exit builders' block store links are not wired."); }

// Has the signature of the link it stands in for. If the report returns, the caller gets null, as
// from the other two defaults that return a pointer.
BasicBlock* unwiredFind(ThreadContext*, std::uint32_t, const std::uint64_t*) {
  reportUnwired();
  return nullptr;
}
BasicBlock* unwiredCacheFlush(ThreadContext*) {
  reportUnwired();
  return nullptr;
}
BranchTargetTable* unwiredAllocate(ThreadContext*, BasicBlockCommon*) {
  reportUnwired();
  return nullptr;
}
void unwiredStoreTag(BranchTargetTable*, const std::uint64_t*) { reportUnwired(); }

// Successor kinds of the exits.
constexpr std::uint32_t FIXED_SUCCESSOR = 1, COMPUTED_SUCCESSOR = 0;

// Both the global option and the block's own TRACE flag are needed. The flag is OR-ed in, so the
// branch's other flags stay.
void markTracedExit(AbstractOperation* branch, BasicBlockCommon* current) {
  if (generationOptions.traceBlocks != 0 && (current->flags & BasicBlockCommon::TRACE) != 0)
    branch->flags |= NodeFlag::TRACED_EXIT;
}

// The common part of both exits: a new node, all bits possible, no result; the exit node of
// the IR.
template <class Exit>
Exit* buildExit(IR* ir, BasicBlockCommon* current, Expression* operand, std::uint32_t successorKind) {
  // The node gets one operand slot even when the operand is null, as gotoBlock passes it.
  Expression* const operands[] = {operand};
  Exit* exit = constructNode<Exit>(ir->allocateNode(), operands, nullptr);
  exit->possibleBits = ~std::uint64_t{0};
  exit->reservedWords[0] = exit->reservedWords[1] = nullptr;
  exit->successorKind = successorKind;
  // Both targets start null. gotoBlock fills in the first after this returns; a computed exit
  // leaves both null, since its target is known only at run time.
  exit->targetBlock = nullptr;
  exit->secondTargetBlock = nullptr;
  markTracedExit(exit, current);
  ir->exitNode = exit;
  return exit;
}

// The successor is already a block, so the exit needs no address operand.
AbstractBranch* gotoBlock(BasicBlockCommon* current, BasicBlock* target, IR* ir) {
  GotoBranch* exit = buildExit<GotoBranch>(ir, current, nullptr, FIXED_SUCCESSOR);
  exit->targetBlock = target;
  return exit;
}

AbstractBranch* throughBranchTargetTable(ThreadContext* context, BasicBlockCommon* current, Expression* address,
                                         const std::uint64_t* tag, IR* ir) {
  // One table serves the whole block: the first computed exit makes it and later ones reuse it,
  // each storing its own tag over the last.
  if (current->branchTargetTable == nullptr)
    current->branchTargetTable = BlockExitLinks::allocateBranchTargetTable(context, current);
  BlockExitLinks::storeBranchTargetTag(current->branchTargetTable, tag);
  CallHelperBranch* exit = buildExit<CallHelperBranch>(ir, current, address, COMPUTED_SUCCESSOR);
  // The exit starts with nothing resolved: address 0 and no record.
  exit->resolvedAddress = 0;
  exit->exitingBlock = current;
  exit->resolvedRecord = nullptr;
  // A block that stores the thread's tag leaves through the safe-point translation (exit flag
  // bit 2, the block's own bit 2): its tag may carry an update only the thread's registers
  // settle, such as the direction flag POPF set.
  exit->exitFlags = current->flags & BasicBlockCommon::STORES_TAG;
  AbstractOperation::incrementUseCount(exit);
  return exit;
}

}  // namespace

namespace BlockExitLinks {
// These are plain global pointers, read at each call, so a replacement takes effect from the next
// exit built.
BasicBlock* (*findOrCreateBlock)(ThreadContext*, std::uint32_t, const std::uint64_t*) = &unwiredFind;
BasicBlock* (*cacheFlushBlock)(ThreadContext*) = &unwiredCacheFlush;
BranchTargetTable* (*allocateBranchTargetTable)(ThreadContext*, BasicBlockCommon*) = &unwiredAllocate;
void (*storeBranchTargetTag)(BranchTargetTable*, const std::uint64_t*) = &unwiredStoreTag;
}  // namespace BlockExitLinks

AbstractBranch* createGotoCacheFlushBranch(ThreadContext* context, BasicBlockCommon* current, IR* ir) {
  return gotoBlock(current, BlockExitLinks::cacheFlushBlock(context), ir);
}

AbstractBranch* createGotoBranch(ThreadContext* context, BasicBlockCommon* current, std::uint32_t target,
                                 const std::uint64_t* tag, IR* ir) {
  return gotoBlock(current, BlockExitLinks::findOrCreateBlock(context, target, tag), ir);
}

AbstractBranch* createConditionalBranch(ThreadContext* context, BasicBlockCommon* current, Expression* condition,
                                        std::uint32_t trueAddress, const std::uint64_t* trueTag,
                                        std::uint32_t falseAddress, const std::uint64_t* falseTag, IR* ir) {
  // Only the selected side's block is looked up or made. Any nonzero constant counts as true: 5
  // goes to trueAddress, 0 to falseAddress.
  if (condition->hasFlag(NodeFlag::CONSTANT)) {
    const bool taken = condition->immediates[0] != 0;
    return createGotoBranch(context, current, taken ? trueAddress : falseAddress, taken ? trueTag : falseTag, ir);
  }
  // The cast is unchecked: the builder has to return a ConditionalBranch for this condition.
  auto* branch = static_cast<ConditionalBranch*>(GenericExpressionInterfaceIRMkI::createBranchOnCompare(
      ir, condition, trueAddress, trueTag, falseAddress, falseTag));
  AbstractOperation::incrementUseCount(branch);
  // The compare-and-branch may have exchanged its targets: the blocks follow its addresses.
  const std::uint64_t trueWord = branch->trueTag, falseWord = branch->falseTag;
  // If the builder turned a < b into b <= a with exchanged targets, branch->trueAddress is the
  // caller's falseAddress, and looking up the parameters would pair the wrong blocks. The tags are
  // passed as pointers to locals, which are valid only until this function returns.
  branch->trueSuccessor = BlockExitLinks::findOrCreateBlock(context, branch->trueAddress, &trueWord);
  branch->falseSuccessor = BlockExitLinks::findOrCreateBlock(context, branch->falseAddress, &falseWord);
  // This branch does not come from buildExit, so the exit node and the traced mark are set here.
  ir->exitNode = branch;
  markTracedExit(branch, current);
  return branch;
}

AbstractBranch* createComputedBranch(ThreadContext* context, BasicBlockCommon* current, Expression* address,
                                     const std::uint64_t* tag, IR* ir) {
  // A constant address of 0x401000 becomes a direct goto to that block, unless STORES_TAG is set:
  // then even a constant goes through the table, whose exit carries the flag.
  if (address->hasFlag(NodeFlag::CONSTANT) && (current->flags & BasicBlockCommon::STORES_TAG) == 0)
    return createGotoBranch(context, current, address->immediates[0], tag, ir);
  return throughBranchTargetTable(context, current, address, tag, ir);
}

AbstractBranch* createComputedBranchAlways(ThreadContext* context, BasicBlockCommon* current, Expression* address,
                                           const std::uint64_t* tag, IR* ir) {
  // Set before the call, because throughBranchTargetTable copies this bit into the exit's flags.
  // Nothing here clears it, so later createComputedBranch calls on the block also skip the direct
  // goto.
  current->flags |= BasicBlockCommon::STORES_TAG;
  return throughBranchTargetTable(context, current, address, tag, ir);
}
