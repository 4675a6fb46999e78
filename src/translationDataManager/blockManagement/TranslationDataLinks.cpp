#include "translationDataManager/blockManagement/TranslationDataLinks.h"

#include "subjectMachineStateManager/Sx86/BlockExecutionState.h"
#include "subjectMachineStateManager/common/SignalManagerAboveOS.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "translationDataManager/blockManagement/BasicBlock.h"

namespace {

void serviceInterruptOfSignalManager(ThreadContext* context, BasicBlock* block, std::uint32_t) {
  context->inTranslator = 0;
  if (context->interruptPending == 0) return;
  context->inTranslator = 1;
  if (theSignalManager != nullptr) theSignalManager->handleInterrupt(tagAndAddressFromBlock(block), context, false);
  context->inTranslator = 0;
}

}  // namespace

namespace TranslationDataLinks {

void (*serviceInterruptAtBlock)(ThreadContext*, BasicBlock*, std::uint32_t) = &serviceInterruptOfSignalManager;
BlockCodeAddresses blockCode = {};

}  // namespace TranslationDataLinks
