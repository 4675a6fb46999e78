#pragma once

#include <pthread.h>

#include <csignal>
#include <cstddef>
#include <cstdint>

#include "utilities/common/LiteList.h"
#include "utilities/common/Lite_Map.h"
#include "utilities/common/StaticLock.h"

class BaseThreadContext;
class Partition;
class ThreadContext;

// The registry of the process's thread contexts, by host thread id. It also swaps in the
// signal contexts of the classic exception mechanism, signals threads out of a partition,
// rebuilds itself in a forked child and fixes the order of the locks taken around fork.
//
// The map is read and changed only under managerLock, which is taken without a context
// and with every host signal blocked. threadListLock orders thread creation, exit and
// fork; it is taken before managerLock when both are held.
class CommonThreadManager {
 public:
  static constexpr std::uint32_t CONTEXT_BUCKETS = 73;

  CommonThreadManager();
  virtual ~CommonThreadManager();
  CommonThreadManager(const CommonThreadManager&) = delete;
  CommonThreadManager& operator=(const CommonThreadManager&) = delete;

  // With a buffer: blocks every host signal, keeping the previous mask there. Then takes
  // managerLock.
  virtual void lock(sigset_t* savedMask);
  // Releases managerLock; with a buffer, restores that mask.
  virtual void unlock(sigset_t* savedMask);

  void lockThreadList(BaseThreadContext* context);
  // Does not check the owner: a new thread releases the lock its parent took for it.
  void unlockThreadList(BaseThreadContext* context);

  // Records the calling thread's id in the context and registers it under that id.
  void addContext(ThreadContext* context);
  void removeContext(ThreadContext* context);
  // The calling thread's context; an internal error when it has none. Answered from the
  // thread's own record, without a system call, once the thread registered with this
  // manager.
  ThreadContext* getContext();
  // The context the calling thread's own record holds (its registered one, or the signal
  // context standing in for it; what a thread outside the registry recorded for itself),
  // null when it has none; no system call, no lock, so host signal handlers use it.
  static ThreadContext* callingThreadsContext();
  // A thread outside the registry (the daemon listener) records its context for itself.
  static void recordCallingThreadsContext(ThreadContext* context);
  ThreadContext* findContext(std::uint32_t threadId);
  std::uint32_t getNumberOfThreads();
  // The registered ids (array new; the caller frees with array delete).
  std::uint32_t* getTidList(std::uint32_t* count);
  // Calls callback for every context under the manager lock until one returns false.
  // A callback must not call the thread manager.
  bool forEachThread(bool (*callback)(ThreadContext* context, void* data), void* data);
  // Contexts whose currentPartition is the partition or is between partitions.
  std::uint32_t countThreadsInPartition(Partition* partition);

  // A new, initialised context (not registered).
  static ThreadContext* createMainContext();
  // Maps a stack of size bytes with an inaccessible lowest page and makes it the
  // attributes' stack.
  static void allocateStackForThread(pthread_attr_t* attributes, std::size_t size);

  // The classic mechanism's signal context: replaces the calling thread's entry by the
  // signal context (made when none is given), which points back at the thread's own.
  // The caller blocks every host signal.
  ThreadContext* getOriginalAndSignalContext(ThreadContext* signalContext);
  // Puts the thread's own context back in its entry; with destroy, the signal context is
  // destroyed. Returns the thread's own context. The caller blocks every host signal.
  ThreadContext* restoreContext(bool destroy);

  // Makes every other thread leave a partition (null: any partition) by sending it the
  // signal; the ids signalled go to tidList when one is given.
  void evacuatePartition(ThreadContext* caller, int signal, Partition* partition, LiteList<std::uint32_t>* tidList,
                         bool force);
  void evacuateAllFromPartition(ThreadContext* caller, int signal);

  // In a forked child: only the calling thread stays registered.
  void reinitialiseAfterFork(ThreadContext* context);

  // The translator's locks in their fixed order around fork, vfork and kill.
  void acquireLocksBeforeFork(ThreadContext* context, bool saveMask);
  void releaseLocksAfterFork(ThreadContext* context, bool saveMask);

  Lite_Map<std::uint32_t, ThreadContext*> contexts;
  quenlarkStaticLock_t managerLock;
  quenlarkStaticLock_t threadListLock;
  volatile std::uint64_t evacuationCount;

 private:
  static void destroyContext(ThreadContext* context);
};

// The translator's thread manager.
class TranslatorThreadManager : public CommonThreadManager {
 public:
  TranslatorThreadManager() = default;
  ~TranslatorThreadManager() override;
};

// The process's thread manager; null until start-up creates it.
extern CommonThreadManager* theThreadManager;

// What the translation memory asks of the process's thread manager through its links: the
// calling thread's context and the number of threads.
namespace threadManagerLinks {

BaseThreadContext* contextFromThreadManager();
std::uint64_t threadsOfThreadManager();

}  // namespace threadManagerLinks
