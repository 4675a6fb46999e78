/*
 * Takes one block through the back end: opens it, has the context's TraversalOrdering generate its
 * code, then links it and returns its size. The observer hears where the code starts and when it
 * ends. A block standing alone goes through generateBlock; a group member goes through
 * generateLabelledBlock, which lends the group's record to the main driver for that one call.
 */
#include "codeGenerator/common/BlockGeneration.h"

#include "codeGenerator/Tppc/GroupGenerationRecord.h"

#include "codeGenerator/common/TraversalOrdering.h"
#include "irManager/common/GenerationContext.h"
#include "irManager/common/GenerationOptions.h"
#include "translationDataManager/common/BasicBlockCommon.h"
#include "utilities/Tppc/PowerPCEncoders.h"

void beginBlockGeneration(GenerationContext* context, const BlockFrameRequest& request) {
  context->observer->beginBlock(theBackEnd->getCurrentPosition(), reinterpret_cast<BasicBlock*>(request.block),
                                request.groupBlock);
  // A basic block starts here; a group block's members start at their labels.
  if (!request.groupBlock && request.block != 0) {
    const auto* block = reinterpret_cast<const BasicBlockCommon*>(request.block);
    context->observer->blockStarted(theBackEnd->getCurrentPosition(), block->compatibilityTag.value(),
                                    block->subjectAddress.get());
  }
  theBackEnd->beginBlock(request);
}

void generateBlock(GenerationContext* context, BasicBlock* block, TargetAddress pendingCall) {
  if (pendingCall != 0) theBackEnd->setPendingCall(pendingCall);
  TraversalOrdering* ordering = TraversalOrdering::of(context);
  if (generationOptions.fullBlownBbGeneration != 0)
    ordering->orderAndGenerate(block, context->ir, pendingCall);
  else
    ordering->generateInDepthFirstOrder(block, context->ir);
  context->observer->blockEnded();
}

void plantInterruptCheckAtBlock(const BasicBlock* block) {
  theBackEnd->loadImmediate64(R3, block);
  theBackEnd->plantReturnIfInterruptPending();
}

void plantJumpToCode(TargetAddress code) {
  // A b where it reaches (the code is made in place); through the count register otherwise.
  constexpr std::int64_t BRANCH_REACH = std::int64_t{1} << 25;
  const auto displacement = static_cast<std::int64_t>(code - theBackEnd->getCurrentPosition());
  // The reach is 32 MB either way: a displacement of 0x1FFFFFC still takes the b, 0x2000000 goes
  // through the count register.
  if (displacement >= -BRANCH_REACH && displacement < BRANCH_REACH && (displacement & 3) == 0) {
    theBackEnd->emit(ppcB(static_cast<std::int32_t>(displacement)));
    return;
  }
  // This path overwrites R11 and the count register, so neither may hold a live value here.
  theBackEnd->loadImmediate64(R11, code);
  theBackEnd->emit(ppcMtctr(R11));
  theBackEnd->emit(ppcBctr());
}

void generateLabelledBlock(GenerationContext* context, BasicBlock* block, GroupGenerationRecord* record) {
  theBackEnd->bindLabel(record->current->entryLabel);
  const auto* member = reinterpret_cast<const BasicBlockCommon*>(block);
  // The position is read before the interrupt check is planted, so the check counts as the
  // member's own code.
  context->observer->blockStarted(theBackEnd->getCurrentPosition(), member->compatibilityTag.value(),
                                  member->subjectAddress.get());
  if ((record->current->flags & GroupMemberRecord::CHECKS_INTERRUPTS) != 0) plantInterruptCheckAtBlock(block);
  TraversalOrdering* ordering = TraversalOrdering::of(context);
  // The driver tells a group member from a lone block by this pointer; left set, it would make a
  // later generateBlock on the same ordering take the group's exit path.
  ordering->generationRecord = record;
  ordering->orderAndGenerate(block, context->ir, reinterpret_cast<TargetAddress>(context->pendingSubstitute));
  ordering->generationRecord = nullptr;
  context->observer->blockEnded();
}

std::int32_t endBlockGeneration(GenerationContext*, GenerationStatus* record) { return theBackEnd->endBlock(record); }
