#include "utilities/common/StaticLock.h"

#include <atomic>

#include "subjectMachineStateManager/common/BaseThreadContext.h"
#include "utilities/Tlinux/LockWord.h"
#include "utilities/common/LockBackoff.h"

namespace {
constexpr std::uint32_t ownerWithoutContext = 1;

volatile std::uint32_t* wordOf(quenlarkStaticLock_t* lock) { return lock; }

// The count and the deferred list are shared only with signal handlers of the same
// thread: a compiler fence keeps the count's update in front of the list's read, so that a
// signal deferred just before the count reached 0 is seen here.
void raiseHeldLockCount(BaseThreadContext* context) {
  context->heldLockCount = context->heldLockCount + 1;
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

void lowerHeldLockCount(BaseThreadContext* context) {
  context->heldLockCount = context->heldLockCount - 1;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  if (context->heldLockCount == 0 && context->deferredSignals != nullptr) context->handleSignals();
}
}  // namespace

void initialiseStaticLock(quenlarkStaticLock_t* lock) { *wordOf(lock) = 0; }

void acquireStaticLock(quenlarkStaticLock_t* lock, BaseThreadContext* context) {
  raiseHeldLockCount(context);
  if (takeLockWord(wordOf(lock), context->threadId) == 0) return;
  LockBackoff backoff;
  for (;;) {
    lowerHeldLockCount(context);
    backoff.pause();
    raiseHeldLockCount(context);
    if (takeLockWord(wordOf(lock), context->threadId) == 0) return;
  }
}

bool tryAcquireStaticLock(quenlarkStaticLock_t* lock, BaseThreadContext* context) {
  raiseHeldLockCount(context);
  if (takeLockWord(wordOf(lock), context->threadId) == 0) return true;
  lowerHeldLockCount(context);
  return false;
}

void releaseStaticLock(quenlarkStaticLock_t* lock, BaseThreadContext* context) {
  freeLockWord(wordOf(lock));
  lowerHeldLockCount(context);
}

void acquireStaticLockNoContext(quenlarkStaticLock_t* lock) {
  if (takeLockWord(wordOf(lock), ownerWithoutContext) == 0) return;
  LockBackoff backoff;
  do {
    backoff.pause();
  } while (takeLockWord(wordOf(lock), ownerWithoutContext) != 0);
}

bool tryAcquireStaticLockNoContext(quenlarkStaticLock_t* lock) {
  return takeLockWord(wordOf(lock), ownerWithoutContext) == 0;
}

void releaseStaticLockNoContext(quenlarkStaticLock_t* lock) { freeLockWord(wordOf(lock)); }

bool isStaticLockHeldBy(const quenlarkStaticLock_t* lock, const BaseThreadContext* context) {
  const std::uint32_t owner = *static_cast<const volatile std::uint32_t*>(lock);
  return owner != 0 && owner == context->threadId;
}
