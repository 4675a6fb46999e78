/*
 * Tests the waits, signals and broadcasts of LinuxCondVar through their results and through its
 * sequence counters. A waiter takes the static lock with its context first, since the wait gives
 * the lock up and takes it again before it returns. The threaded test paces itself by counters
 * instead of sleeps, and a fixture counts futex calls to show when the host was not asked at all.
 */
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "subjectMachineStateManager/common/BaseThreadContext.h"
#include "utilities/common/LinuxCondVar.h"
#include "utilities/common/StaticLock.h"

namespace linuxCondVarTest {

namespace {
std::uint32_t currentThreadId() { return static_cast<std::uint32_t>(syscall(SYS_gettid)); }

struct Fields {
  std::uint32_t futexWord;
  std::uint64_t totalSeq, wakeupSeq, wokenSeq, broadcastSeq;
  quenlarkStaticLock_t internalLock;
  bool operator==(const Fields& other) const {
    return futexWord == other.futexWord && totalSeq == other.totalSeq && wakeupSeq == other.wakeupSeq &&
           wokenSeq == other.wokenSeq && broadcastSeq == other.broadcastSeq && internalLock == other.internalLock;
  }
};

// Copies without taking the internal lock, so it suits only a condition that no other thread is
// using.
Fields fieldsOf(const LinuxCondVar& condition) {
  return {condition.futexWord, condition.totalSeq,     condition.wakeupSeq,
          condition.wokenSeq,  condition.broadcastSeq, condition.internalLock};
}

std::atomic<int> futexCalls{0};
long (*hostFutex)(std::uint32_t*, int, std::uint32_t, const struct timespec*) = nullptr;
long countingFutex(std::uint32_t* word, int operation, std::uint32_t value, const struct timespec* timeout) {
  futexCalls += 1;
  return hostFutex(word, operation, value, timeout);
}

class CondVarFutexCount : public ::testing::Test {
 protected:
  void SetUp() override {
    // Saved before the link is replaced, because countingFutex forwards to it; the other order
    // would make countingFutex call itself without end.
    hostFutex = LinuxCondVar::futexCall;
    LinuxCondVar::futexCall = &countingFutex;
    futexCalls = 0;
  }
  void TearDown() override { LinuxCondVar::futexCall = hostFutex; }
};

// Reads the number of waits begun, under the variable's own lock.
std::uint64_t waitsBegun(LinuxCondVar& condition) {
  // Waiting threads may be changing the counter, so it is read under the lock that guards it.
  acquireStaticLockNoContext(&condition.internalLock);
  std::uint64_t total = condition.totalSeq;
  releaseStaticLockNoContext(&condition.internalLock);
  return total;
}
}  // namespace

TEST(LinuxCondVar, TimedOutWaitReturnsWithTheLockTakenAgain) {
  BaseThreadContext context;
  context.threadId = currentThreadId();
  LinuxCondVar condition;
  quenlarkStaticLock_t lock = 0;
  acquireStaticLock(&lock, &context);
  const struct timespec timeout = {0, 20 * 1000 * 1000};
  EXPECT_EQ(condition.timedWait(&context, &lock, &timeout, false, false), ETIMEDOUT);
  // The wait takes the lock again as plain 1, with no owner recorded, yet the context's count
  // stays at 1. The ordinary release must still accept this state and bring both to 0.
  EXPECT_EQ(lock, 1u);  // taken again without a context
  EXPECT_FALSE(isStaticLockHeldBy(&lock, &context));
  EXPECT_EQ(context.heldLockCount, 1);
  EXPECT_EQ(condition.internalLock, 0u);
  releaseStaticLock(&lock, &context);
  EXPECT_EQ(lock, 0u);
  EXPECT_EQ(context.heldLockCount, 0);
}

TEST_F(CondVarFutexCount, BroadcastWithoutWaitersChangesNothing) {
  LinuxCondVar condition;
  // Equal counters mean that each wait begun was also granted and consumed, so nobody is waiting
  // and neither call has anything to do.
  condition.totalSeq = condition.wakeupSeq = condition.wokenSeq = 5;
  condition.futexWord = 10;
  condition.broadcastSeq = 2;
  const Fields before = fieldsOf(condition);
  condition.broadcast();
  condition.signal();
  EXPECT_TRUE(fieldsOf(condition) == before);
  EXPECT_EQ(futexCalls, 0);
}

// The interrupt is pending before the wait starts, so EINTR must come from a check made ahead of
// the futex call; the count of 0 shows that the host was never entered.
TEST_F(CondVarFutexCount, PendingSubjectSignalEndsAnInterruptibleWaitAtOnce) {
  BaseThreadContext context;
  context.threadId = currentThreadId();
  context.interruptPending = 1;
  context.inNativeSyscall = 0;
  LinuxCondVar condition;
  quenlarkStaticLock_t lock = 0;
  acquireStaticLock(&lock, &context);
  EXPECT_EQ(condition.timedWait(&context, &lock, nullptr, true, true), EINTR);  // no timeout: would hang
  EXPECT_EQ(context.inNativeSyscall, 1);
  EXPECT_EQ(lock, 1u);
  EXPECT_EQ(futexCalls, 0);
  releaseStaticLock(&lock, &context);
}

TEST(LinuxCondVar, SignalWakesOneAndBroadcastWakesAll) {
  LinuxCondVar condition;
  quenlarkStaticLock_t lock = 0;
  std::atomic<int> woken{0};
  auto waiter = [&] {
    // Each thread has its own context, since it carries that thread's id and count of held locks.
    BaseThreadContext context;
    context.threadId = currentThreadId();
    acquireStaticLock(&lock, &context);
    EXPECT_EQ(condition.timedWait(&context, &lock, nullptr, false, false), 0);
    woken += 1;
    releaseStaticLock(&lock, &context);
  };
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i) waiters.emplace_back(waiter);
  while (waitsBegun(condition) < 3) std::this_thread::yield();

  // All three waits are counted by now. A signal sent earlier could find no waiter, change nothing
  // and leave the next loop spinning forever.
  condition.signal();
  while (woken < 1) std::this_thread::yield();
  // Holding the internal lock keeps the counters still while they are compared.
  acquireStaticLockNoContext(&condition.internalLock);
  // Only the one granted wake-up can end a wait: the others find none left to consume.
  EXPECT_EQ(condition.wakeupSeq, 1u);
  EXPECT_EQ(condition.wokenSeq, 1u);
  EXPECT_EQ(woken, 1);
  releaseStaticLockNoContext(&condition.internalLock);

  condition.broadcast();
  // Joining first lets the remaining waiters consume their wake-ups, so the counters can then be
  // read without the lock: the broadcast raised wakeupSeq from 1 to 3.
  for (std::thread& thread : waiters) thread.join();
  EXPECT_EQ(woken, 3);
  EXPECT_EQ(condition.broadcastSeq, 1u);
  EXPECT_EQ(condition.wakeupSeq, 3u);
  EXPECT_EQ(condition.wokenSeq, 3u);
  EXPECT_EQ(lock, 0u);
}

}  // namespace linuxCondVarTest
