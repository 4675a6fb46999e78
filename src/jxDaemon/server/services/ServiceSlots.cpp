/*
 * Owns the daemon's service objects and the life of their threads. startServices fills the table
 * itself through createServices, then runs a thread per available service and marks it in
 * threadStarted. stopServices acts on those marks: it cancels, joins, and then lets deleteServices
 * free the objects the threads were using.
 */
#include "jxDaemon/server/services/ServiceSlots.h"

#include <pthread.h>

#include "jxDaemon/common/DaemonLinkSwitches.h"
#include "jxDaemon/server/DaemonReport.h"
#include "jxDaemon/server/services/BlockCache.h"
#include "jxDaemon/server/services/CPULoadMonitor.h"
#include "jxDaemon/server/services/DaemonService.h"
#include "jxDaemon/server/services/NullService.h"
#include "jxDaemon/server/services/PersistentHints.h"
#include "jxDaemon/server/services/ProcessMonitor.h"

DaemonService* daemonServices[DAEMON_SERVICE_SLOTS];

namespace {
// Threads started by startServices, by slot.
bool threadStarted[DAEMON_SERVICE_SLOTS];
}  // namespace

void createServices() {
  daemonServices[SERVICE_SHARED_ARENAS] = new NullService;
  daemonServices[SERVICE_PROCESS_MONITOR] = new ProcessMonitor;
  // A store of no size is no store: its slot stays empty.
  daemonServices[SERVICE_BLOCK_CACHE] =
      JxdSwitches::storageMaxSize != 0 ? static_cast<DaemonService*>(new BlockCache) : new NullService;
  daemonServices[SERVICE_DESCRIPTOR_DEPOSIT] = new NullService;
  daemonServices[SERVICE_CPU_LOAD_MONITOR] = new CPULoadMonitor(cpuLoadSourcesOfBuild);
  daemonServices[SERVICE_PERSISTENT_HINTS] = new PersistentHints;
  daemonServices[SERVICE_UNUSED_6] = new NullService;
}

int startServices() {
  createServices();
  int started = 0;
  for (unsigned slot = 0; slot < DAEMON_SERVICE_SLOTS; ++slot) {
    DaemonService* service = daemonServices[slot];
    if (!service->isAvailable()) continue;
    int result = pthread_create(&service->thread, nullptr, DaemonService::serviceThreadStart, service);
    if (result != 0) {
      daemonReport(REPORT_LOG_RECORD, "Failed to start service number %d. Error is %d\n", slot, result);
      // pthread_create leaves the thread id undefined when it fails, so this slot must not get a
      // started mark. Its object stays in the table until deleteServices.
      service->available = 0;
      continue;
    }
    threadStarted[slot] = true;
    daemonReport(REPORT_LOG_RECORD, "...starting service %s\n", service->getName());
    ++started;
  }
  daemonReport(REPORT_LOG_RECORD, "Started %d services.\n", started);
  return started;
}

void stopServices() {
  pthread_t self = pthread_self();
  bool joinable[DAEMON_SERVICE_SLOTS] = {};
  for (unsigned slot = 0; slot < DAEMON_SERVICE_SLOTS; ++slot) {
    if (!threadStarted[slot] || daemonServices[slot] == nullptr) continue;
    // Clearing the mark first means a second call does not cancel or join the same thread again.
    threadStarted[slot] = false;
    // A thread that joined itself would wait for its own end.
    if (pthread_equal(daemonServices[slot]->thread, self)) continue;
    joinable[slot] = pthread_cancel(daemonServices[slot]->thread) == 0;
  }
  // Joins come after the cancel requests have gone out, so the services wind down side by side.
  // They must finish before the deletion, because each thread runs on its service object.
  for (unsigned slot = 0; slot < DAEMON_SERVICE_SLOTS; ++slot) {
    if (joinable[slot]) pthread_join(daemonServices[slot]->thread, nullptr);
  }
  // A service thread that is ending the process keeps its service.
  for (unsigned slot = 0; slot < DAEMON_SERVICE_SLOTS; ++slot) {
    // Returns before deleteServices, so the whole table survives, not just the caller's slot.
    if (daemonServices[slot] != nullptr && pthread_equal(daemonServices[slot]->thread, self)) return;
  }
  deleteServices();
}

// Slots become null again, so a repeated call finds nothing to free; delete ignores null.
void deleteServices() {
  for (unsigned slot = 0; slot < DAEMON_SERVICE_SLOTS; ++slot) {
    delete daemonServices[slot];
    daemonServices[slot] = nullptr;
  }
}
