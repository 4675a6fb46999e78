/*
 * Passes the steps of generating one block on to the process's back end and to the context's
 * traversal ordering. The back end opens and closes the block, while the ordering walks the IR in
 * between.
 */
#include "codeGenerator/Tppc/BlockGeneration.h"

#include "codeGenerator/common/TraversalOrdering.h"
#include "irManager/common/GenerationOptions.h"
#include "irManager/common/GenerationContext.h"

void beginBlockGeneration(GenerationContext* context, const BlockFrameRequest& request) {
  // The observer comes first so that it sees the position before beginBlock can move it.
  context->observer->beginBlock(theBackEnd->getCurrentPosition(), reinterpret_cast<BasicBlock*>(request.block),
                                request.groupBlock);
  theBackEnd->beginBlock(request);
}

void generateBlock(GenerationContext* context, BasicBlock* block, TargetAddress pendingCall) {
  if (pendingCall != 0) theBackEnd->setPendingCall(pendingCall);
  TraversalOrdering* ordering = TraversalOrdering::of(context);
  if (generationOptions.fullBlownBbGeneration != 0)
    ordering->orderAndGenerate(block, context->ir, pendingCall);
  else
    ordering->generateInDepthFirstOrder(block, context->ir);
}

// The label is bound before any code of the member is emitted, so branches to it land on the first
// instruction. The ordering holds the record just for this call, and clearing it keeps a later
// plain block from seeing a stale one.
void generateLabelledBlock(GenerationContext* context, BasicBlock* block, GroupGenerationRecord* record) {
  theBackEnd->bindLabel(record->current->entryLabel);
  TraversalOrdering* ordering = TraversalOrdering::of(context);
  ordering->generationRecord = record;
  ordering->orderAndGenerate(block, context->ir, reinterpret_cast<TargetAddress>(context->pendingSubstitute));
  ordering->generationRecord = nullptr;
}

std::int32_t endBlockGeneration(GenerationContext*, GenerationStatus* record) { return theBackEnd->endBlock(record); }
