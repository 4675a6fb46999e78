// The turn of the exclusive mode: one subject thread runs at a time; the turn passes at
// safe points, and waiters that wait too long kick the owner to its next safe point.
#include <sched.h>

#include <cerrno>
#include <ctime>

#include "errorManager/jx/common/Report.h"
#include "subjectMachineStateManager/common/SafePointRestart.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/exceptions/common/InterpOnlySignal.h"
#include "translationController/common/MemoryConsistencyControl.h"
#include "translationController/common/TranslationControllerSwitches.h"
#include "translationDataManager/common/RunModeWords.h"
#include "translationDataManager/common/TurnHolderCount.h"
#include "translationDataManager/subjectCodeManager/CodeManagerLock.h"

namespace {

// A waiter sleeps in slices of this length.
constexpr long WAIT_SLICE_NANOSECONDS = 20 * 1000 * 1000;
// Fast entries while others wait, after which an entering thread yields once.
constexpr std::uint32_t BUSY_ENTRIES_BEFORE_YIELD = 100;
// Waits after which a waiter samples the load.
constexpr std::uint32_t WAITS_BETWEEN_SAMPLES = 250;
// More waiters than this do not count as waiting in a native call.
constexpr std::int32_t WAITERS_COUNTED_RUNNABLE = 4;
// Failed kicks that are logged; the next one is an internal error.
constexpr std::uint32_t FAILED_KICKS_LOGGED = 10;
// Slices after which an unanswered kick is sent again.
constexpr std::uint32_t KICK_RESEND_TIMEOUTS = 50;

using Control = MemoryConsistencyControl;

bool inExclusiveMode() { return memoryConsistencyMode == Control::EXCLUSIVE_MODE; }

bool reevaluationIsWanted() { return DYNAMIC_MEMORY_CONSISTENCY && Control::sampleLoad(); }

bool takeTurn(ThreadContext* context) {
  if (!tryAcquireStaticLock(&Control::turnLock, context)) return false;
  Control::turnOwner = context->threadId;
  if (countTurnHolders) noteTurnTaken();
  return true;
}

// The turn's lock is given up right after.
void giveTurn() {
  Control::turnOwner = 0;
  if (countTurnHolders) noteTurnGiven();
}

}  // namespace

void MemoryConsistencyControl::resetTurn() {
  turnOwner = 0;
  turnWaiters = 0;
  kickSent = false;
  reevaluationWanted = false;
  waitCallCount = 0;
  busyEntryCount = 0;
  timedOutWaiters = 0;
  turnHoldersNow = 0;
  initialiseStaticLock(&turnLock);
  initialiseStaticLock(&turnWaitLock);
  turnCondition = LinuxCondVar{};
}

void MemoryConsistencyControl::waitForTurn(ThreadContext* context) {
  if (turnOwner == 0 && timedOutWaiters == 0) {
    if (turnWaiters > 0 && busyEntryCount++ > BUSY_ENTRIES_BEFORE_YIELD) {
      busyEntryCount = 0;
      sched_yield();
    }
    if (takeTurn(context)) return;
  }
  acquireStaticLockNoContext(&turnWaitLock);
  // Beyond a few waiters, the waiting threads count as runnable.
  if (turnWaiters > WAITERS_COUNTED_RUNNABLE) context->inNativeSyscall = 0;
  if (waitCallCount++ > WAITS_BETWEEN_SAMPLES) {
    waitCallCount = 0;
    reevaluationWanted = reevaluationIsWanted();
  }
  std::uint32_t timeouts = 0;
  std::uint32_t failedKicks = 0;
  const struct timespec slice = {0, WAIT_SLICE_NANOSECONDS};
  for (;;) {
    turnWaiters += 1;
    const int woken = turnCondition.timedWait(context, &turnWaitLock, &slice, false, false);
    turnWaiters -= 1;
    bool kick = false;
    if (woken != 0) {
      timeouts += 1;
      if (timeouts == 1) {
        timedOutWaiters += 1;
      } else {
        reevaluationWanted = reevaluationIsWanted();
        // A kick the owner has not answered for a while (it came in while the owner could
        // not take it) is sent again.
        if (kickSent && timeouts % KICK_RESEND_TIMEOUTS != 0)
          context->inNativeSyscall = 0;
        else
          kick = true;
      }
    }
    if (kick) {
      // The owner is brought to its safe point, where it passes the turn; an owner that is
      // gone counts as kicked.
      const std::uint32_t owner = turnOwner;
      if (owner != 0 && signalThread(static_cast<int>(owner), INTERP_ONLY_SIGNAL) != 0 && errno != ESRCH) {
        const int error = errno;
        if (++failedKicks <= FAILED_KICKS_LOGGED)
          reportLogRecord("Unexpected failure in tkill; errno: %d, pid %d, timeouts: %d", error,
                          static_cast<int>(owner), static_cast<int>(timeouts));
        else
          reportInternalError("Repeated failure in tkill; errno: %d, pid %d, timeouts: %d", error,
                              static_cast<int>(owner), static_cast<int>(timeouts));
      } else {
        kickSent = true;
      }
    }
    if (!inExclusiveMode()) break;
    if (turnOwner != 0 && !reevaluationWanted) continue;
    if (takeTurn(context)) break;
    leaveCurrentPartition(context);
  }
  if (timeouts >= 1) timedOutWaiters -= 1;
  kickSent = false;
  releaseStaticLockNoContext(&turnWaitLock);
}

void MemoryConsistencyControl::releaseTurn(ThreadContext* context, bool leaving) {
  if (!isStaticLockHeldBy(&turnLock, context)) return;
  giveTurn();
  releaseStaticLock(&turnLock, context);
  acquireStaticLockNoContext(&turnWaitLock);
  if (turnWaiters > 0) {
    if (!leaving && inExclusiveMode())
      turnCondition.signal();
    else
      turnCondition.broadcast();
  }
  releaseStaticLockNoContext(&turnWaitLock);
}

void MemoryConsistencyControl::releaseTurnForEvacuation(BaseThreadContext* context) {
  releaseTurn(static_cast<ThreadContext*>(context), true);
}

void MemoryConsistencyControl::waitForTurnAtSafePoint(ThreadContext* context, SubjectExecutionState state) {
  if (!inExclusiveMode() || isStaticLockHeldBy(&turnLock, context)) {
    context->inNativeSyscall = 0;
    return;
  }
  waitForTurn(context);
  if (reevaluationWanted) {
    releaseTurn(context, false);
    exclusiveModePermitted = false;
    reevaluateMode(context);
  }
  context->inNativeSyscall = 0;
  restartRunLoopIfRequested(context, state.address, &state.tag);
  context->inNativeSyscall = 0;
}

void MemoryConsistencyControl::acquireLocksBeforeFork(BaseThreadContext* base) {
  ThreadContext* context = static_cast<ThreadContext*>(base);
  // An owner running subject code passes the turn only at a safe point: in the exclusive
  // mode the forking thread waits for it as a waiter does, kicking it; an owner left from
  // that mode is kicked once, and passes the turn for good.
  while (!isStaticLockHeldBy(&turnLock, context)) {
    if (inExclusiveMode()) {
      waitForTurn(context);
      continue;
    }
    if (tryAcquireStaticLock(&turnLock, context)) {
      if (countTurnHolders) noteTurnTaken();
      break;
    }
    const std::uint32_t owner = turnOwner;
    if (owner != 0) signalThread(static_cast<int>(owner), INTERP_ONLY_SIGNAL);
    acquireStaticLock(&turnLock, context);
    if (countTurnHolders) noteTurnTaken();
  }
  acquireStaticLock(&turnWaitLock, context);
}

void MemoryConsistencyControl::releaseLocksAfterFork(BaseThreadContext* context) {
  releaseStaticLock(&turnWaitLock, context);
  giveTurn();
  releaseStaticLock(&turnLock, context);
}
