#pragma once

#include <pthread.h>
#include <sys/types.h>

#include "jxDaemon/client/ReceivedMessage.h"
#include "jxDaemon/common/JxCommHeader.h"
#include "utilities/common/LinuxCondVar.h"
#include "utilities/common/LiteList.h"
#include "utilities/common/Lite_Map.h"
#include "utilities/common/StaticLock.h"

class ThreadContext;

// One request that waits for a reply. Its lock guards replied and reply and serves as
// the condition's lock; the requester holds it (taken without a context) from the
// allocation until its wait.
struct JxdRequestHolder {
  bool replied;            // a reply, or the end of the awaited process, was recorded
  ReceivedMessage* reply;  // null when none came
  pid_t pid;               // the process asked; 0 for the daemon
  JxdRequestID requestID;
  LinuxCondVar condition;
  quenlarkStaticLock_t lock;
  pthread_t owner;
  // The list of requests to pid that holds this one (null for the daemon); it stays while
  // this request is outstanding. The requester reads its watched flag through here
  // without the manager's mutex, which it must not take while it holds this lock.
  void* processList;
};

// The process-wide table of outstanding requests, to the daemon and to other translator
// processes. The manager's mutex comes before any holder's lock and is never held while
// waiting.
class JxdRequestManager {
 public:
  // The requests outstanding to one translator process.
  struct ProcessRequestList {
    ProcessRequestList() : holders(&pool), watched(false) {}
    LiteListPool<JxdRequestHolder*> pool;
    LiteList<JxdRequestHolder*> holders;
    bool watched;  // the daemon was asked to report the process's end
  };

  // A new holder with a fresh request ID, its lock held by the caller.
  static JxdRequestHolder* allocateAndNoteRequest(pid_t pid);

  // The holder with this ID, its lock taken, or null.
  static JxdRequestHolder* findRequest(ThreadContext* context, JxdRequestID id);

  // Forgets the holder (the caller then releases its reply and deletes it).
  static void releaseRequest(JxdRequestHolder* holder);

  // Forgets the holder, releases its reply and deletes it; the holder's lock must be free.
  static void releaseAndDelete(JxdRequestHolder* holder);

  // The daemon reports that pid has gone: every request still waiting for it is completed
  // without a reply.
  static void processDeparted(ThreadContext* context, pid_t pid);

  // The list of requests outstanding to pid; null when there is none.
  static ProcessRequestList* processListOf(pid_t pid);
  // The list that holds the holder's request (null for a request to the daemon).
  static ProcessRequestList* processListOf(JxdRequestHolder* holder) {
    return static_cast<ProcessRequestList*>(holder->processList);
  }

  // The whole state, for tests: forgets every holder and list and starts the IDs at 0.
  static void reset();

  static pthread_mutex_t lock;
  static JxdRequestID nextRequestID;  // the last ID handed out
  static bool wrapped;                // the counter has gone round once
  static Lite_Map<unsigned long, JxdRequestHolder*> requests;
  static Lite_Map<int, ProcessRequestList*> processRequests;
  static LiteListPool<JxdRequestHolder*> daemonRequestPool;
  static LiteList<JxdRequestHolder*> daemonRequests;
  // The most recently emptied process list, kept with its watched flag for the same
  // process's next request.
  static pid_t sparePid;  // -1 when empty
  static ProcessRequestList* spare;
};
