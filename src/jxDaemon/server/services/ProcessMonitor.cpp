/*
 * Tells a process when another process it watches has gone. Each watch is stored twice, in the
 * target's watchers and in the watcher's watching, so that either side's departure can find and
 * undo the other half. handleWork records a watch, or sends the notice at once if the target has
 * already departed; clientDeparted sends the notices due and clears both halves. Notices go as
 * datagrams to the watcher's socket, and noticesUnread remembers whether the last one met a full
 * socket.
 */
#include "jxDaemon/server/services/ProcessMonitor.h"

#include <sys/socket.h>
#include <time.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "jxDaemon/common/DaemonPaths.h"
#include "jxDaemon/server/ClientManager.h"
#include "jxDaemon/server/DaemonReport.h"
#include "jxDaemon/server/DaemonUtils.h"

ProcessMonitor::ProcessMonitor(ClientManager* clients)
    : DaemonService(true), clients(clients != nullptr ? clients : &clientManager()) {}

const char* ProcessMonitor::getName() { return "Process Monitor"; }

void ProcessMonitor::handleWork(WorkQueueNode* node) {
  const JxCommHeader* header = node->message.header();
  if (header->type != QSMSG_WATCH_PROCESS_R) {
    daemonReport(REPORT_LOG_RECORD, "Ignored incorrect message type %d\n", header->type);
    return;
  }
  ClientData* watcher = node->message.client;
  pid_t watched = header->getI32(JX_ARGUMENT_WORD0);
  ClientData* target = clients->registerClient(watched);
  // The manager's lock first, then the target's, then the watcher's: departures run
  // under the manager's lock and walk the watcher's set under its own lock.
  clients->lock();
  pthread_mutex_lock(&target->lock);
  // Read under the lock that clientDeparted holds while it sets the flag and walks the watchers.
  // Either the watch is in place before that walk, or the departure is seen here; no notice falls
  // between the two.
  bool departed = target->departed != 0;
  if (!departed) {
    target->watchers.insert(watcher->pid);
    // A process may watch itself; its lock is then already held and must not be taken again.
    if (watcher != target) pthread_mutex_lock(&watcher->lock);
    watcher->watching.insert(watched);
    if (watcher != target) pthread_mutex_unlock(&watcher->lock);
  }
  pthread_mutex_unlock(&target->lock);
  clients->unlock();
  // Sent after the locks are released, because a patient send can sleep while the socket is full.
  if (departed) notifyWatcher(watcher, watcher->pid, watched);
  target->dropReference();
}

void ProcessMonitor::notifyWatcher(ClientData* watcher, pid_t watcherPid, pid_t departed) {
  // A watcher that left a notice untaken before gets one attempt only.
  const bool patient = watcher == nullptr || !watcher->noticesUnread.load();
  const NoticeOutcome outcome = sendNoTargetResponse(watcherPid, departed, patient);
  // A delivered notice clears the flag and a full socket sets it. An undeliverable one leaves it
  // alone, since it says nothing about whether the watcher reads.
  if (watcher != nullptr && outcome != NOTICE_UNDELIVERABLE) watcher->noticesUnread = outcome == NOTICE_SOCKET_FULL;
}

void ProcessMonitor::clientDeparted(ClientData* client, bool lockHeld) {
  pthread_mutex_lock(&client->lock);
  client->departed = 1;
  for (std::int32_t watcherPid : client->watchers) {
    if (!lockHeld) clients->lock();
    ClientData* watcher = clients->findLocked(watcherPid);
    // The reference is taken while the manager's lock is held, so the record outlasts the unlock
    // and the notice.
    if (watcher != nullptr) watcher->addReference();
    if (!lockHeld) clients->unlock();
    notifyWatcher(watcher, watcherPid, client->pid);
    if (watcher == nullptr) continue;
    // The watch has ended with its notice: the watcher's list lets go of this pid.
    if (watcher != client) {
      pthread_mutex_lock(&watcher->lock);
      watcher->watching.erase(client->pid);
      pthread_mutex_unlock(&watcher->lock);
    } else {
      // The client watched itself and its lock is already held. The loop walks watchers, so
      // erasing from watching does not disturb it.
      client->watching.erase(client->pid);
    }
    watcher->dropReference();
  }
  // The other half: the client's own watches are withdrawn, or a target's later departure would
  // send a notice to a pid that has gone.
  for (std::int32_t watchedPid : client->watching) {
    if (!lockHeld) clients->lock();
    ClientData* watched = clients->findLocked(watchedPid);
    if (watched != nullptr) watched->addReference();
    if (!lockHeld) clients->unlock();
    if (watched == nullptr) continue;
    if (watched != client) {
      pthread_mutex_lock(&watched->lock);
      watched->watchers.erase(client->pid);
      pthread_mutex_unlock(&watched->lock);
    }
    watched->dropReference();
  }
  pthread_mutex_unlock(&client->lock);
}

ProcessMonitor::NoticeOutcome ProcessMonitor::sendNoTargetResponse(pid_t watcher, pid_t departed, bool retryWhileFull) {
  JxCommHeader header;
  DaemonUtils::initialiseHeader(&header, SERVICE_PROCESS_MONITOR, QSMSG_WATCH_PROCESS_A, DAEMON_STAMP, 0);
  header.putU32(JX_ARGUMENT_WORD0, static_cast<std::uint32_t>(departed));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  int length = std::snprintf(address.sun_path, sizeof address.sun_path, "%s%d/s", daemonPaths.clientPrefix,
                             static_cast<int>(watcher));
  // snprintf returns the full length wanted, so a value at or above the array's size means the
  // path was cut short and would name a different socket.
  if (length < 0 || static_cast<std::size_t>(length) >= sizeof address.sun_path) return NOTICE_UNDELIVERABLE;
  // Never blocks: the send waits for room in short sleeps, for a bounded time.
  timespec start{};
  // Monotonic, so setting the wall clock neither stretches nor cuts the wait.
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (;;) {
    if (DaemonUtils::sendHeader(&address, &header, MSG_DONTWAIT) >= 0) return NOTICE_SENT;
    const int error = errno;
    // Nobody receives at that path, so waiting would not help.
    if (error == ECONNREFUSED || error == ENOENT) return NOTICE_UNDELIVERABLE;
    if (error == EAGAIN) {
      if (!retryWhileFull) return NOTICE_SOCKET_FULL;
      timespec now{};
      clock_gettime(CLOCK_MONOTONIC, &now);
      // The nanosecond part may be negative: from 10 s 900000000 ns to 11 s 100000000 ns gives
      // 1000 - 800 = 200 ms.
      const long waitedMs = (now.tv_sec - start.tv_sec) * 1000L + (now.tv_nsec - start.tv_nsec) / 1000000L;
      // Checked after a failed send, so at least one attempt is made whatever the limit.
      if (waitedMs >= NOTICE_PATIENCE_MS) return NOTICE_SOCKET_FULL;
      const timespec pause{0, 200 * 1000};  // 0.2 ms: the reader gets the processor
      nanosleep(&pause, nullptr);
      continue;
    }
    daemonReport(REPORT_LOG_RECORD, "%s sendto error= %d\n", "sendNoTargetResponse", error);
    return NOTICE_UNDELIVERABLE;
  }
}
