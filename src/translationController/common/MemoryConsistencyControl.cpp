#include "translationController/common/MemoryConsistencyControl.h"

#include "errorManager/jx/common/Report.h"
#include "interpreter/Sx86/InterpreterLinks.h"
#include "subjectMachineStateManager/common/CommonThreadManager.h"
#include "subjectMachineStateManager/common/MachineStateLinks.h"
#include "subjectMachineStateManager/common/SafePointRestart.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "translationController/common/TranslationControllerSwitches.h"
#include "translationDataManager/common/RunModeWords.h"
#include "utilities/Tlinux/HostCpu.h"

void MemoryConsistencyControl::ensureMemoryConsistent(ThreadContext*) {}

void MemoryConsistencyControl::reevaluateMode(ThreadContext*) {}

namespace {

constexpr std::int32_t EXCLUSIVE_MODE = 1;
constexpr std::int32_t AFFINITY_MODE = 2;
// The affinity sets exchanged with the kernel: 128 bytes, 1024 CPUs.
constexpr std::size_t AFFINITY_BYTES = 128;

bool bindsThreadsToOneCpu(std::int32_t mode) { return mode == EXCLUSIVE_MODE || mode == AFFINITY_MODE; }

}  // namespace

void MemoryConsistencyControl::start(ThreadContext*, std::int32_t initialMode) {
  memoryConsistencyMode = initialMode;
  hostFullBarrier();
  if (ALLOW_EXCLUSIVE_MODE)
    affinityModePermitted = false;
  else
    exclusiveModePermitted = false;
  if (bindsThreadsToOneCpu(initialMode)) {
    readAffinity(0, AFFINITY_BYTES, &originalAffinityMask);
    affinityModeMask = originalAffinityMask;
  }
}

void MemoryConsistencyControl::resetAffinityMaskForThread(ThreadContext*) {
  if (!bindsThreadsToOneCpu(memoryConsistencyMode)) return;
  if (writeAffinity(0, AFFINITY_BYTES, &originalAffinityMask) != 0) reportLogRecord("Cannot set original affinity mask");
}

void MemoryConsistencyControl::reEnableAffinityMaskForThread(ThreadContext*) {
  const std::int32_t mode = memoryConsistencyMode;
  if (!bindsThreadsToOneCpu(mode)) return;
  if (writeAffinity(0, AFFINITY_BYTES, &affinityModeMask) == 0) return;
  if (mode == AFFINITY_MODE) reportInternalError("Cannot re-enable current affinity mask");
  reportLogRecord("Cannot re-enable current affinity mask");
}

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
  memoryConsistencyMode = 0;
  hostFullBarrier();
}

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
