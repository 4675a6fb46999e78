// The daemon's notices to memory-consistency control: its CPU-load monitor alerts the
// process when its CPU is busy, and passes on another process's request that this one
// leave the affinity mode. The listener thread only notes them and signals a subject
// thread, which acts on them at its INTERP_ONLY_SIGNAL.
#include <cerrno>

#include "errorManager/jx/common/Report.h"
#include "fuse/common/Fuse.h"
#include "subjectMachineStateManager/common/CommonThreadManager.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/exceptions/common/InterpOnlySignal.h"
#include "translationController/common/MemoryConsistencyControl.h"
#include "translationController/common/TranslationControllerSwitches.h"
#include "translationDataManager/common/RunModeWords.h"

namespace {

using Control = MemoryConsistencyControl;

bool bindsThreadsToOneCpu(std::int32_t mode) {
  return mode == Control::EXCLUSIVE_MODE || mode == Control::AFFINITY_MODE;
}

// True when the signal went; false when the thread is gone. Any other failure is an
// internal error.
bool signalSubjectThread(int threadId) {
  if (Control::signalThread(threadId, INTERP_ONLY_SIGNAL) == 0) return true;
  if (errno != ESRCH) reportInternalError("Failed to send signal to %d, errno was %d", threadId, errno);
  return false;
}

bool isRegistered(std::uint32_t threadId, const std::uint32_t* threads, std::uint32_t count) {
  for (std::uint32_t i = 0; i < count; ++i)
    if (threads[i] == threadId) return true;
  return false;
}

}  // namespace

void MemoryConsistencyControl::signalFirstThread() {
  std::uint32_t count = 0;
  std::uint32_t* threads = subjectThreadIds(&count);
  const int first = mainThreadTid;
  // The first thread may have ended while others run (a signal to an ended first thread
  // may still be accepted, and then goes nowhere): another live subject thread takes it.
  bool sent = (threads == nullptr || isRegistered(static_cast<std::uint32_t>(first), threads, count)) &&
              signalSubjectThread(first);
  for (std::uint32_t i = 0; i < count && !sent; ++i) {
    if (threads[i] != static_cast<std::uint32_t>(first)) sent = signalSubjectThread(static_cast<int>(threads[i]));
  }
  delete[] threads;
}

void MemoryConsistencyControl::notifyOfHighLoadAlert() {
  if (!DYNAMIC_MEMORY_CONSISTENCY) return;
  highLoadAlertPending = true;
  signalFirstThread();
}

void MemoryConsistencyControl::notifyOfDisableAffinityModeRequest() {
  disableAffinityRequestPending = true;
  signalFirstThread();
}

void MemoryConsistencyControl::handleHighLoadAlert(ThreadContext* context) {
  if (!highLoadAlertPending.exchange(false)) return;
  if (bindsThreadsToOneCpu(memoryConsistencyMode)) reevaluateMode(context);
}

void MemoryConsistencyControl::handleDisableAffinityModeRequest(ThreadContext* context) {
  if (!disableAffinityRequestPending.exchange(false)) return;
  affinityModePermitted = false;
  highLoadAlertPending = false;
  if (bindsThreadsToOneCpu(memoryConsistencyMode)) reevaluateMode(context);
  // The daemon answers the requester once this process no longer watches its CPU.
  endDaemonLoadWatch(context);
}
