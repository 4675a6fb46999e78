/*
 * Maps host thread ids to thread contexts and uses the map to look up, count, signal and swap the
 * contexts of running threads. The calling thread's own lookup is answered first from a
 * thread-local record, which must change together with the thread's map entry. Map operations run
 * under managerLock with host signals blocked, by the hold itself or by the caller. Evacuation
 * gathers ids under that lock and sends its signals after releasing it. The fork routines take the
 * lock as one of several in a fixed order.
 */
#include "subjectMachineStateManager/common/CommonThreadManager.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>

#include "errorManager/jx/common/Report.h"
#include "memoryManagement/common/MemoryManagementLinks.h"
#include "subjectMachineStateManager/common/MachineStateLinks.h"
#include "subjectMachineStateManager/common/SignalManagerAboveOS.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/exceptions/common/ExceptionMechanism.h"
#include "translationDataManager/common/RunModeWords.h"
#include "utilities/Tlinux/HostKernelCalls.h"
#include "utilities/Tlinux/HostPage.h"
#include "utilities/common/ThreadSignals.h"
#include "utilities/memoryManager/common/RangeMemoryManager.h"

CommonThreadManager* theThreadManager = nullptr;

namespace threadManagerLinks {

BaseThreadContext* contextFromThreadManager() {
  if (theThreadManager == nullptr) reportInternalError("could not find context for tid %d", hostThreadId());
  return theThreadManager->getContext();
}

std::uint64_t threadsOfThreadManager() {
  return theThreadManager != nullptr ? theThreadManager->getNumberOfThreads() : 1;
}

}  // namespace threadManagerLinks

namespace {

std::uint32_t callingThreadId() { return static_cast<std::uint32_t>(hostThreadId()); }

// The manager lock with every host signal blocked, for the span of a scope; without
// blocking, the caller has blocked them already.
class ManagerLockHold {
 public:
  // The same `block` governs both ends: with false, lock and unlock receive null, the signal mask
  // is left alone and `saved` stays unset.
  explicit ManagerLockHold(CommonThreadManager* manager, bool block = true) : manager(manager), block(block) {
    manager->lock(block ? &saved : nullptr);
  }
  ~ManagerLockHold() { manager->unlock(block ? &saved : nullptr); }
  ManagerLockHold(const ManagerLockHold&) = delete;
  ManagerLockHold& operator=(const ManagerLockHold&) = delete;

 private:
  CommonThreadManager* manager;
  bool block;
  sigset_t saved;
};

// The calling thread's own record of its context: the entry the registry holds under its
// id, kept beside it by the thread itself (only a thread changes its own entry), and the
// manager it is registered with.
struct OwnRecord {
  const CommonThreadManager* manager;
  ThreadContext* context;
};
thread_local OwnRecord ownRecord = {nullptr, nullptr};

void recordOwn(const CommonThreadManager* manager, ThreadContext* context) {
  ownRecord.manager = manager;
  ownRecord.context = context;
}

// A thread between partitions counts as inside whichever partition is asked about, since the
// marker does not tell which one it enters next.
bool isInPartition(const ThreadContext* context, const Partition* partition) {
  return context->currentPartition == partition || context->currentPartition == BETWEEN_PARTITIONS;
}

}  // namespace

CommonThreadManager::CommonThreadManager()
    : contexts(CONTEXT_BUCKETS), managerLock(0), threadListLock(0), evacuationCount(0) {}

CommonThreadManager::~CommonThreadManager() {
  if (ownRecord.manager == this) recordOwn(nullptr, nullptr);
  sigset_t saved;
  SignalManagerAboveOS::blockAllSignals(&saved);
  acquireStaticLockNoContext(&managerLock);
  for (auto* entry = contexts.first(); entry != nullptr; entry = contexts.next()) {
    ThreadContext* context = entry->item;
    if (context != nullptr) destroyContext(context);
  }
  contexts.clear();
  releaseStaticLockNoContext(&managerLock);
  SignalManagerAboveOS::restoreAllSignals(&saved);
}

TranslatorThreadManager::~TranslatorThreadManager() = default;

void CommonThreadManager::destroyContext(ThreadContext* context) { delete context; }

// Signals are blocked before the lock is taken. Taken without a context, the lock raises no
// held-lock count that would defer signals, so a handler needing the manager while its own thread
// held the lock would wait for itself.
void CommonThreadManager::lock(sigset_t* savedMask) {
  if (savedMask != nullptr) SignalManagerAboveOS::blockAllSignals(savedMask);
  acquireStaticLockNoContext(&managerLock);
}

// The reverse order matters: restoring the mask first would let a pending signal be handled while
// the lock is still held.
void CommonThreadManager::unlock(sigset_t* savedMask) {
  releaseStaticLockNoContext(&managerLock);
  if (savedMask != nullptr) SignalManagerAboveOS::restoreAllSignals(savedMask);
}

void CommonThreadManager::lockThreadList(BaseThreadContext* context) { acquireStaticLock(&threadListLock, context); }

void CommonThreadManager::unlockThreadList(BaseThreadContext* context) { releaseStaticLock(&threadListLock, context); }

void CommonThreadManager::addContext(ThreadContext* context) {
  context->threadId = callingThreadId();
  ManagerLockHold hold(this);
  // An entry already present under this id, as when the host reuses a thread id, is overwritten
  // rather than doubled. The context it held is not deleted.
  contexts.findOrAdd(context->threadId) = context;
  recordOwn(this, context);
}

// Deletes until no entry is left under the id. The context itself stays alive and is left to the
// caller.
void CommonThreadManager::removeContext(ThreadContext* context) {
  ManagerLockHold hold(this);
  while (contexts.lookup(context->threadId) != nullptr) contexts.doDeleteFirst(context->threadId);
  if (ownRecord.manager == this && ownRecord.context == context) recordOwn(nullptr, nullptr);
}

ThreadContext* CommonThreadManager::callingThreadsContext() { return ownRecord.context; }

// The null manager keeps getContext from accepting this record: it would search the registry
// instead, while callingThreadsContext returns the context directly.
void CommonThreadManager::recordCallingThreadsContext(ThreadContext* context) { recordOwn(nullptr, context); }

ThreadContext* CommonThreadManager::getContext() {
  if (ownRecord.manager == this && ownRecord.context != nullptr) return ownRecord.context;
  std::uint32_t threadId = callingThreadId();
  ThreadContext* context = findContext(threadId);
  if (context == nullptr) reportInternalError("could not find context for tid %d", static_cast<int>(threadId));
  return context;
}

ThreadContext* CommonThreadManager::findContext(std::uint32_t threadId) {
  ManagerLockHold hold(this);
  ThreadContext** item = contexts.lookup(threadId);
  return item != nullptr ? *item : nullptr;
}

std::uint32_t CommonThreadManager::getNumberOfThreads() {
  ManagerLockHold hold(this);
  return contexts.size();
}

std::uint32_t* CommonThreadManager::getTidList(std::uint32_t* count) {
  ManagerLockHold hold(this);
  std::uint32_t* ids = new std::uint32_t[contexts.size() + 1];
  std::uint32_t n = 0;
  for (auto* entry = contexts.first(); entry != nullptr; entry = contexts.next()) ids[n++] = entry->key;
  *count = n;
  return ids;
}

bool CommonThreadManager::forEachThread(bool (*callback)(ThreadContext* context, void* data), void* data) {
  // The map itself keeps the position of the walk, as next() takes no entry, so a callback that
  // started another walk would disturb this one.
  ManagerLockHold hold(this);
  for (auto* entry = contexts.first(); entry != nullptr; entry = contexts.next()) {
    if (!callback(entry->item, data)) return false;
  }
  return true;
}

// A null partition here counts the threads outside any partition plus those between, unlike
// evacuatePartition, where null selects threads in any partition.
std::uint32_t CommonThreadManager::countThreadsInPartition(Partition* partition) {
  ManagerLockHold hold(this);
  std::uint32_t count = 0;
  for (auto* entry = contexts.first(); entry != nullptr; entry = contexts.next()) {
    if (entry->item != nullptr && isInPartition(entry->item, partition)) ++count;
  }
  return count;
}

ThreadContext* CommonThreadManager::createMainContext() {
  ThreadContext* context = new ThreadContext();
  context->initialise();
  return context;
}

void CommonThreadManager::allocateStackForThread(pthread_attr_t* attributes, std::size_t size) {
  void* stack = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (stack == MAP_FAILED) reportInternalError("Unable to allocate stack for pthread: %d\n", errno);
  // The guard is cut out of the given size: 1 MiB with 64 KiB pages leaves 960 KiB usable. The
  // stack grows downward, so an overflow faults on this page; pthreads adds no guard of its own to
  // a stack set by the caller.
  if (mprotect(stack, static_cast<std::size_t>(HostPage::size()), PROT_NONE) != 0) {
    reportInternalError("Unable to place guard on thread stack: %d\n", errno);
  }
  pthread_attr_setstack(attributes, stack, size);
}

ThreadContext* CommonThreadManager::getOriginalAndSignalContext(ThreadContext* signalContext) {
  std::uint32_t threadId = callingThreadId();
  {
    ManagerLockHold hold(this, false);
    ThreadContext** item = contexts.lookup(threadId);
    if (item == nullptr || *item == nullptr) {
      // Reported outside the lock: the report may need the manager.
      signalContext = nullptr;
    } else {
      // Copied out before doDeleteFirst, since `item` points into the entry that is deleted.
      ThreadContext* original = *item;
      if (signalContext == nullptr) signalContext = createMainContext();
      signalContext->threadId = original->threadId;
      signalContext->originalContext = original;
      contexts.doDeleteFirst(threadId);
      contexts.add(threadId, signalContext);
      recordOwn(this, signalContext);
    }
  }
  if (signalContext == nullptr) {
    reportInternalError("Could not find the original context for this thread");
    return nullptr;
  }
  signalContext->isSignalContext = 1;
  return signalContext;
}

ThreadContext* CommonThreadManager::restoreContext(bool destroy) {
  std::uint32_t threadId = callingThreadId();
  ThreadContext* current = nullptr;
  ThreadContext* original = nullptr;
  {
    ManagerLockHold hold(this, false);
    ThreadContext** item = contexts.lookup(threadId);
    if (item != nullptr && *item != nullptr) {
      current = *item;
      original = static_cast<ThreadContext*>(current->originalContext);
      contexts.doDeleteFirst(threadId);
      contexts.add(threadId, original);
      recordOwn(this, original);
    }
  }
  if (current == nullptr) {
    reportInternalError("Could not find a context for this thread");
    return nullptr;
  }
  // Destroyed after the hold has ended, when the registry no longer leads to it. Without destroy,
  // the caller needs its own pointer to the signal context, as only the original is returned.
  if (destroy) destroyContext(current);
  return original;
}

void CommonThreadManager::evacuatePartition(ThreadContext* caller, int signal, Partition* partition,
                                            LiteList<std::uint32_t>* tidList, bool force) {
  if (!preciseMechanismActive) return;
  if (force) translationSuspended = true;
  LiteListPool<std::uint32_t> localPool;
  LiteList<std::uint32_t> localList(&localPool);
  LiteList<std::uint32_t>* list = tidList != nullptr ? tidList : &localList;
  {
    ManagerLockHold hold(this);
    for (auto* entry = contexts.first(); entry != nullptr; entry = contexts.next()) {
      ThreadContext* context = entry->item;
      if (context == nullptr || context == caller) continue;
      // With a null partition, BETWEEN_PARTITIONS qualifies too, as it is not null; only threads
      // whose currentPartition is null are passed over.
      bool selected = partition == nullptr ? context->currentPartition != nullptr : isInPartition(context, partition);
      if (selected) list->append(context->threadId);
    }
    evacuationCount = evacuationCount + 1;
  }
  // Signals go out after managerLock is released, so an id may be stale: ESRCH means the thread
  // has ended and is accepted. A list given by the caller is walked whole, including ids it held
  // before the call.
  for (LiteListNode<std::uint32_t>* node = list->head; node != nullptr; node = node->next) {
    if (tkillWithRetries(static_cast<int>(node->item), signal) != 0 && errno != ESRCH) {
      reportInternalError("Failed to send signal %d to %d, errno was %d", signal, static_cast<int>(node->item), errno);
    }
  }
  // The caller is not signalled; it drops its partition here, whichever one that is, and asks for
  // a restart.
  if (caller->currentPartition != nullptr) {
    caller->currentPartition = nullptr;
    caller->restartRequested = 1;
  }
  MachineStateLinks::releaseTurnForEvacuation(caller);
  localList.clear();
}

void CommonThreadManager::evacuateAllFromPartition(ThreadContext* caller, int signal) {
  evacuatePartition(caller, signal, nullptr, nullptr, true);
}

// fork copies only the calling thread, which has a new id in the child. Its context is taken out
// under the old key and added under the new one, and the contexts of threads that do not exist in
// the child are deleted.
void CommonThreadManager::reinitialiseAfterFork(ThreadContext* context) {
  ManagerLockHold hold(this);
  context->threadId = callingThreadId();
  for (auto* entry = contexts.first(); entry != nullptr; entry = contexts.next()) {
    ThreadContext* other = entry->item;
    contexts.doDeleteFirst(entry->key);
    if (other != nullptr && other != context) destroyContext(other);
  }
  contexts.add(context->threadId, context);
  recordOwn(this, context);
}

// saveMask must be the same here and in releaseLocksAfterFork. With true, the mask is kept in the
// context, where it outlives this call until the release restores it; with false, the host signal
// mask is left as it is.
void CommonThreadManager::acquireLocksBeforeFork(ThreadContext* context, bool saveMask) {
  MachineStateLinks::acquireTurnLocksBeforeFork(context);
  acquireStaticLock(&threadListLock, context);
  acquireMemoryManagerLock(context);
  MachineStateLinks::lockDescriptorsBeforeFork(context);
  MachineStateLinks::acquireTranslationLocksBeforeFork(context);
  lock(saveMask ? &context->savedHostSignalMask : nullptr);
  MachineStateLinks::lockPartitionBeforeFork(context);
}

void CommonThreadManager::releaseLocksAfterFork(ThreadContext* context, bool saveMask) {
  MachineStateLinks::unlockPartitionAfterFork(context);
  unlock(saveMask ? &context->savedHostSignalMask : nullptr);
  MachineStateLinks::releaseTranslationLocksAfterFork(context);
  MachineStateLinks::unlockDescriptorsAfterFork(context);
  // memoryMapLock, taken third, is released here too, so that no fork leaves it held.
  releaseStaticLock(&memoryMapLock, context);
  // The turn locks go before threadListLock although they were taken before it, so the release is
  // not an exact mirror of the acquisition.
  MachineStateLinks::releaseTurnLocksAfterFork(context);
  releaseStaticLock(&threadListLock, context);
}
