#pragma once

#include <sched.h>
#include <sys/types.h>

#include <atomic>
#include <cstdint>

#include "subjectMachineStateManager/Sx86/SubjectExecutionState.h"
#include "subjectMachineStateManager/common/BaseThreadContext.h"
#include "utilities/common/LinuxCondVar.h"
#include "utilities/common/StaticLock.h"

struct CacheHeader;
struct CacheablePartitionInfo;

// Memory-consistency control: how much the translator does about x86's strong memory
// ordering, per process, raised at run time as threads, shared memory and load appear.
// Modes: 0 none; 1 exclusive (one subject thread runs at a time, the turn passing at safe
// points, all threads bound to one CPU); 2 affinity (all threads bound to one CPU chosen
// with the daemon's CPU-load service); 4 memory-ordered code. The mode only rises; a
// process uses at most one of modes 1 and 2.
class MemoryConsistencyControl {
 public:
  static constexpr std::int32_t NO_MEASURES = 0;
  static constexpr std::int32_t EXCLUSIVE_MODE = 1;
  static constexpr std::int32_t AFFINITY_MODE = 2;
  static constexpr std::int32_t MEMORY_ORDERED_MODE = 4;
  // The affinity sets exchanged with the kernel: 128 bytes, 1024 CPUs.
  static constexpr std::size_t AFFINITY_BYTES = 128;
  static constexpr int LOAD_SAMPLES = 5;

  // --- The turn of the exclusive mode. turnLock is held by the owner with its context;
  // turnWaitLock, taken without a context, guards the waiting fields.
  inline static quenlarkStaticLock_t turnLock = 0;
  inline static quenlarkStaticLock_t turnWaitLock = 0;
  inline static LinuxCondVar turnCondition{};
  inline static std::atomic<std::uint32_t> turnOwner{0};
  inline static std::int32_t turnWaiters = 0;
  inline static std::atomic<bool> kickSent{false};
  inline static std::atomic<bool> reevaluationWanted{false};
  inline static std::uint32_t waitCallCount = 0;
  inline static std::uint32_t busyEntryCount = 0;
  inline static std::atomic<std::uint32_t> timedOutWaiters{0};

  // Fork order: turnLock, then turnWaitLock; released the other way round. The turn is
  // asked for as a waiter does, so that an owner running subject code is kicked to its
  // safe point.
  static void acquireLocksBeforeFork(BaseThreadContext* context);
  static void releaseLocksAfterFork(BaseThreadContext* context);

  // Partition evacuation gives up the caller's turn, waking every waiter.
  static void releaseTurnForEvacuation(BaseThreadContext* context);

  // --- Load samples: threads minus those waiting in a native system call.
  inline static std::uint32_t runnableSamples[LOAD_SAMPLES] = {};
  inline static std::int32_t sampleIndex = 0;
  inline static std::uint32_t allRunnableSamples = 0;  // samples with no thread in a call; never reset
  // Takes one sample; true when the load is too high for modes 1 and 2.
  static bool sampleLoad();

  // --- The daemon's notices. The listener thread only sets a flag and signals a subject
  // thread (the first one, or another live one once it is gone); the signalled thread acts
  // at its INTERP_ONLY_SIGNAL.
  inline static std::atomic<bool> highLoadAlertPending{false};
  inline static std::atomic<bool> disableAffinityRequestPending{false};
  static void notifyOfHighLoadAlert();
  static void notifyOfDisableAffinityModeRequest();
  static void handleDisableAffinityModeRequest(ThreadContext* context);
  static void handleHighLoadAlert(ThreadContext* context);

  // Start-up, once: the initial mode, one of modes 1 and 2 kept (1 with
  // ALLOW_EXCLUSIVE_MODE, 2 otherwise; no later mode 1 under the classic exception
  // mechanism), the partition records refreshed; a mode other than 0 raises the
  // partition-manager mode to 63, and modes 1 and 2 bind the threads: to the daemon's CPU,
  // or, when it has none to give (its first samples not yet taken), to the CPU the caller
  // runs on, so that the mode holds from the start.
  static void start(ThreadContext* context, std::int32_t initialMode);
  // In a forked child: in mode 1 or 2 with DYNAMIC_MEMORY_CONSISTENCY on, every thread
  // gets the recorded affinity back (in mode 1 a thread that refuses is passed over, in
  // mode 2 it ends the walk) and the mode becomes 0.
  static void resetAfterFork(ThreadContext* context);

  // Raises the mode to newMode (true when the process is in it or above afterwards). The
  // caller gives up its partition and restarts its run loop at its next safe point.
  static bool switchToMemoryConsistentMode(ThreadContext* context, std::int32_t newMode);
  // Before a thread or a memory-sharing process is made, at a daemon request and when a
  // waiter asks: stays in mode 1 or 2 while it is permitted and the load is not too high,
  // else tries the higher modes in rising order, ending at 4.
  static void reevaluateMode(ThreadContext* context);

  inline static std::atomic<bool> exclusiveModePermitted{true};
  inline static std::atomic<bool> affinityModePermitted{true};
  // The calling thread's affinity when mode 1 or 2 was entered (1024 CPUs), and the
  // affinity the mode binds threads to (the daemon's CPU alone).
  inline static cpu_set_t originalAffinityMask{};
  inline static cpu_set_t affinityModeMask{};

  // --- What the control asks of the host, the daemon and the code manager; tests replace
  // them. A thread's affinity read and set by thread id (0: the caller).
  inline static int (*readAffinity)(pid_t thread, std::size_t size, cpu_set_t* mask) = &sched_getaffinity;
  inline static int (*writeAffinity)(pid_t thread, std::size_t size, const cpu_set_t* mask) = &sched_setaffinity;
  // The daemon's least loaded CPU, watched for load from then on (negative: none).
  static std::int32_t (*cpuFromDaemon)(ThreadContext* context);
  static void (*endDaemonLoadWatch)(ThreadContext* context);
  // A signal to one host thread (tkillWithRetries): 0, or -1 with errno.
  static int (*signalThread)(int threadId, int signal);
  // The CPU the calling thread runs on (sched_getcpu), negative when unknown.
  static int (*currentCpu)();
  // The subject threads' host ids (array new; the caller frees with array delete).
  static std::uint32_t* (*subjectThreadIds)(std::uint32_t* count);
  // Every host thread of the process by id, the translator's own among them (the daemon
  // listener, watchers), as the kernel lists them; same form.
  static std::uint32_t* (*processThreadIds)(std::uint32_t* count);
  // Throws every translation away and puts every area into the ordered view (mode 4),
  // with memoryMapLock and the code-manager lock held.
  static void (*dropUnorderedCode)(ThreadContext* context);
  // The partition records take the current mode.
  static void (*refreshRecordedModes)();
  // Sets the partition-manager mode at start; raises it after a switch.
  static void (*setPartitionManagerMode)(ThreadContext* context, std::uint32_t mode);
  static void (*raisePartitionManagerMode)(ThreadContext* context, std::uint32_t bits);

  // Around the host execve of a subject execve, in mode 1 or 2: the calling thread gets
  // back originalAffinityMask (a failure is logged), and is bound to affinityModeMask
  // again when the execve failed (a failure is an internal error in mode 2, logged in
  // mode 1). In other modes nothing.
  static void resetAffinityMaskForThread(ThreadContext* context);
  static void reEnableAffinityMaskForThread(ThreadContext* context);

  // In the exclusive mode: the caller waits for the turn (it may come back without it when
  // the mode changed or a re-evaluation is wanted).
  static void waitForTurn(ThreadContext* context);
  // Gives up the caller's turn when it holds it; leaving: the thread leaves its run loop
  // or its partition (every waiter is woken).
  static void releaseTurn(ThreadContext* context, bool leaving);
  // At a safe point: in the exclusive mode, waits for the turn (re-evaluating when a
  // waiter asked for it) and then restarts the run loop when a restart was requested
  // meanwhile (at the state); clears inNativeSyscall.
  static void waitForTurnAtSafePoint(ThreadContext* context, SubjectExecutionState state);
  // No owner, no waiters, flags clear, locks and condition fresh.
  static void resetTurn();

  // After a system call and when a thread starts: in mode 2 the thread's affinity must
  // still be the mode's; one changed from outside (another process may set it) is logged
  // and the process leaves mode 2 for mode 4. A mask that cannot be read is an internal
  // error.
  static void ensureMemoryConsistent(ThreadContext* context);

  // Mappings other processes can share, a tracer, another process's affinity request:
  // the next re-evaluation no longer keeps the process in the affinity mode (2),
  // respectively the exclusive mode (1).
  static void disableAffinityModeReevaluation() { affinityModePermitted = false; }
  static void disableExclusiveModeReevaluation() { exclusiveModePermitted = false; }

  // The mode as a shared-cache header records it (modes 1 and 2 make the code of mode 0),
  // and as a partition or compatibility record does.
  static std::int32_t cacheConsistencyMode();
  static void recordCacheConsistencyMode(CacheHeader* header);
  static void recordModeInRecord(CacheablePartitionInfo* record);

 private:
  // Binds every host thread of the process to the daemon's CPU (or, when it gives none and
  // ownCpuWhenRefused is set, to ownCpu): the subject threads, then the translator's own;
  // false when there is no CPU or a thread refuses outside mode 1.
  static bool bindThreadsToOneCpu(ThreadContext* context, bool ownCpuWhenRefused);
  // The CPU the caller runs on when the recorded affinity allows it, else the first one
  // that affinity allows; -1 when it allows none.
  static std::int32_t ownCpu();
  // Gives every host thread of the process originalAffinityMask back.
  static void restoreOriginalAffinity();
  // Sets the mask on the process's threads other than the subject threads listed; a
  // thread that ended since the listing is passed over. False when one refused.
  static bool setAffinityOfOtherThreads(const std::uint32_t* subjects, std::uint32_t subjectCount,
                                        const cpu_set_t* mask);
  // Sends INTERP_ONLY_SIGNAL to the first thread, or to another live one once it is gone.
  static void signalFirstThread();
};
