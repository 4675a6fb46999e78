/*
 * Implements wait, signal and broadcast with counters guarded by internalLock and a futex word
 * that changes with each of them. A waiter snapshots the counters, sleeps on the word, then
 * decides from the counters whether a wake-up is meant for it. signal grants one wake-up for one
 * waiter to consume, while broadcast settles the outstanding waits at once.
 */
#include "utilities/common/LinuxCondVar.h"

#include <linux/futex.h>
#include <unistd.h>

#include <cerrno>

#include "utilities/Tlinux/HostKernelCalls.h"
#include "utilities/common/UtilitiesLinks.h"

namespace {
constexpr std::uint32_t wakeEveryone = 2147483647;
}  // namespace

long (*LinuxCondVar::futexCall)(std::uint32_t*, int, std::uint32_t, const struct timespec*) = &hostFutexCall;

int LinuxCondVar::timedWait(BaseThreadContext* context, quenlarkStaticLock_t* lock, const struct timespec* timeout,
                            bool interruptible, bool returnOnInterrupt) {
  // Taken before the caller's lock is released, so a signaller that gets that lock next cannot
  // read the counters until this wait is counted.
  acquireStaticLockNoContext(&internalLock);
  releaseStaticLockNoContext(lock);
  totalSeq += 1;
  futexWord += 1;
  std::uint32_t value = futexWord;
  const std::uint64_t seenWakeupSeq = wakeupSeq;
  const std::uint64_t seenBroadcastSeq = broadcastSeq;
  releaseStaticLockNoContext(&internalLock);

  int result;
  for (;;) {
    if (interruptible && returnOnInterrupt) {
      result = UtilitiesLinks::interruptibleFutexWait(context, &futexWord, value, timeout);
    } else {
      result = futexCall(&futexWord, FUTEX_WAIT, value, timeout) == -1 ? errno : 0;
    }

    acquireStaticLockNoContext(&internalLock);
    // A broadcast since the snapshot wins even over a timeout or an interrupt.
    if (broadcastSeq != seenBroadcastSeq) {
      result = 0;
      break;
    }
    // EAGAIN means the word moved before the thread slept, so the counters decide.
    if (result == EAGAIN) result = 0;
    if (result == EINTR && returnOnInterrupt) break;
    if (result != 0 && result != EINTR) break;
    // A signal came after this wait began and its wake-up is still unclaimed; raising wokenSeq
    // claims it.
    if (wakeupSeq != seenWakeupSeq && wakeupSeq != wokenSeq) {
      wokenSeq += 1;
      break;
    }
    value = futexWord;
    releaseStaticLockNoContext(&internalLock);
  }
  releaseStaticLockNoContext(&internalLock);
  // Taken only after internalLock is free, since holding both in this order could deadlock with a
  // new waiter.
  acquireStaticLockNoContext(lock);
  return result;
}

void LinuxCondVar::signal() {
  acquireStaticLockNoContext(&internalLock);
  if (totalSeq > wakeupSeq) {
    wakeupSeq += 1;
    futexWord += 1;
    futexCall(&futexWord, FUTEX_WAKE, 1, nullptr);
  }
  releaseStaticLockNoContext(&internalLock);
}

void LinuxCondVar::broadcast() {
  acquireStaticLockNoContext(&internalLock);
  if (totalSeq > wakeupSeq) {
    // Waits and signals each add 1 to the word, so it equals the two sums once both are totalSeq:
    // 3 waits and 1 signal give 4, and a broadcast makes it 6.
    futexWord = static_cast<std::uint32_t>(2 * totalSeq);
    wakeupSeq = totalSeq;
    wokenSeq = totalSeq;
    broadcastSeq += 1;
    releaseStaticLockNoContext(&internalLock);
    futexCall(&futexWord, FUTEX_WAKE, wakeEveryone, nullptr);
    return;
  }
  releaseStaticLockNoContext(&internalLock);
}
