/*
 * Defines the replaceable interrupt service and the block code addresses, with the service
 * forwarding to the signal manager by default.
 */
#include "translationDataManager/blockManagement/TranslationDataLinks.h"

#include "subjectMachineStateManager/exceptions/common/SafePointServices.h"
#include "translationDataManager/blockManagement/BasicBlock.h"

namespace {

// Swaps the arguments into the order the service takes and ignores the code.
void serviceInterruptOfSignalManager(ThreadContext* context, BasicBlock* block, std::uint32_t) {
  interruptService::serviceInterruptAtBlock(block, context);
}

}  // namespace

namespace TranslationDataLinks {

void (*serviceInterruptAtBlock)(ThreadContext*, BasicBlock*, std::uint32_t) = &serviceInterruptOfSignalManager;
BlockCodeAddresses blockCode = {};

}  // namespace TranslationDataLinks
