/*
 * Connects the daemon link to the rest of the translator by filling the callback table
 * daemonClientLinks. Some entries are small adapters over translator globals, the others point
 * straight at memory-consistency control and the packet handler makers. The adapters read their
 * globals when the link calls them, not when the table is filled, so later changes to the
 * configuration are still seen.
 */
#include "translationController/common/DaemonClientConnection.h"

#include "fuse/common/BaseFuse.h"
#include "fuse/common/Fuse.h"
#include "fuse/syscalls-Slinux-Sx86/PtracePassthroughPacketHandler.h"
#include "fuse/syscalls-Slinux/ProcPassthroughPacketHandler.h"
#include "fuse/vocabulary/ProcessEmulationSwitches.h"
#include "fuse/vocabulary/SecureStart.h"
#include "jxDaemon/client/DaemonClientLinks.h"
#include "translationController/common/MemoryConsistencyControl.h"
#include "translationController/common/TranslatorConfig.h"

namespace {

// The "-f" socket is taken once: the record forgets it.
int takeHandedOverSocket() {
  // With no configuration record the answer is -1, which is also what a second call gets once the
  // first has overwritten the field.
  if (translatorConfig == nullptr) return -1;
  int fd = translatorConfig->handedOverf;
  translatorConfig->handedOverf = -1;
  return fd;
}

bool startedSecurely() { return secureStart != 0; }

std::int32_t replyTimeout() { return static_cast<std::int32_t>(FU_PROC_MS_TIMEOUT); }

void recordListenerInProcess(std::uint32_t threadId, ThreadContext* context) {
  // Without a process-emulation object the listener is dropped, not kept for later, so the object
  // must exist before the listener reports.
  if (theFuse == nullptr) return;
  theFuse->listenerThreadId = threadId;
  theFuse->listenerContext = context;
}

}  // namespace

void connectDaemonClientLinks() {
  daemonClientLinks.takeHandedOverSocket = &takeHandedOverSocket;
  daemonClientLinks.isSecureStart = &startedSecurely;
  daemonClientLinks.replyTimeoutMs = &replyTimeout;
  daemonClientLinks.notifyOfHighLoadAlert = &MemoryConsistencyControl::notifyOfHighLoadAlert;
  daemonClientLinks.notifyOfDisableAffinityModeRequest = &MemoryConsistencyControl::notifyOfDisableAffinityModeRequest;
  daemonClientLinks.recordListener = &recordListenerInProcess;
  daemonClientLinks.makeProcPacketHandler = &makeProcPassthroughPacketHandler;
  daemonClientLinks.makePtracePacketHandler = &makePtracePassthroughPacketHandler;
}
