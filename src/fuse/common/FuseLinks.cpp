#include "fuse/common/FuseLinks.h"

#include "errorManager/jx/common/Report.h"

namespace {

int noRunLoop(ThreadContext*, RestartRecord*) {
  reportInternalError("The process has no run loop.");
  return 1;
}
void noTurn(ThreadContext*, bool) {}
void noTurnToWaitFor(ThreadContext*, SubjectExecutionState) {}

}  // namespace

namespace FuseLinks {

int (*enterRunLoop)(ThreadContext*, RestartRecord*) = &noRunLoop;
void (*releaseTurn)(ThreadContext*, bool) = &noTurn;
void (*waitForTurnAtSafePoint)(ThreadContext*, SubjectExecutionState) = &noTurnToWaitFor;

}  // namespace FuseLinks
