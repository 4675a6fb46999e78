#pragma once

#include "jxDaemon/server/services/DaemonService.h"

#include <sys/types.h>

class ClientManager;

// Service 1: tells a client when a process it watches has gone. The watch lists live in
// the two clients' records; the notice goes out when the watched record is deleted, or
// at once when it is already departing.
class ProcessMonitor : public DaemonService {
 public:
  explicit ProcessMonitor(ClientManager* clients = nullptr);
  const char* getName() override;
  void handleWork(WorkQueueNode* node) override;
  void clientDeparted(ClientData* client, bool lockHeld) override;

  // Sends QSMSG_WATCH_PROCESS_A naming departed to watcher's client socket.
  void sendNoTargetResponse(pid_t watcher, pid_t departed);

 private:
  ClientManager* clients;
};
