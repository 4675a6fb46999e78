#pragma once

#include <csignal>
#include <cstdint>

#include "utilities/common/LiteList.h"

// The pending subject signals of one owner (the process, or one thread), in order of
// arrival. A standard signal is pending at most once; of queued signals (si_code
// SI_QUEUE) at most 32 are pending in all.
class PendingSignalQueue {
 public:
  static constexpr std::int32_t MAX_QUEUED = 32;
  static constexpr int LAST_SIGNAL = 64;

  // A node holds a copy of the siginfo as its item. The pool's first array has room for
  // every signal the limits let wait at once and the free node a pool always keeps, so that
  // queueing never allocates: host handlers queue signals while the code they interrupted
  // may be inside the allocator.
  typedef LiteListNode<siginfo_t> Node;
  typedef MemoryPool<Node, LAST_SIGNAL + MAX_QUEUED + 1, NullBaseAllocator> NodePool;

  PendingSignalQueue();
  ~PendingSignalQueue();
  PendingSignalQueue(const PendingSignalQueue&) = delete;
  PendingSignalQueue& operator=(const PendingSignalQueue&) = delete;

  // Adds a copy of the signal, or drops it as the limits above say.
  void queueSignal(const siginfo_t* info);
  // Takes the first signal not in `blocked` into *info; false when there is none.
  bool dequeueSignal(const sigset_t* blocked, siginfo_t* info);
  // Whether some pending signal is not in `blocked`.
  bool hasDeliverableSignal(const sigset_t* blocked) const;

  // Gives back the node storage; the queue is unusable afterwards (the owner's
  // destruction does this).
  void releaseNodePool();

  std::int32_t standardCount;
  sigset_t standardSet;
  std::int32_t queuedCount;
  sigset_t queuedSet;
  std::uint32_t queuedPerSignal[LAST_SIGNAL + 1];
  NodePool* nodePool;
  Node* head;
  Node* tail;
  Node* cursor;

 private:
  Node* takeNode();
  void giveBackNode(Node* node);
  void append(const siginfo_t* info);
};
