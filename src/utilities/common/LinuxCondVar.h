#pragma once

#include <cstdint>
#include <ctime>

#include "utilities/common/StaticLock.h"

class BaseThreadContext;

// A condition variable on a futex, used together with a static lock. All fields start at 0
// (a zero-filled object is ready for use).
class LinuxCondVar {
 public:
  // Releases the caller's lock, waits for signal or broadcast (at most the relative
  // timeout; null waits without limit) and takes the lock again, without a context, so the
  // word then holds 1 and the caller's held-lock count is unchanged. With interruptible
  // and returnOnInterrupt set the wait goes through the native system-call wrapper and ends
  // with EINTR when a subject signal is pending. Returns 0 or an errno value (ETIMEDOUT).
  int timedWait(BaseThreadContext* context, quenlarkStaticLock_t* lock, const struct timespec* timeout,
                bool interruptible, bool returnOnInterrupt);

  // Wakes one waiter when waits outnumber wake-ups.
  void signal();

  // Wakes every waiter; with none, changes nothing and makes no system call.
  void broadcast();

  // The raw futex call (FUTEX_WAIT or FUTEX_WAKE on a word; -1 with errno on failure);
  // tests replace it to observe the calls.
  static long (*futexCall)(std::uint32_t* word, int operation, std::uint32_t value, const struct timespec* timeout);

  std::uint32_t futexWord = 0;
  std::uint64_t totalSeq = 0;
  std::uint64_t wakeupSeq = 0;
  std::uint64_t wokenSeq = 0;
  std::uint64_t broadcastSeq = 0;
  quenlarkStaticLock_t internalLock = 0;
};
