/*
 * Checks a spin lock whose word is 0 when free, the owner's thread id when taken with a context,
 * and 1 when taken without one. A context also counts the locks it holds, and host signals
 * deferred meanwhile are delivered when that count returns to 0. The fixture swaps the static
 * hooks for yielding, sleeping and delivery with recorders, so a single thread can play the
 * waiter: the yield recorder frees the busy lock after a set number of failures. The tests outside
 * the fixture cover the plain operations, a real signal and three competing threads.
 */
#include <sys/syscall.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "subjectMachineStateManager/common/BaseThreadContext.h"
#include "utilities/common/LockBackoff.h"
#include "utilities/common/StaticLock.h"

namespace {

// The raw system call gives the kernel's thread id, the one that SYS_tkill further down expects.
std::uint32_t currentThreadId() { return static_cast<std::uint32_t>(syscall(SYS_gettid)); }

// Replaces the back-off primitives and the deferred-signal delivery with recorders for
// the duration of a test, and puts the originals back afterwards.
class LockSeams : public ::testing::Test {
 protected:
  void SetUp() override {
    savedPrimitives = LockBackoff::primitives;
    savedDelivery = BaseThreadContext::deferredSignalDelivery;
    savedYields = NUMBER_OF_SPINLOCK_YIELDS_BEFORE_SLEEPING;
    // The recorders are static functions and reach the fixture only through this pointer, so it
    // must be set before any hook can be called.
    active = this;
    LockBackoff::primitives = {&recordYield, &recordSleep};
    BaseThreadContext::deferredSignalDelivery = &recordDelivery;
  }
  void TearDown() override {
    LockBackoff::primitives = savedPrimitives;
    BaseThreadContext::deferredSignalDelivery = savedDelivery;
    NUMBER_OF_SPINLOCK_YIELDS_BEFORE_SLEEPING = savedYields;
    active = nullptr;
  }

  static void recordYield() {
    LockSeams* self = active;
    self->calls.push_back(0);
    if (self->observed != nullptr) self->countsDuringWait.push_back(self->observed->heldLockCount);
    // Each failed attempt yields once, so counting yields counts failures. Clearing the word
    // stands in for the holder's release. The test is for equality, so the initial -1 never frees
    // the lock, and busyLock must be set whenever a positive limit is.
    if (++self->failures == self->failuresBeforeRelease) *self->busyLock = 0;
  }
  // A sleep is stored as its length, which therefore must not be 0, the mark of a yield.
  static void recordSleep(long nanoseconds) { active->calls.push_back(nanoseconds); }
  static void recordDelivery(BaseThreadContext* context) {
    LockSeams* self = active;
    self->deliveries += 1;
    self->countAtDelivery = context->heldLockCount;
    if (self->watchedLock != nullptr) self->wordAtDelivery = *self->watchedLock;
    // Emptying the list keeps the same signal from being delivered again at the next release.
    // Nothing is freed here, because the node used with this recorder is a static object.
    context->deferredSignals = nullptr;
  }

  // The recorded calls as runs: "Y3 S2 Y10 S2" (yields counted, sleeps with their length).
  std::string schedule() const {
    std::string text;
    // Both branches advance i themselves: a run of yields is consumed whole, a sleep singly.
    for (std::size_t i = 0; i < calls.size();) {
      if (!text.empty()) text += ' ';
      if (calls[i] == 0) {
        std::size_t run = 0;
        while (i < calls.size() && calls[i] == 0) ++run, ++i;
        text += "Y" + std::to_string(run);
      } else {
        text += "S" + std::to_string(calls[i++]);
      }
    }
    return text;
  }

  inline static LockSeams* active = nullptr;
  LockBackoff::Primitives savedPrimitives{};
  void (*savedDelivery)(BaseThreadContext*) = nullptr;
  std::int32_t savedYields = 0;

  std::vector<long> calls;  // 0 for a yield, the length for a sleep
  int failures = 0;
  int failuresBeforeRelease = -1;
  quenlarkStaticLock_t* busyLock = nullptr;
  BaseThreadContext* observed = nullptr;
  std::vector<int> countsDuringWait;
  int deliveries = 0;
  int countAtDelivery = -1;
  quenlarkStaticLock_t* watchedLock = nullptr;
  // Starts at a value no test expects, so a 0 found later was really read during a delivery.
  std::uint32_t wordAtDelivery = 0xffffffff;
};

DeferredSignal pendingNode = {nullptr, nullptr, nullptr};

}  // namespace

TEST(StaticLock, UncontendedWithAndWithoutContext) {
  BaseThreadContext owner, other;
  owner.threadId = 4242;
  other.threadId = 4243;
  // A non-zero start shows that initialising writes the word.
  quenlarkStaticLock_t lock = 77;
  initialiseStaticLock(&lock);
  EXPECT_EQ(lock, 0u);
  EXPECT_FALSE(isStaticLockHeldBy(&lock, &owner));

  acquireStaticLock(&lock, &owner);
  EXPECT_EQ(lock, 4242u);
  EXPECT_EQ(owner.heldLockCount, 1);
  EXPECT_TRUE(isStaticLockHeldBy(&lock, &owner));
  EXPECT_FALSE(isStaticLockHeldBy(&lock, &other));
  // A failed try must leave the caller's count as it was, or its deferred signals would never be
  // delivered.
  EXPECT_FALSE(tryAcquireStaticLock(&lock, &other));
  EXPECT_EQ(other.heldLockCount, 0);
  releaseStaticLock(&lock, &owner);
  EXPECT_EQ(lock, 0u);
  EXPECT_EQ(owner.heldLockCount, 0);

  EXPECT_TRUE(tryAcquireStaticLock(&lock, &owner));
  EXPECT_EQ(lock, 4242u);
  EXPECT_EQ(owner.heldLockCount, 1);
  releaseStaticLock(&lock, &owner);
  EXPECT_EQ(owner.heldLockCount, 0);

  acquireStaticLockNoContext(&lock);
  // Without a context the word says only that the lock is taken, so no thread id matches it, as
  // the next check shows for id 4242.
  EXPECT_EQ(lock, 1u);
  EXPECT_FALSE(isStaticLockHeldBy(&lock, &owner));
  EXPECT_FALSE(tryAcquireStaticLockNoContext(&lock));
  releaseStaticLockNoContext(&lock);
  EXPECT_EQ(lock, 0u);
  EXPECT_TRUE(tryAcquireStaticLockNoContext(&lock));
  EXPECT_EQ(lock, 1u);
  releaseStaticLockNoContext(&lock);
  EXPECT_EQ(owner.heldLockCount, 0);

  // A context whose id is still 0 does not own a free lock.
  BaseThreadContext fresh;
  EXPECT_FALSE(isStaticLockHeldBy(&lock, &fresh));
}

TEST_F(LockSeams, BackoffScheduleOfAWaiter) {
  struct Case {
    std::int32_t yieldsBeforeSleeping;
    int failedAttempts;
    bool withContext;
    const char* schedule;
  };
  // The first sleep follows the set number of yields, and another follows every ten yields after
  // that. With 1 yield and 101 failures, sleeps come after failures 1, 11, and so on up to 91, ten
  // of length 2, and the eleventh, after failure 101, has length 4. Whether a context is given
  // makes no difference.
  const Case cases[] = {
      {3, 1, true, "Y1"},
      {3, 3, true, "Y3 S2"},
      {3, 14, true, "Y3 S2 Y10 S2 Y1"},
      {3, 14, false, "Y3 S2 Y10 S2 Y1"},
      {1, 1, true, "Y1 S2"},
      {1, 11, true, "Y1 S2 Y10 S2"},
      {1, 12, false, "Y1 S2 Y10 S2 Y1"},
      {1, 101, true, "Y1 S2 Y10 S2 Y10 S2 Y10 S2 Y10 S2 Y10 S2 Y10 S2 Y10 S2 Y10 S2 Y10 S2 Y10 S4"},
      {2, 111, false, "Y2 S2 Y10 S2 Y10 S2 Y10 S2 Y10 S2 Y10 S2 Y10 S2 Y10 S2 Y10 S2 Y10 S2 Y10 S4 Y9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("N=" + std::to_string(c.yieldsBeforeSleeping) + " failures=" + std::to_string(c.failedAttempts));
    NUMBER_OF_SPINLOCK_YIELDS_BEFORE_SLEEPING = c.yieldsBeforeSleeping;
    quenlarkStaticLock_t lock = 999;  // held by some other thread
    BaseThreadContext waiter;
    waiter.threadId = 12;
    // The fixture lives through all cases. A failure count left over from the previous case could
    // already be past the new limit, and the lock would then never be freed.
    calls.clear();
    failures = 0;
    failuresBeforeRelease = c.failedAttempts;
    busyLock = &lock;
    if (c.withContext) {
      acquireStaticLock(&lock, &waiter);
      EXPECT_EQ(lock, 12u);
      EXPECT_EQ(waiter.heldLockCount, 1);
    } else {
      acquireStaticLockNoContext(&lock);
      EXPECT_EQ(lock, 1u);
    }
    EXPECT_EQ(schedule(), c.schedule);
  }
}

TEST_F(LockSeams, SleepDoublesEveryTenSleepsUpToItsCap) {
  NUMBER_OF_SPINLOCK_YIELDS_BEFORE_SLEEPING = 1;
  quenlarkStaticLock_t lock = 999;
  // One sleep after the first failure and one after each further ten: 1 + 3200 / 10 = 321.
  failuresBeforeRelease = 1 + 320 * 10;  // 321 sleeps
  busyLock = &lock;
  acquireStaticLockNoContext(&lock);
  std::vector<std::pair<long, int>> sleeps;  // runs of equal sleep lengths
  for (long call : calls) {
    if (call == 0) continue;
    if (sleeps.empty() || sleeps.back().first != call) sleeps.push_back({call, 0});
    sleeps.back().second += 1;
  }
  // The 29 doubling lengths run from 2 to 536870912 and take 290 sleeps. Doubling once more would
  // exceed the cap, so the other 31 sleeps all have the capped length, which stays below the full
  // second that nanosleep rejects in its nanosecond field.
  ASSERT_EQ(sleeps.size(), 30u);
  long expected = 2;
  for (int level = 0; level < 29; ++level, expected *= 2) {
    EXPECT_EQ(sleeps[level].first, expected);
    EXPECT_EQ(sleeps[level].second, 10);
  }
  EXPECT_EQ(sleeps[29].first, 999999998L);
  EXPECT_EQ(sleeps[29].second, 31);
}

TEST_F(LockSeams, FailedAttemptsLowerTheCountAndDeliverDeferredSignals) {
  // High enough that the three failures only yield and never sleep.
  NUMBER_OF_SPINLOCK_YIELDS_BEFORE_SLEEPING = 1000;
  quenlarkStaticLock_t lock = 999;
  BaseThreadContext waiter;
  waiter.threadId = 12;
  waiter.deferredSignals = &pendingNode;
  observed = &waiter;
  failuresBeforeRelease = 3;
  busyLock = &lock;
  acquireStaticLock(&lock, &waiter);
  // The first failed attempt delivers; the count is 0 while the waiter backs off.
  EXPECT_EQ(deliveries, 1);
  EXPECT_EQ(countAtDelivery, 0);
  // One entry per failed attempt: the count is back at 0 before every wait, so a signal arriving
  // while the thread waits need not be deferred.
  EXPECT_EQ(countsDuringWait, (std::vector<int>{0, 0, 0}));
  EXPECT_EQ(waiter.heldLockCount, 1);
  releaseStaticLock(&lock, &waiter);
  // The list was emptied during the wait, so this release has nothing left to deliver.
  EXPECT_EQ(deliveries, 1);
}

TEST_F(LockSeams, DeferredSignalsWaitForTheOuterRelease) {
  BaseThreadContext context;
  context.threadId = 31;
  quenlarkStaticLock_t outer = 0, inner = 0;
  // Lets the recorder read the outer lock's word at the moment of delivery. Were the count lowered
  // first, a handler could run while the word still named this thread, and would wait forever if
  // it wanted the same lock.
  watchedLock = &outer;
  acquireStaticLock(&outer, &context);
  acquireStaticLock(&inner, &context);
  EXPECT_EQ(context.heldLockCount, 2);
  context.deferredSignals = &pendingNode;  // a host signal arrived meanwhile
  // The count only falls from 2 to 1 here, so the signal stays in the list.
  releaseStaticLock(&inner, &context);
  EXPECT_EQ(deliveries, 0);
  releaseStaticLock(&outer, &context);
  EXPECT_EQ(deliveries, 1);
  EXPECT_EQ(countAtDelivery, 0);
  EXPECT_EQ(wordAtDelivery, 0u);  // the word was freed before the count was lowered
  EXPECT_EQ(context.deferredSignals, nullptr);
}

TEST_F(LockSeams, FailedTryDeliversOnlyWhenTheCountReachesZero) {
  BaseThreadContext context;
  context.threadId = 31;
  quenlarkStaticLock_t busy = 999, held = 0;

  context.deferredSignals = &pendingNode;
  // No lock is held before or after, yet the failed try itself delivers, as it brings the count
  // back to 0.
  EXPECT_FALSE(tryAcquireStaticLock(&busy, &context));
  EXPECT_EQ(deliveries, 1);
  EXPECT_EQ(context.heldLockCount, 0);

  acquireStaticLock(&held, &context);
  context.deferredSignals = &pendingNode;
  // With another lock held the count returns to 1, so delivery waits for that lock's release.
  EXPECT_FALSE(tryAcquireStaticLock(&busy, &context));
  EXPECT_EQ(deliveries, 1);
  EXPECT_EQ(context.heldLockCount, 1);
  releaseStaticLock(&held, &context);
  EXPECT_EQ(deliveries, 2);
}

TEST_F(LockSeams, NothingIsDeliveredWithoutDeferredSignals) {
  NUMBER_OF_SPINLOCK_YIELDS_BEFORE_SLEEPING = 2;
  BaseThreadContext context;
  context.threadId = 31;
  quenlarkStaticLock_t lock = 0, busy = 999;
  // The test goes through the ways in which the count returns to 0 with an empty list: a release,
  // a failed try and a contended wait.
  acquireStaticLock(&lock, &context);
  releaseStaticLock(&lock, &context);
  EXPECT_FALSE(tryAcquireStaticLock(&busy, &context));
  failuresBeforeRelease = 5;
  busyLock = &busy;
  acquireStaticLock(&busy, &context);
  releaseStaticLock(&busy, &context);
  EXPECT_EQ(deliveries, 0);
}

// A host signal that arrives while the thread holds a lock is kept in the context and
// handled when the last lock is released, as the signal entry's filter does it.
namespace {
// The handler follows this pointer without a check, so it must be set before the handler is
// installed.
BaseThreadContext* signalledContext = nullptr;
volatile sig_atomic_t handledSignals = 0;
volatile sig_atomic_t handledWhileLocked = 0;

void filterSignal(int signal, siginfo_t* info, void*) {
  if (signalledContext->heldLockCount > 0) {
    auto* node = static_cast<DeferredSignal*>(std::calloc(1, sizeof(DeferredSignal)));
    // The siginfo passed to a handler is gone once the handler returns, so the deferred node needs
    // its own copy.
    node->info = static_cast<siginfo_t*>(std::malloc(sizeof(siginfo_t)));
    std::memcpy(node->info, info, sizeof(siginfo_t));
    // Appending at the tail keeps the signals in order of arrival.
    DeferredSignal** tail = &signalledContext->deferredSignals;
    while (*tail != nullptr) tail = &(*tail)->next;
    *tail = node;
    return;
  }
  handledSignals = handledSignals + 1;
}

void deliverThroughHandler(BaseThreadContext* context) {
  if (context->heldLockCount > 0) handledWhileLocked = 1;
  DeferredSignal* node = context->deferredSignals;
  // The list is detached before the walk, so the context never points to nodes that are being
  // freed.
  context->deferredSignals = nullptr;
  while (node != nullptr) {
    // Read before the node is freed.
    DeferredSignal* next = node->next;
    handledSignals = handledSignals + 1;
    std::free(node->info);
    std::free(node);
    node = next;
  }
}
}  // namespace

TEST(StaticLock, HostSignalIsDeferredUntilTheLastRelease) {
  BaseThreadContext context;
  context.threadId = currentThreadId();
  signalledContext = &context;
  auto savedDelivery = BaseThreadContext::deferredSignalDelivery;
  BaseThreadContext::deferredSignalDelivery = &deliverThroughHandler;
  struct sigaction action = {}, old = {};
  action.sa_sigaction = &filterSignal;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  ASSERT_EQ(sigaction(SIGUSR2, &action, &old), 0);

  quenlarkStaticLock_t first = 0, second = 0;
  acquireStaticLock(&first, &context);
  acquireStaticLock(&second, &context);
  // A thread takes an unblocked signal it sends itself on the way back from the system call, so
  // the handler has already queued it when the next line runs.
  syscall(SYS_tkill, context.threadId, SIGUSR2);
  syscall(SYS_tkill, context.threadId, SIGUSR2);
  EXPECT_EQ(handledSignals, 0);
  EXPECT_NE(context.deferredSignals, nullptr);
  releaseStaticLock(&second, &context);
  EXPECT_EQ(handledSignals, 0);
  releaseStaticLock(&first, &context);
  EXPECT_GE(handledSignals, 1);  // standard signals may merge while pending
  EXPECT_EQ(handledWhileLocked, 0);
  EXPECT_EQ(context.deferredSignals, nullptr);

  // The old handler must be back before the context goes out of scope, because signalledContext
  // still points to it.
  sigaction(SIGUSR2, &old, nullptr);
  BaseThreadContext::deferredSignalDelivery = savedDelivery;
}

TEST(StaticLock, ThreadsAddingUnderOneLockGetTheExactSum) {
  constexpr int rounds = 3000;
  quenlarkStaticLock_t contextLock = 0, bareLock = 0;
  long withContext = 0, withoutContext = 0;
  // A plain bool is enough: the threads touch it only while holding contextLock, and it is checked
  // after they have been joined.
  bool ownerSeen = true;
  auto worker = [&] {
    BaseThreadContext context;
    context.threadId = currentThreadId();
    for (int i = 0; i < rounds; ++i) {
      acquireStaticLock(&contextLock, &context);
      ownerSeen = ownerSeen && isStaticLockHeldBy(&contextLock, &context) && context.heldLockCount == 1;
      long value = withContext;
      // Reading, yielding and writing back are kept apart on purpose: if two threads were ever
      // inside together, one increment would be lost and the sum would fall short of 9000.
      if (i % 64 == 0) std::this_thread::yield();
      withContext = value + 1;
      releaseStaticLock(&contextLock, &context);

      // The first lock is released before this one is taken, so the count of 1 checked above stays
      // exact.
      acquireStaticLockNoContext(&bareLock);
      value = withoutContext;
      if (i % 64 == 0) std::this_thread::yield();
      withoutContext = value + 1;
      releaseStaticLockNoContext(&bareLock);
    }
    EXPECT_EQ(context.heldLockCount, 0);
  };
  // The lambda captures by reference, so the three threads share the locks and sums, and must be
  // joined before these go out of scope.
  std::thread first(worker), second(worker), third(worker);
  first.join();
  second.join();
  third.join();
  EXPECT_EQ(withContext, 3L * rounds);
  EXPECT_EQ(withoutContext, 3L * rounds);
  EXPECT_TRUE(ownerSeen);
  EXPECT_EQ(contextLock, 0u);
  EXPECT_EQ(bareLock, 0u);
}
