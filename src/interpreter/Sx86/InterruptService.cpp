/*
 * Passes interrupt servicing to the common service, with a callback that lets go of the
 * interpreter's atomic lock.
 */
#include "interpreter/Sx86/InterruptService.h"

#include "interpreter/Sx86/InterpreterAtomicLock.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/exceptions/common/SafePointServices.h"

namespace {

void releaseAtomicLockIfHeld(ThreadContext* context) {
  // Ownership is tested first because a safe point may be reached without the lock.
  if (isStaticLockHeldBy(&interpreterAtomicLock, context)) releaseStaticLock(&interpreterAtomicLock, context);
}

}  // namespace

void serviceInterruptReleasingAtomicLock(SubjectExecutionState state, ThreadContext* context, int) {
  interruptService::serviceInterrupt(state, context, false, &releaseAtomicLockIfHeld);
}
