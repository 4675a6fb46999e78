/*
 * Takes and frees lock words through takeLockWord, where a result of 0 means the word was taken,
 * and waits with LockBackoff when it was not. The variants with a context pair each
 * enterLockHolding with one leaveLockHolding, so a thread counts as holding only while it tries
 * for or owns the word. The variants without a context touch the word alone.
 */
#include "utilities/common/StaticLock.h"

#include "utilities/Tlinux/LockWord.h"
#include "utilities/common/LockBackoff.h"
#include "utilities/common/UtilitiesLinks.h"

namespace {
constexpr std::uint32_t ownerWithoutContext = 1;

volatile std::uint32_t* wordOf(quenlarkStaticLock_t* lock) { return lock; }

}  // namespace

void initialiseStaticLock(quenlarkStaticLock_t* lock) { *wordOf(lock) = 0; }

void acquireStaticLock(quenlarkStaticLock_t* lock, BaseThreadContext* context) {
  // Entered before the attempt, so there is no moment when the word is taken but host signals are
  // not yet deferred.
  UtilitiesLinks::enterLockHolding(context);
  if (takeLockWord(wordOf(lock), UtilitiesLinks::lockOwnerId(context)) == 0) return;
  LockBackoff backoff;
  for (;;) {
    // Left during the pause so that deferred signals can be delivered while the thread waits, then
    // entered again before the next attempt.
    UtilitiesLinks::leaveLockHolding(context);
    backoff.pause();
    UtilitiesLinks::enterLockHolding(context);
    if (takeLockWord(wordOf(lock), UtilitiesLinks::lockOwnerId(context)) == 0) return;
  }
}

bool tryAcquireStaticLock(quenlarkStaticLock_t* lock, BaseThreadContext* context) {
  UtilitiesLinks::enterLockHolding(context);
  if (takeLockWord(wordOf(lock), UtilitiesLinks::lockOwnerId(context)) == 0) return true;
  UtilitiesLinks::leaveLockHolding(context);
  return false;
}

void releaseStaticLock(quenlarkStaticLock_t* lock, BaseThreadContext* context) {
  // The word is freed first because leaving may deliver signals, which must not run with this lock
  // still held.
  freeLockWord(wordOf(lock));
  UtilitiesLinks::leaveLockHolding(context);
}

void acquireStaticLockNoContext(quenlarkStaticLock_t* lock) {
  if (takeLockWord(wordOf(lock), ownerWithoutContext) == 0) return;
  LockBackoff backoff;
  do {
    backoff.pause();
  } while (takeLockWord(wordOf(lock), ownerWithoutContext) != 0);
}

// Makes one attempt without waiting; on failure there is nothing to undo.
bool tryAcquireStaticLockNoContext(quenlarkStaticLock_t* lock) {
  return takeLockWord(wordOf(lock), ownerWithoutContext) == 0;
}

void releaseStaticLockNoContext(quenlarkStaticLock_t* lock) { freeLockWord(wordOf(lock)); }

void acquireStaticLockOptionalContext(quenlarkStaticLock_t* lock, BaseThreadContext* context) {
  if (context != nullptr) {
    acquireStaticLock(lock, context);
  } else {
    acquireStaticLockNoContext(lock);
  }
}

void releaseStaticLockOptionalContext(quenlarkStaticLock_t* lock, BaseThreadContext* context) {
  if (context != nullptr) {
    releaseStaticLock(lock, context);
  } else {
    releaseStaticLockNoContext(lock);
  }
}

bool isStaticLockHeldBy(const quenlarkStaticLock_t* lock, const BaseThreadContext* context) {
  // The volatile read fetches the word afresh on each call.
  const std::uint32_t owner = *static_cast<const volatile std::uint32_t*>(lock);
  return owner != 0 && owner == UtilitiesLinks::lockOwnerId(context);
}
