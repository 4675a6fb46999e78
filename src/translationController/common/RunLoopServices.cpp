/*
 * Binds the run loop's table of service pointers to production functions and defines the adapters
 * for entries that need a null check, a fixed argument or no action. Callers go through
 * runLoopServices into the interpreter, the signal manager or the generation controller. Both
 * interrupt services work on the thread's inTranslator flag, which is 0 again whenever they
 * return.
 */
#include "translationController/common/RunLoopServices.h"

#include "generationController/common/GenController.h"
#include "interpreter/Sx86-autogen/X86VoskInterpreter.h"
#include "interpreter/common/ExecutionCountCache.h"
#include "subjectMachineStateManager/Sx86/BlockExecutionState.h"
#include "subjectMachineStateManager/common/SignalManagerAboveOS.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/exceptions/common/ExceptionMechanism.h"
#include "translationController/common/MemoryConsistencyControl.h"
#include "translationDataManager/blockManagement/BasicBlock.h"

namespace interruptService {

// inTranslator falls before interruptPending is read, so a request recorded up to that read is
// still handled here. Without a signal manager the request stays pending.
void serviceInterruptAtBlock(BasicBlock* block, ThreadContext* context) {
  context->inTranslator = 0;
  if (context->interruptPending == 0) return;
  context->inTranslator = 1;
  if (theSignalManager != nullptr) theSignalManager->handleInterrupt(tagAndAddressFromBlock(block), context, false);
  context->inTranslator = 0;
}

void serviceInterruptAtRunLoopEntry(SubjectExecutionState state, ThreadContext* context) {
  context->inTranslator = 0;
  if (context->interruptPending == 0) return;
  context->inTranslator = 1;
  if (theSignalManager != nullptr) theSignalManager->handleInterrupt(state, context, true);
  context->inTranslator = 0;
}

}  // namespace interruptService

namespace {

void setRunMaskOfMechanism(ThreadContext* context, SubjectExecutionState state) {
  if (theExceptionMechanism != nullptr) theExceptionMechanism->setRunMask(context, state);
}

// The classic mechanism leaves the options as the switches set them.
void leaveOptionsAsTheyAre(GenerationOptions*, bool) {}

}  // namespace

// Initialisation is by position, so the order must follow the struct's fields. translateBlock and
// translateGroupBlock share one signature, so the compiler would not notice them swapped.
const RunLoopServices defaultRunLoopServices = {
    &GenericSubjectInterpreter::interpretFirstBlock,
    &X86VoskInterpreter::interpretBlock,
    &ExecutionCountCache::getCount,
    &MemoryConsistencyControl::releaseTurn,
    &MemoryConsistencyControl::waitForTurnAtSafePoint,
    &SignalManagerAboveOS::blockAllSignalsUntilSetRunMask,
    &interruptService::serviceInterruptAtRunLoopEntry,
    &setRunMaskOfMechanism,
    &interruptService::serviceInterruptAtBlock,
    &leaveOptionsAsTheyAre,
    &GenController::obtainGenController,
    &GenController::releaseGenController,
    &GenController::translateBlock,
    &GenController::translateGroupBlock,
};

// A writable copy: entries replaced here can be restored from the constant table.
RunLoopServices runLoopServices = defaultRunLoopServices;
