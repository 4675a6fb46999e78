#include "interpreter/Sx86/InterruptService.h"

#include "interpreter/Sx86/InterpreterAtomicLock.h"
#include "subjectMachineStateManager/common/SignalManagerAboveOS.h"
#include "subjectMachineStateManager/common/ThreadContext.h"

void serviceInterruptReleasingAtomicLock(SubjectExecutionState state, ThreadContext* context, int) {
  if (context->interruptPending == 0) {
    context->inTranslator = 0;
    return;
  }
  context->inTranslator = 1;
  if (isStaticLockHeldBy(&interpreterAtomicLock, context)) releaseStaticLock(&interpreterAtomicLock, context);
  // A subject handler to run restarts the run loop from inside.
  if (theSignalManager != nullptr) theSignalManager->handleInterrupt(state, context, false);
  context->inTranslator = 0;
}
