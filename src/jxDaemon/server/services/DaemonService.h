#pragma once

#include <pthread.h>
#include <semaphore.h>

#include <cstddef>
#include <cstdint>
#include <ctime>

#include "jxDaemon/server/Message.h"

struct ClientData;

// The clock and the timed wait of the service threads (a seam for tests).
class ServiceClock {
 public:
  virtual ~ServiceClock();
  virtual timespec now();
  // sem_timedwait: 0 when a count was taken, else -1 with errno (ETIMEDOUT, EINTR).
  virtual int timedWait(sem_t* semaphore, const timespec* deadline);
};

// Base of every numbered service of the daemon: its own thread takes the queued
// messages one by one in arrival order and hands them to handleWork; when no work
// arrives for periodMs it calls periodicWork.
class DaemonService {
 public:
  struct WorkQueueNode {
    WorkQueueNode* previous = nullptr;
    WorkQueueNode* next = nullptr;
    Message message;
  };

  explicit DaemonService(bool available);
  virtual ~DaemonService();
  DaemonService(const DaemonService&) = delete;
  DaemonService& operator=(const DaemonService&) = delete;

  virtual const char* getName() = 0;
  // A client's record is being deleted; the client-manager lock is held when lockHeld.
  virtual void clientDeparted(ClientData* client, bool lockHeld);
  virtual void handleWork(WorkQueueNode* node);
  virtual void clientCrashed(ClientData* client);
  virtual void serviceInit();
  virtual void periodicWork();

  // Called by the main thread: the node takes over the message's buffer and the work
  // semaphore is posted. False, with the message left to the caller, when the queue
  // already holds MAX_QUEUED_REQUESTS messages or the message would take it past
  // MAX_QUEUED_BYTES: a service that falls behind (for instance answering a client that
  // never reads) holds a bounded backlog.
  bool addToWorkQueue(Message* message);
  bool obtainQueueLock();

  // The thread's body: serviceInit, then the worker loop; never returns.
  static void* serviceThreadStart(void* service);

  // One wait of the worker loop: handles one message, or runs periodicWork and renews
  // the deadline when the wait timed out. Returns the wait's result (0, or an errno).
  int workOnce(timespec* deadline);
  // now + periodMs.
  timespec nextDeadline();

  bool isAvailable() const { return available != 0; }

  // The bounds of one service's queue.
  static constexpr std::size_t MAX_QUEUED_REQUESTS = 1024;
  static constexpr std::size_t MAX_QUEUED_BYTES = 8u << 20;
  // Messages and datagram bytes queued now.
  std::size_t queuedRequests();
  std::size_t queuedBytes();

  std::uint8_t available;
  pthread_t thread{};
  std::uint32_t periodMs = 5000;
  ServiceClock* clock;
  bool queueRefusalLogged = false;  // the main thread's: a run of refusals was logged

 protected:
  sem_t workSemaphore;
  pthread_mutex_t queueLock;
  WorkQueueNode* queueHead = nullptr;
  WorkQueueNode* queueTail = nullptr;
  std::size_t queueLength = 0;  // under the queue lock
  std::size_t queueBytes = 0;   // under the queue lock

 private:
  void unlinkNode(WorkQueueNode* node);
};
