#include "translationController/common/MemoryConsistencyControl.h"

#include "subjectMachineStateManager/common/MachineStateLinks.h"
#include "subjectMachineStateManager/common/SafePointRestart.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "translationDataManager/common/RunModeWords.h"

void MemoryConsistencyControl::ensureMemoryConsistent(ThreadContext*) {}

namespace {

constexpr std::int32_t EXCLUSIVE_MODE = 1;

}  // namespace

void MemoryConsistencyControl::releaseTurn(ThreadContext* context, bool) {
  if (isStaticLockHeldBy(&turnLock, context)) releaseStaticLock(&turnLock, context);
}

void MemoryConsistencyControl::waitForTurnAtSafePoint(ThreadContext* context, SubjectExecutionState state) {
  if (memoryConsistencyMode != EXCLUSIVE_MODE || isStaticLockHeldBy(&turnLock, context)) {
    context->inNativeSyscall = 0;
    return;
  }
  acquireStaticLock(&turnLock, context);
  context->inNativeSyscall = 0;
  restartRunLoopIfRequested(context, state.address, &state.tag);
  context->inNativeSyscall = 0;
}

namespace {

// The thread manager takes the turn locks around a fork and gives up the turn when it
// evacuates a partition.
const bool turnLocksLinked =
    (MachineStateLinks::acquireTurnLocksBeforeFork = &MemoryConsistencyControl::acquireLocksBeforeFork,
     MachineStateLinks::releaseTurnLocksAfterFork = &MemoryConsistencyControl::releaseLocksAfterFork,
     MachineStateLinks::releaseTurnForEvacuation = &MemoryConsistencyControl::releaseTurnForEvacuation, true);

}  // namespace
