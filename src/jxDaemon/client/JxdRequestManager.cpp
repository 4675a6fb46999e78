/*
 * Keeps the outstanding requests so that a reply finds its requester by ID and the end of a peer
 * wakes those who wait for it. allocateAndNoteRequest files a locked holder by ID and by peer,
 * findRequest locks it for the one who delivers, and releaseAndDelete takes it out and frees it.
 * One mutex guards the static tables. Where both are held, it is taken before a holder's lock.
 */
#include "jxDaemon/client/JxdRequestManager.h"

#include <new>

#include "errorManager/jx/common/Report.h"

pthread_mutex_t JxdRequestManager::lock = PTHREAD_MUTEX_INITIALIZER;
JxdRequestID JxdRequestManager::nextRequestID = 0;
bool JxdRequestManager::wrapped = false;
Lite_Map<unsigned long, JxdRequestHolder*> JxdRequestManager::requests(73);
Lite_Map<int, JxdRequestManager::ProcessRequestList*> JxdRequestManager::processRequests(73);
LiteListPool<JxdRequestHolder*> JxdRequestManager::daemonRequestPool;
// Defined after its pool: statics of one file are destroyed in reverse order, so the pool outlives
// the list.
LiteList<JxdRequestHolder*> JxdRequestManager::daemonRequests(&JxdRequestManager::daemonRequestPool);
pid_t JxdRequestManager::sparePid = -1;
JxdRequestManager::ProcessRequestList* JxdRequestManager::spare = nullptr;

namespace {

class ManagerLockHold {
 public:
  ManagerLockHold() { pthread_mutex_lock(&JxdRequestManager::lock); }
  ~ManagerLockHold() { pthread_mutex_unlock(&JxdRequestManager::lock); }
};

void removeHolderFrom(LiteList<JxdRequestHolder*>* list, JxdRequestHolder* holder) {
  LiteListNode<JxdRequestHolder*>* node = list->head;
  while (node != nullptr) {
    // Read before the removal, after which the node may no longer be used.
    LiteListNode<JxdRequestHolder*>* next = node->next;
    if (node->item == holder) list->remove(node);
    node = next;
  }
}

}  // namespace

JxdRequestHolder* JxdRequestManager::allocateAndNoteRequest(pid_t pid) {
  ManagerLockHold hold;
  const JxdRequestID start = nextRequestID;
  // The first ID is 1. Until the counter wraps every ID is new and needs no lookup; afterwards IDs
  // still in use are skipped, and coming back to `start` means that none is free.
  do {
    if (nextRequestID == ~JxdRequestID{0}) {
      nextRequestID = 1;  // 0 is never used
      wrapped = true;
    } else {
      ++nextRequestID;
    }
    if (nextRequestID == start) reportInternalError("Cannot allocate a request");
  } while (wrapped && requests.lookup(nextRequestID) != nullptr);

  JxdRequestHolder* holder = new (std::nothrow) JxdRequestHolder();
  if (holder == nullptr) reportInternalError("Failed to allocate memory");
  holder->replied = false;
  holder->reply = nullptr;
  holder->pid = pid;
  holder->requestID = nextRequestID;
  holder->owner = pthread_self();
  holder->processList = nullptr;
  initialiseStaticLock(&holder->lock);
  // The requester gets its holder locked, so nobody can deliver a reply through findRequest before
  // the requester begins to wait.
  acquireStaticLockNoContext(&holder->lock);
  requests.add(holder->requestID, holder);

  if (pid == 0) {
    daemonRequests.append(holder);
    return holder;
  }
  ProcessRequestList** found = processRequests.lookup(pid);
  ProcessRequestList* list;
  if (found != nullptr) {
    list = *found;
  } else {
    // When the last request to pid 42 is released, its list becomes the spare. The next request to
    // 42 takes it back with its `watched` flag intact, while one to 43 gets a new list.
    if (spare != nullptr && sparePid == pid) {
      list = spare;
      spare = nullptr;
      sparePid = -1;
    } else {
      list = new (std::nothrow) ProcessRequestList();
      if (list == nullptr) reportInternalError("Failed to allocate memory");
    }
    processRequests.add(pid, list);
  }
  list->holders.append(holder);
  holder->processList = list;
  return holder;
}

JxdRequestHolder* JxdRequestManager::findRequest(ThreadContext*, JxdRequestID id) {
  ManagerLockHold hold;
  JxdRequestHolder** found = requests.lookup(id);
  // An ID is unknown once its requester has given up and released the holder. A holder that is
  // found is returned locked, and the caller must unlock it.
  if (found == nullptr) return nullptr;
  // Taken under the manager's mutex: the holder cannot be released meanwhile.
  acquireStaticLockNoContext(&(*found)->lock);
  return *found;
}

void JxdRequestManager::releaseRequest(JxdRequestHolder* holder) {
  ManagerLockHold hold;
  if (holder->pid == 0) {
    removeHolderFrom(&daemonRequests, holder);
  } else if (ProcessRequestList** found = processRequests.lookup(holder->pid)) {
    // After processDeparted the holder is no longer in this list, and the removal finds nothing;
    // the empty list is still retired here. A later release for the same pid may then find no
    // list.
    ProcessRequestList* list = *found;
    removeHolderFrom(&list->holders, holder);
    if (list->holders.isEmpty()) {
      processRequests.doDeleteFirst(holder->pid);
      delete spare;
      spare = list;
      sparePid = holder->pid;
    }
  }
  if (requests.lookup(holder->requestID) != nullptr) requests.doDeleteFirst(holder->requestID);
}

void JxdRequestManager::releaseAndDelete(JxdRequestHolder* holder) {
  // Call this without the holder's lock. Once the tables forget the holder no new lookup can reach
  // it, and taking the lock next waits for a thread that found it earlier to finish before the
  // delete.
  releaseRequest(holder);
  acquireStaticLockNoContext(&holder->lock);
  if (holder->reply != nullptr) {
    holder->reply->closeDescriptor();
    delete holder->reply;
    holder->reply = nullptr;
  }
  releaseStaticLockNoContext(&holder->lock);
  delete holder;
}

void JxdRequestManager::processDeparted(ThreadContext*, pid_t pid) {
  ManagerLockHold hold;
  if (spare != nullptr && sparePid == pid) {
    spare->watched = false;
    return;
  }
  ProcessRequestList** found = processRequests.lookup(pid);
  if (found == nullptr) return;
  ProcessRequestList* list = *found;
  list->watched = false;
  while (!list->holders.isEmpty()) {
    JxdRequestHolder* holder = list->holders.head->item;
    // Taken as a reply's lookup takes it: a requester that has not begun to wait keeps
    // its lock until the wait releases it, so the wake-up cannot come too early.
    acquireStaticLockNoContext(&holder->lock);
    // A reply that has already arrived is kept. Otherwise the waiter sees `replied` with a null
    // reply, which blockingSendRecv turns into NO_REPLY.
    if (!holder->replied) {
      holder->reply = nullptr;
      holder->replied = true;
      holder->condition.broadcast();
    }
    releaseStaticLockNoContext(&holder->lock);
    // The holder leaves only this list; it stays in `requests` until its requester releases it.
    list->holders.remove(list->holders.head);
  }
}

JxdRequestManager::ProcessRequestList* JxdRequestManager::processListOf(pid_t pid) {
  ManagerLockHold hold;
  ProcessRequestList** found = processRequests.lookup(pid);
  return found != nullptr ? *found : nullptr;
}

void JxdRequestManager::reset() {
  ManagerLockHold hold;
  // Only the lists are deleted. The holders are neither woken nor freed, so no request may be
  // waiting when this runs.
  for (auto* entry = processRequests.first(); entry != nullptr; entry = processRequests.next()) delete entry->item;
  processRequests.clear();
  requests.clear();
  daemonRequests.clear();
  delete spare;
  spare = nullptr;
  sparePid = -1;
  nextRequestID = 0;
  wrapped = false;
}
