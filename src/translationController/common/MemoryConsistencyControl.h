#pragma once

#include <atomic>

#include "subjectMachineStateManager/Sx86/SubjectExecutionState.h"
#include "subjectMachineStateManager/common/BaseThreadContext.h"
#include "utilities/common/StaticLock.h"

// Memory-consistency control: the turn of the thread allowed to run in the exclusive mode.
class MemoryConsistencyControl {
 public:
  inline static quenlarkStaticLock_t turnLock = 0;
  inline static quenlarkStaticLock_t turnWaitLock = 0;

  // Fork order: turnLock, then turnWaitLock; released the other way round.
  static void acquireLocksBeforeFork(BaseThreadContext* context) {
    acquireStaticLock(&turnLock, context);
    acquireStaticLock(&turnWaitLock, context);
  }
  static void releaseLocksAfterFork(BaseThreadContext* context) {
    releaseStaticLock(&turnWaitLock, context);
    releaseStaticLock(&turnLock, context);
  }

  // Gives up the caller's turn, if it holds it, so that waiting threads can run.
  static void releaseTurnForEvacuation(BaseThreadContext* context) {
    if (isStaticLockHeldBy(&turnLock, context)) releaseStaticLock(&turnLock, context);
  }

  // Notices of the daemon's CPU-load monitor, kept until the control acts on them: the CPU
  // this process was given is overloaded; another process asks this one to leave the
  // affinity mode.
  inline static std::atomic<bool> highLoadAlerted{false};
  inline static std::atomic<bool> disableAffinityModeRequested{false};
  static void notifyOfHighLoadAlert() { highLoadAlerted = true; }
  static void notifyOfDisableAffinityModeRequest() { disableAffinityModeRequested = true; }

  // Gives up the caller's turn when it holds it; leaving: the thread leaves its run loop.
  static void releaseTurn(ThreadContext* context, bool leaving);
  // At a safe point: in the exclusive mode, waits for the turn and then restarts the run
  // loop when a restart was requested meanwhile (at the state); clears inNativeSyscall.
  static void waitForTurnAtSafePoint(ThreadContext* context, SubjectExecutionState state);
  // After a system call: the thread's view of memory is made consistent for the mode in
  // force. Nothing is needed while the control is off (mode 0), nor yet in the other modes.
  static void ensureMemoryConsistent(ThreadContext* context);
};
