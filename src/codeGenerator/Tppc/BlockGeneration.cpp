#include "codeGenerator/Tppc/BlockGeneration.h"

#include "errorManager/jx/common/Report.h"
#include "irManager/common/GenerationContext.h"

void beginBlockGeneration(GenerationContext* context, const BlockFrameRequest& request) {
  context->observer->beginBlock(theBackEnd->getCurrentPosition(), reinterpret_cast<BasicBlock*>(request.block),
                                request.groupBlock);
  theBackEnd->beginBlock(request);
}

void generateBlock(GenerationContext*, BasicBlock*, TargetAddress pendingCall) {
  if (pendingCall != 0) theBackEnd->setPendingCall(pendingCall);
  reportInternalError("Function not implemented.");
}

void generateLabelledBlock(GenerationContext*, BasicBlock*, std::uint16_t entryLabel) {
  theBackEnd->bindLabel(entryLabel);
  reportInternalError("Function not implemented.");
}

std::int32_t endBlockGeneration(GenerationContext*, GenerationStatus* record) { return theBackEnd->endBlock(record); }
