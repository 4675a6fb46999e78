#include "subjectMachineStateManager/exceptions/common/SafePointServices.h"

#include "subjectMachineStateManager/Sx86/BlockExecutionState.h"
#include "subjectMachineStateManager/common/SignalManagerAboveOS.h"
#include "subjectMachineStateManager/common/ThreadContext.h"

namespace interruptService {

void serviceInterrupt(SubjectExecutionState state, ThreadContext* context, bool runLoopEntry,
                      void (*beforeHandling)(ThreadContext* context)) {
  context->inTranslator = 0;
  if (context->interruptPending == 0) return;
  context->inTranslator = 1;
  if (beforeHandling != nullptr) beforeHandling(context);
  if (theSignalManager != nullptr) theSignalManager->handleInterrupt(state, context, runLoopEntry);
  context->inTranslator = 0;
}

void serviceInterruptAtSafePoint(SubjectExecutionState state, ThreadContext* context) {
  serviceInterrupt(state, context, false);
}

void serviceInterruptAtBlock(const BasicBlockCommon* block, ThreadContext* context) {
  serviceInterrupt(tagAndAddressFromBlock(block), context, false);
}

void serviceInterruptAtRunLoopEntry(SubjectExecutionState state, ThreadContext* context) {
  if (context->interruptPending == 0) SignalManagerAboveOS::setBlockedSignalPendingFromCurrentMask(context);
  serviceInterrupt(state, context, true);
}

}  // namespace interruptService
