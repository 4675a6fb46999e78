/*
 * Raises a process's measures for x86 memory ordering from mode 0 towards mode 4 as load and
 * sharing grow. After start sets the first mode, reevaluateMode samples the load and picks a
 * candidate, and switchToMemoryConsistentMode carries it out under memoryMapLock and then
 * codeManagerLock. Modes 1 and 2 rest on one CPU mask written to the process's threads, with the
 * earlier mask kept for the way back; mode 4 discards the translations instead. The remaining
 * methods check, lift or restore the binding around system calls, execve and fork, and pass the
 * mode on to cache headers and records.
 */
#include "translationController/common/MemoryConsistencyControl.h"

#include <dirent.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "errorManager/jx/common/Report.h"
#include "jxDaemon/client/QuenlarkServerChannel.h"
#include "jxDaemon/common/CacheIdentity.h"
#include "subjectMachineStateManager/common/CommonThreadManager.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/exceptions/common/ExceptionMechanism.h"
#include "translationController/common/TranslationControllerSwitches.h"
#include "translationDataManager/common/RunModeWords.h"
#include "translationDataManager/subjectCodeManager/CodeManager.h"
#include "translationDataManager/subjectCodeManager/CodeManagerLock.h"
#include "translationDataManager/subjectCodeManager/PartitionManagerMode.h"
#include "utilities/Tlinux/HostCpu.h"
#include "utilities/common/ThreadSignals.h"
#include "utilities/memoryManager/common/RangeMemoryManager.h"

namespace {

// The partition-manager mode a mode other than 0 needs: turns and requests pass at the
// fully precise mechanism's safe points.
constexpr std::uint32_t PRECISE_PARTITION_MODE = 63;
// The view every area is put into for memory-ordered code.
constexpr AddressSpaceIDValue ORDERED_VIEW = 0;

using Control = MemoryConsistencyControl;

// The modes that rest on a CPU binding: 1 and 2 give true, 0 and 4 give false.
bool bindsThreadsToOneCpu(std::int32_t mode) { return mode == Control::EXCLUSIVE_MODE || mode == Control::AFFINITY_MODE; }

// Gives -1 without a context, a channel or a connection, which bindThreadsToOneCpu treats like a
// daemon with no CPU to offer: it falls back to ownCpu or fails.
std::int32_t askDaemonForCpu(ThreadContext* context) {
  QuenlarkServerChannel* channel = context != nullptr ? context->serverChannel : nullptr;
  if (channel == nullptr || !channel->isConnected()) return -1;
  return channel->getCpuAndWatch(context);
}

void endLoadWatchOfDaemon(ThreadContext* context) {
  QuenlarkServerChannel* channel = context != nullptr ? context->serverChannel : nullptr;
  if (channel != nullptr && channel->isConnected()) channel->endCpuLoadWatch();
}

// Without a thread manager the count is 0 and the list null, so the callers' loops do nothing and
// their array delete of null has no effect.
std::uint32_t* threadIdsOfThreadManager(std::uint32_t* count) {
  if (theThreadManager != nullptr) return theThreadManager->getTidList(count);
  *count = 0;
  return nullptr;
}

// The kernel's list of the process's tasks; nothing when it cannot be read.
std::uint32_t* threadIdsOfProcess(std::uint32_t* count) {
  *count = 0;
  DIR* directory = opendir("/proc/self/task");
  if (directory == nullptr) return nullptr;
  std::uint32_t capacity = 16;
  std::uint32_t* ids = new std::uint32_t[capacity];
  while (dirent* entry = readdir(directory)) {
    char* end = nullptr;
    const unsigned long id = std::strtoul(entry->d_name, &end, 10);
    // Passes over names that are not whole numbers: for "." strtoul consumes nothing and end stays
    // at the start of the name.
    if (end == entry->d_name || *end != '\0' || id == 0) continue;
    // Doubles a full array before the next id is stored: the 17th id finds the count equal to the
    // capacity of 16 and moves the list to 32 slots.
    if (*count == capacity) {
      std::uint32_t* larger = new std::uint32_t[capacity * 2];
      std::memcpy(larger, ids, capacity * sizeof *ids);
      delete[] ids;
      ids = larger;
      capacity *= 2;
    }
    ids[(*count)++] = static_cast<std::uint32_t>(id);
  }
  closedir(directory);
  return ids;
}

// With a count of 0 the list is not read and may be null; setAffinityOfOtherThreads then treats no
// thread as a subject thread.
bool listed(std::uint32_t id, const std::uint32_t* ids, std::uint32_t count) {
  for (std::uint32_t i = 0; i < count; ++i)
    if (ids[i] == id) return true;
  return false;
}

// Without a code manager the flush is skipped, but the areas still move to the ordered view.
void flushAndOrderAllAreas(ThreadContext* context) {
  if (theCodeManager != nullptr) theCodeManager->flushAllPartitions(context);
  RangeMemoryManager::promoteAllAreasToView(ORDERED_VIEW);
}

void refreshModesOfCodeManager() {
  if (theCodeManager != nullptr) theCodeManager->refreshConsistencyModes();
}

// The code-manager lock around the records' refresh at start; none before a code
// manager exists.
void refreshModesUnderLock(ThreadContext* context) {
  if (theCodeManager == nullptr || context == nullptr) {
    Control::refreshRecordedModes();
    return;
  }
  acquireCodeManagerLock(context);
  Control::refreshRecordedModes();
  releaseStaticLock(&codeManagerLock, context);
}

struct ThreadCount {
  std::uint32_t threads = 0;
  std::uint32_t inNativeCall = 0;
};

// A null context counts as a thread outside a native call, and so as runnable in sampleLoad.
bool countThread(ThreadContext* context, void* data) {
  ThreadCount* count = static_cast<ThreadCount*>(data);
  count->threads += 1;
  if (context != nullptr && context->inNativeSyscall != 0) count->inNativeCall += 1;
  return true;
}

}  // namespace

// Function addresses are constants, so these pointers are set before any dynamic initialisation
// runs.
std::int32_t (*MemoryConsistencyControl::cpuFromDaemon)(ThreadContext*) = &askDaemonForCpu;
void (*MemoryConsistencyControl::endDaemonLoadWatch)(ThreadContext*) = &endLoadWatchOfDaemon;
int (*MemoryConsistencyControl::signalThread)(int, int) = &tkillWithRetries;
int (*MemoryConsistencyControl::currentCpu)() = &sched_getcpu;
std::uint32_t* (*MemoryConsistencyControl::subjectThreadIds)(std::uint32_t*) = &threadIdsOfThreadManager;
std::uint32_t* (*MemoryConsistencyControl::processThreadIds)(std::uint32_t*) = &threadIdsOfProcess;
void (*MemoryConsistencyControl::dropUnorderedCode)(ThreadContext*) = &flushAndOrderAllAreas;
void (*MemoryConsistencyControl::refreshRecordedModes)() = &refreshModesOfCodeManager;
// The leading :: names the free function; without it the name would find the member being
// initialised.
void (*MemoryConsistencyControl::setPartitionManagerMode)(ThreadContext*, std::uint32_t) = &::setPartitionManagerMode;
void (*MemoryConsistencyControl::raisePartitionManagerMode)(ThreadContext*, std::uint32_t) =
    &::raisePartitionManagerMode;

// Averages the last five runnable counts in a ring whose unused slots count as zero, so load shows
// gradually: a first sample of 10 gives 10 / 5 = 2, a second one 20 / 5 = 4. The division drops
// the remainder, and the average must exceed the limit, not just reach it. Separately, the sixth
// sample with no thread in a native call makes this and every later result true.
bool MemoryConsistencyControl::sampleLoad() {
  ThreadCount count;
  if (theThreadManager != nullptr) theThreadManager->forEachThread(&countThread, &count);
  if (count.inNativeCall == 0) allRunnableSamples += 1;
  runnableSamples[static_cast<std::uint32_t>(sampleIndex) % LOAD_SAMPLES] = count.threads - count.inNativeCall;
  sampleIndex += 1;
  std::int64_t sum = 0;
  for (std::uint32_t sample : runnableSamples) sum += static_cast<std::int32_t>(sample);
  return sum / LOAD_SAMPLES > static_cast<std::int64_t>(THREADS_ALLOWED_IN_AFFINITY_MODE) || allRunnableSamples >= 6;
}

void MemoryConsistencyControl::start(ThreadContext* context, std::int32_t initialMode) {
  // Stored before any binding because bindThreadsToOneCpu reads it: in mode 1 threads that refuse
  // are then passed over.
  memoryConsistencyMode = initialMode;
  hostFullBarrier();
  if (ALLOW_EXCLUSIVE_MODE)
    affinityModePermitted = false;
  else
    exclusiveModePermitted = false;
  // The turn passes when its owner is kicked to a safe point, which only the fully precise
  // mechanism gives: under the classic one the owner defers the kick while it holds the
  // turn, so the exclusive mode is never entered later.
  if (!preciseMechanismActive) exclusiveModePermitted = false;
  addressSpaceIDsInUse = true;
  refreshModesUnderLock(context);
  // Mode 0 stops here, after the permissions and records are set, since a later switch relies on
  // the permissions.
  if (initialMode == NO_MEASURES) return;
  setPartitionManagerMode(context, PRECISE_PARTITION_MODE);
  if (initialMode == EXCLUSIVE_MODE) resetTurn();
  if (bindsThreadsToOneCpu(initialMode)) bindThreadsToOneCpu(context, true);
}

// The caller's mask is recorded first because ownCpu chooses from it and restoreOriginalAffinity
// hands it back. Tolerance for refusals follows the current mode, not the target: during a switch
// from 0 to 1 the mode is still 0, so one refusal fails the binding.
bool MemoryConsistencyControl::bindThreadsToOneCpu(ThreadContext* context, bool ownCpuWhenRefused) {
  readAffinity(0, AFFINITY_BYTES, &originalAffinityMask);
  std::int32_t cpu = cpuFromDaemon(context);
  if (cpu < 0 && ownCpuWhenRefused) cpu = ownCpu();
  // The mask has 128 * 8 = 1024 bits, so CPU 1023 is the last accepted and 1024 is turned down
  // before CPU_SET.
  if (cpu < 0 || static_cast<std::size_t>(cpu) >= AFFINITY_BYTES * 8) return false;
  CPU_ZERO(&affinityModeMask);
  CPU_SET(static_cast<std::size_t>(cpu), &affinityModeMask);
  std::uint32_t count = 0;
  std::uint32_t* threads = subjectThreadIds(&count);
  bool bound = true;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (writeAffinity(static_cast<pid_t>(threads[i]), AFFINITY_BYTES, &affinityModeMask) == 0) continue;
    // At start in mode 1 a thread that cannot be bound is passed over.
    if (memoryConsistencyMode == EXCLUSIVE_MODE) continue;
    bound = false;
    break;
  }
  // The translator's own threads too: no host thread of the process runs elsewhere.
  if (bound && !setAffinityOfOtherThreads(threads, count, &affinityModeMask) &&
      memoryConsistencyMode != EXCLUSIVE_MODE)
    bound = false;
  delete[] threads;
  return bound;
}

// Subject threads are skipped because the callers write their masks themselves. A refusal makes
// the result false but does not stop the walk, so the remaining threads are still tried.
bool MemoryConsistencyControl::setAffinityOfOtherThreads(const std::uint32_t* subjects, std::uint32_t subjectCount,
                                                         const cpu_set_t* mask) {
  std::uint32_t count = 0;
  std::uint32_t* threads = processThreadIds(&count);
  bool set = true;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (listed(threads[i], subjects, subjectCount)) continue;
    if (writeAffinity(static_cast<pid_t>(threads[i]), AFFINITY_BYTES, mask) != 0 && errno != ESRCH) set = false;
  }
  delete[] threads;
  return set;
}

// With an original mask of CPUs 2 and 3, a caller running on 3 gets 3, while one reported on 5
// gets 2, the lowest allowed.
std::int32_t MemoryConsistencyControl::ownCpu() {
  const int running = currentCpu();
  if (running >= 0 && static_cast<std::size_t>(running) < AFFINITY_BYTES * 8 &&
      CPU_ISSET(static_cast<std::size_t>(running), &originalAffinityMask))
    return running;
  for (std::size_t cpu = 0; cpu < AFFINITY_BYTES * 8; ++cpu)
    if (CPU_ISSET(cpu, &originalAffinityMask)) return static_cast<std::int32_t>(cpu);
  return -1;
}

// Every thread gets the same mask, the one read from the thread that did the binding, whatever its
// own was before.
void MemoryConsistencyControl::restoreOriginalAffinity() {
  std::uint32_t count = 0;
  std::uint32_t* threads = subjectThreadIds(&count);
  for (std::uint32_t i = 0; i < count; ++i)
    writeAffinity(static_cast<pid_t>(threads[i]), AFFINITY_BYTES, &originalAffinityMask);
  setAffinityOfOtherThreads(threads, count, &originalAffinityMask);
  delete[] threads;
}

// From mode 0 no sample is taken: the permitted modes are tried in rising order, and 4 follows
// when they fail. In mode 2 under high load neither lower candidate passes its comparison, so
// control falls through to mode 4.
void MemoryConsistencyControl::reevaluateMode(ThreadContext* context) {
  if (!DYNAMIC_MEMORY_CONSISTENCY) return;
  const std::int32_t mode = memoryConsistencyMode;
  if (mode == MEMORY_ORDERED_MODE) return;
  // The && order matters: a mode that is no longer permitted is left without taking a sample.
  if (mode == EXCLUSIVE_MODE && exclusiveModePermitted && !sampleLoad()) return;
  if (mode == AFFINITY_MODE && affinityModePermitted && !sampleLoad()) return;
  if (exclusiveModePermitted && mode < EXCLUSIVE_MODE && switchToMemoryConsistentMode(context, EXCLUSIVE_MODE)) return;
  if (affinityModePermitted && mode < AFFINITY_MODE && switchToMemoryConsistentMode(context, AFFINITY_MODE)) return;
  switchToMemoryConsistentMode(context, MEMORY_ORDERED_MODE);
}

// The locks are taken as memoryMapLock, then codeManagerLock, and released in reverse; the
// caller's partition is left before either. Returns false only when the new mode could not be
// entered, and the old mode then stays in force.
bool MemoryConsistencyControl::switchToMemoryConsistentMode(ThreadContext* context, std::int32_t newMode) {
  leaveCurrentPartition(context);
  acquireMemoryManagerLock(context);
  acquireCodeManagerLock(context);
  // Read under the locks, since another thread may have raised the mode meanwhile: a request for 2
  // that finds 4 returns true and changes nothing.
  const std::int32_t oldMode = memoryConsistencyMode;
  if (oldMode >= newMode) {
    releaseStaticLock(&codeManagerLock, context);
    releaseStaticLock(&memoryMapLock, context);
    return true;
  }
  // Waiters stop waiting for a turn that no longer matters.
  if (oldMode == EXCLUSIVE_MODE) reevaluationWanted = true;
  bool switched = true;
  if (newMode == MEMORY_ORDERED_MODE) {
    dropUnorderedCode(context);
    // The caller's code is gone: it goes on through its run loop.
    if (context != nullptr) {
      context->currentPartition = nullptr;
      context->restartRequested = 1;
    }
    memoryConsistencyMode = MEMORY_ORDERED_MODE;
    hostWriteBarrier();
    // From here reevaluateMode returns at once, as no higher mode exists. The barrier above puts
    // the mode's store ahead of this one.
    DYNAMIC_MEMORY_CONSISTENCY = false;
    hostFullBarrier();
  } else if (newMode == AFFINITY_MODE) {
    // No fallback to the caller's own CPU here: without a CPU from the daemon the switch fails,
    // and reevaluateMode goes on to a higher mode.
    switched = bindThreadsToOneCpu(context, false);
  } else if (newMode == EXCLUSIVE_MODE) {
    resetTurn();
    switched = bindThreadsToOneCpu(context, false);
  } else {
    switched = false;
  }
  if (switched) {
    // Stored only after the binding succeeded, so the mode does not claim a binding that was
    // refused.
    memoryConsistencyMode = newMode;
    hostFullBarrier();
    // Tests the old mode: going from 2 to 4 lifts the binding and ends the daemon's watch, while
    // going from 0 has neither to undo.
    if (bindsThreadsToOneCpu(oldMode)) {
      restoreOriginalAffinity();
      endDaemonLoadWatch(context);
    }
  } else {
    reportLogRecord("%d: Failed to switch to mode %d", context != nullptr ? static_cast<int>(context->threadId) : 0,
                    static_cast<int>(newMode));
  }
  // The code-manager lock is already held, so the records are refreshed directly and not through
  // refreshModesUnderLock.
  refreshRecordedModes();
  endTranslationSuspension();
  releaseStaticLock(&codeManagerLock, context);
  addressSpaceIDsInUse = true;
  releaseStaticLock(&memoryMapLock, context);
  // Turns and requests pass at the fully precise mechanism's safe points.
  if (switched) raisePartitionManagerMode(context, PRECISE_PARTITION_MODE);
  return switched;
}

void MemoryConsistencyControl::ensureMemoryConsistent(ThreadContext* context) {
  if (memoryConsistencyMode != AFFINITY_MODE) return;
  cpu_set_t current;
  // The comparison below covers all 128 bytes, so bytes the read leaves alone must be zero, as
  // they are in affinityModeMask.
  CPU_ZERO(&current);
  if (readAffinity(0, AFFINITY_BYTES, &current) != 0 || CPU_COUNT(&current) < 1)
    reportInternalError("Failed to read current affinity mask: No cpus allocated.");
  if (std::memcmp(&current, &affinityModeMask, AFFINITY_BYTES) == 0) return;
  // Another process may set this one's affinity: the process leaves the binding mode for
  // memory-ordered code, which needs none.
  reportLogRecord("Affinity mask changed unexpectedly.");
  // Cleared before the switch so that a later re-evaluation does not keep or choose mode 2.
  affinityModePermitted = false;
  switchToMemoryConsistentMode(context, MEMORY_ORDERED_MODE);
}

std::int32_t MemoryConsistencyControl::cacheConsistencyMode() {
  const std::int32_t mode = memoryConsistencyMode;
  return bindsThreadsToOneCpu(mode) ? NO_MEASURES : mode;
}

void MemoryConsistencyControl::recordCacheConsistencyMode(CacheHeader* header) {
  header->memoryConsistentCode = cacheConsistencyMode();
}

// Unlike the cache header, the record takes the mode unreduced: in mode 2 it holds 2 where the
// header holds 0.
void MemoryConsistencyControl::recordModeInRecord(CacheablePartitionInfo* record) {
  record->memoryConsistentCode = memoryConsistencyMode;
}

void MemoryConsistencyControl::resetAffinityMaskForThread(ThreadContext*) {
  if (!bindsThreadsToOneCpu(memoryConsistencyMode)) return;
  if (writeAffinity(0, AFFINITY_BYTES, &originalAffinityMask) != 0) reportLogRecord("Cannot set original affinity mask");
}

void MemoryConsistencyControl::reEnableAffinityMaskForThread(ThreadContext*) {
  // One read serves both the test and the choice of report below, so they agree on the mode.
  const std::int32_t mode = memoryConsistencyMode;
  if (!bindsThreadsToOneCpu(mode)) return;
  if (writeAffinity(0, AFFINITY_BYTES, &affinityModeMask) == 0) return;
  if (mode == AFFINITY_MODE) reportInternalError("Cannot re-enable current affinity mask");
  reportLogRecord("Cannot re-enable current affinity mask");
}

// With DYNAMIC_MEMORY_CONSISTENCY off the child keeps both mode and binding.
void MemoryConsistencyControl::resetAfterFork(ThreadContext*) {
  const std::int32_t mode = memoryConsistencyMode;
  if (!DYNAMIC_MEMORY_CONSISTENCY || !bindsThreadsToOneCpu(mode)) return;
  std::uint32_t count = 0;
  std::uint32_t* threads = theThreadManager != nullptr ? theThreadManager->getTidList(&count) : nullptr;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (writeAffinity(static_cast<pid_t>(threads[i]), AFFINITY_BYTES, &originalAffinityMask) == 0) continue;
    if (mode == AFFINITY_MODE) break;
  }
  delete[] threads;
  // The mode is lowered here although it otherwise rises, so the child can climb again through
  // reevaluateMode.
  memoryConsistencyMode = 0;
  hostFullBarrier();
}
