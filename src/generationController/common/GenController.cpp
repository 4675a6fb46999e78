#include "generationController/common/GenController.h"

#include <sched.h>

#include "errorManager/jx/common/Report.h"
#include "subjectMachineStateManager/common/ThreadContext.h"

namespace {

GenController theGenController;

// The availability byte is flipped under the controller's lock, taken with the caller's
// context when there is one.
void lockController(ThreadContext* context) {
  acquireStaticLockOptionalContext(&GenController::controllerLock, context);
}

void unlockController(ThreadContext* context) {
  releaseStaticLockOptionalContext(&GenController::controllerLock, context);
}

}  // namespace

quenlarkStaticLock_t GenController::controllerLock = 0;

void GenController::initialiseGenController() {
  initialiseStaticLock(&controllerLock);
  theGenController.available = 1;
}

GenController* GenController::obtainGenController(ThreadContext* context) {
  for (;;) {
    lockController(context);
    const bool taken = theGenController.available != 0;
    theGenController.available = 0;
    unlockController(context);
    if (taken) return &theGenController;
    sched_yield();
  }
}

void GenController::releaseGenController(GenController* controller, ThreadContext* context) {
  if (controller != &theGenController) reportInternalError("GenController::releaseGenController: invalid pointer");
  lockController(context);
  theGenController.available = 1;
  unlockController(context);
}

BasicBlock* GenController::translateBlock(ThreadContext*, BasicBlock* block) {
  reportInternalError("Function not implemented.");
  return block;
}

BasicBlock* GenController::translateGroupBlock(ThreadContext*, BasicBlock* block) {
  reportInternalError("Function not implemented.");
  return block;
}
