/*
 * Runs a bounded work queue between the thread that receives messages and a service's own thread.
 * addToWorkQueue links a node at the tail under the queue lock and then posts the semaphore;
 * workOnce waits on that semaphore, passes the head node to handleWork and afterwards unlinks,
 * uncounts and deletes it. A wait that times out runs periodicWork instead. The semaphore carries
 * the wake-ups, while the lock guards the links and the two totals that the limits are checked
 * against.
 */
#include "jxDaemon/server/services/DaemonService.h"

#include <cerrno>
#include <new>

#include "jxDaemon/server/ClientManager.h"
#include "jxDaemon/server/DaemonReport.h"

namespace {
ServiceClock realClock;
}

ServiceClock::~ServiceClock() = default;

timespec ServiceClock::now() {
  timespec time;
  clock_gettime(CLOCK_REALTIME, &time);
  return time;
}

int ServiceClock::timedWait(sem_t* semaphore, const timespec* deadline) {
  // A service thread can be cancelled only here, never while it holds a lock or sends.
  pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, nullptr);
  int result = sem_timedwait(semaphore, deadline);
  // Saved because workOnce reads errno after this returns, and restoring the cancel state must not
  // disturb it.
  int error = errno;
  pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
  errno = error;
  return result;
}

DaemonService::DaemonService(bool available) : available(available ? 1 : 0), clock(&realClock) {
  sem_init(&workSemaphore, 0, 0);
  pthread_mutex_init(&queueLock, nullptr);
}

DaemonService::~DaemonService() {
  // No lock is taken here, so no other thread may be using the queue by now. Messages never
  // handled are released with their nodes.
  while (queueHead != nullptr) {
    WorkQueueNode* node = queueHead;
    unlinkNode(node);
    releaseMessage(&node->message);
    delete node;
  }
  pthread_mutex_destroy(&queueLock);
  sem_destroy(&workSemaphore);
}

// The default hooks do nothing, so a service overrides just those it needs; workOnce releases the
// message whether or not handleWork looked at it.
void DaemonService::clientDeparted(ClientData*, bool) {}
void DaemonService::handleWork(WorkQueueNode*) {}
void DaemonService::clientCrashed(ClientData*) {}
void DaemonService::serviceInit() {}
void DaemonService::periodicWork() {}

// Returns only with the lock held. A timeout is logged and tried again; another error marks the
// service unavailable and ends the calling thread, whichever thread that is.
bool DaemonService::obtainQueueLock() {
  for (;;) {
    timespec deadline;
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += 60;
    int result = pthread_mutex_timedlock(&queueLock, &deadline);
    if (result == 0) return true;
    if (result == ETIMEDOUT) {
      daemonReport(REPORT_LOG_RECORD, "Timed out after %d s whilst trying to obtain the QueueLock. Retrying.", 60);
      continue;
    }
    daemonReport(REPORT_LOG_RECORD,
                 "Service exiting. The QueueLock could not be grabbed due to an unexpected error. %d.\n", result);
    available = 0;
    pthread_exit(nullptr);
  }
}

bool DaemonService::addToWorkQueue(Message* message) {
  WorkQueueNode* node = new (std::nothrow) WorkQueueNode;
  if (node == nullptr) daemonReport(REPORT_INTERNAL_ERROR, "addToWorkQueue - Fatal - \"new()\" has failed\n");
  obtainQueueLock();
  // Written as a subtraction so that a huge size cannot wrap a sum: queueBytes never exceeds the
  // limit. With 8388000 of the 8388608 bytes queued, a message of 608 bytes still fits and one of
  // 609 is refused.
  if (queueLength >= MAX_QUEUED_REQUESTS || message->size > MAX_QUEUED_BYTES - queueBytes) {
    pthread_mutex_unlock(&queueLock);
    delete node;
    return false;
  }
  node->message = *message;
  message->buffer = nullptr;
  node->previous = queueTail;
  if (queueTail != nullptr) {
    queueTail->next = node;
  } else {
    queueHead = node;
  }
  queueTail = node;
  ++queueLength;
  queueBytes += node->message.size;
  pthread_mutex_unlock(&queueLock);
  // Posted after the node is linked, so the woken thread finds it at the head.
  sem_post(&workSemaphore);
  return true;
}

std::size_t DaemonService::queuedRequests() {
  pthread_mutex_lock(&queueLock);
  std::size_t length = queueLength;
  pthread_mutex_unlock(&queueLock);
  return length;
}

std::size_t DaemonService::queuedBytes() {
  pthread_mutex_lock(&queueLock);
  std::size_t bytes = queueBytes;
  pthread_mutex_unlock(&queueLock);
  return bytes;
}

// Leaves queueLength and queueBytes alone; a caller that goes on using the queue holds the lock
// and adjusts them itself.
void DaemonService::unlinkNode(WorkQueueNode* node) {
  if (node->previous != nullptr) {
    node->previous->next = node->next;
  } else {
    queueHead = node->next;
  }
  if (node->next != nullptr) {
    node->next->previous = node->previous;
  } else {
    queueTail = node->previous;
  }
  node->previous = node->next = nullptr;
}

timespec DaemonService::nextDeadline() {
  timespec deadline = clock->now();
  deadline.tv_sec += periodMs / 1000;
  deadline.tv_nsec += static_cast<long>(periodMs % 1000) * 1000000L;
  // One carry is enough, as both parts are below a second: 10 s 700000000 ns plus 5500 ms gives 15
  // s 1200000000 ns, which becomes 16 s 200000000 ns.
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  return deadline;
}

int DaemonService::workOnce(timespec* deadline) {
  if (clock->timedWait(&workSemaphore, deadline) != 0) {
    int error = errno;
    if (error == ETIMEDOUT) {
      periodicWork();
      *deadline = nextDeadline();
    }
    // After an interrupted wait the deadline stays as it was, so the next call waits for the rest
    // of the same period.
    return error;
  }
  pthread_mutex_lock(&queueLock);
  WorkQueueNode* node = queueHead;
  pthread_mutex_unlock(&queueLock);
  if (node == nullptr) return 0;
  // The node stays linked and counted while it is handled, so the limits include the message in
  // hand. The lock is free meanwhile, and additions go to the tail. Handling does not renew the
  // deadline either: periodic work that fell due runs at the next wait that finds the queue empty.
  handleWork(node);
  const std::size_t size = node->message.size;
  releaseMessage(&node->message);
  pthread_mutex_lock(&queueLock);
  unlinkNode(node);
  --queueLength;
  queueBytes -= size;
  pthread_mutex_unlock(&queueLock);
  if (node->message.client != nullptr) node->message.client->dropReference();
  delete node;
  return 0;
}

void* DaemonService::serviceThreadStart(void* argument) {
  pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
  DaemonService* service = static_cast<DaemonService*>(argument);
  service->serviceInit();
  // Taken after serviceInit, so a slow start does not use up the first period.
  timespec deadline = service->nextDeadline();
  for (;;) service->workOnce(&deadline);
  return nullptr;
}
