#pragma once

#include <sched.h>
#include <sys/types.h>

#include <atomic>
#include <cstdint>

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
  // At a thread's INTERP_ONLY_SIGNAL: the notices are taken. The control acts on neither
  // yet.
  static void handleDisableAffinityModeRequest(ThreadContext*) { disableAffinityModeRequested = false; }
  static void handleHighLoadAlert(ThreadContext*) { highLoadAlerted = false; }

  // Start-up, once: the mode word takes the initial mode and the process keeps only one of
  // modes 1 and 2 (1 with ALLOW_EXCLUSIVE_MODE, 2 otherwise). Entering mode 1 or 2 records
  // the calling thread's CPU affinity, which a forked child gets back.
  static void start(ThreadContext* context, std::int32_t initialMode);
  // In a forked child: in mode 1 or 2 with DYNAMIC_MEMORY_CONSISTENCY on, every thread
  // gets the recorded affinity back (in mode 1 a thread that refuses is passed over, in
  // mode 2 it ends the walk) and the mode becomes 0.
  static void resetAfterFork(ThreadContext* context);

  inline static bool exclusiveModePermitted = true;
  inline static bool affinityModePermitted = true;
  // The calling thread's affinity when mode 1 or 2 was entered (1024 CPUs), and the
  // affinity the mode binds threads to.
  inline static cpu_set_t originalAffinityMask{};
  inline static cpu_set_t affinityModeMask{};
  // How a thread's affinity is read and set (sched_getaffinity, sched_setaffinity by
  // thread id); tests replace them.
  inline static int (*readAffinity)(pid_t thread, std::size_t size, cpu_set_t* mask) = &sched_getaffinity;
  inline static int (*writeAffinity)(pid_t thread, std::size_t size, const cpu_set_t* mask) = &sched_setaffinity;

  // Around the host execve of a subject execve, in mode 1 or 2: the calling thread gets
  // back originalAffinityMask (a failure is logged), and is bound to affinityModeMask
  // again when the execve failed (a failure is an internal error in mode 2, logged in
  // mode 1). In other modes nothing.
  static void resetAffinityMaskForThread(ThreadContext* context);
  static void reEnableAffinityMaskForThread(ThreadContext* context);

  // Gives up the caller's turn when it holds it; leaving: the thread leaves its run loop.
  static void releaseTurn(ThreadContext* context, bool leaving);
  // At a safe point: in the exclusive mode, waits for the turn and then restarts the run
  // loop when a restart was requested meanwhile (at the state); clears inNativeSyscall.
  static void waitForTurnAtSafePoint(ThreadContext* context, SubjectExecutionState state);
  // After a system call: the thread's view of memory is made consistent for the mode in
  // force. Nothing is needed while the control is off (mode 0), nor yet in the other modes.
  static void ensureMemoryConsistent(ThreadContext* context);
  // Before a thread or a memory-sharing process is made: with the control off (mode 0)
  // nothing; modes 1 and 2 are kept as they are until the control samples its threads.
  static void reevaluateMode(ThreadContext* context);
  // Mappings other processes can share: the next re-evaluation no longer keeps the process
  // in the affinity mode (2), respectively the exclusive mode (1).
  static void disableAffinityModeReevaluation() { affinityModePermitted = false; }
  static void disableExclusiveModeReevaluation() { exclusiveModePermitted = false; }
};
