#pragma once

#include <sys/types.h>

#include "jxDaemon/server/services/DaemonService.h"

class ClientManager;

// Service 1: tells a client when a process it watches has gone. The watch lists live in
// the two clients' records; the notice goes out when the watched record is deleted, or
// at once when it is already departing, and then the watcher's list lets go of the
// departed pid.
class ProcessMonitor : public DaemonService {
 public:
  explicit ProcessMonitor(ClientManager* clients = nullptr);
  const char* getName() override;
  void handleWork(WorkQueueNode* node) override;
  void clientDeparted(ClientData* client, bool lockHeld) override;

  enum NoticeOutcome {
    NOTICE_SENT,
    NOTICE_SOCKET_FULL,    // the watcher's socket stayed full: the notice is lost
    NOTICE_UNDELIVERABLE,  // the watcher has gone, or another error (logged)
  };
  // How long a notice waits for room in a full socket before it is given up. A count of
  // yields is no bound on a loaded machine (a thousand can pass before a reader that is
  // draining its socket gets the processor once); time is.
  static constexpr int NOTICE_PATIENCE_MS = 1000;

  // Sends QSMSG_WATCH_PROCESS_A naming departed to watcher's client socket without
  // blocking; while the socket is full, retries after short sleeps for at most
  // NOTICE_PATIENCE_MS when retryWhileFull is set.
  NoticeOutcome sendNoTargetResponse(pid_t watcher, pid_t departed, bool retryWhileFull = true);

 private:
  // Sends the notice to a watcher (its record may be null). A watcher whose socket stayed
  // full for its last notice (one that does not read) gets one attempt only, so that it
  // cannot hold up the thread that deletes records; a notice it takes makes it patient
  // again.
  void notifyWatcher(ClientData* watcher, pid_t watcherPid, pid_t departed);

  ClientManager* clients;
};
