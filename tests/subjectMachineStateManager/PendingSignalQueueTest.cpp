/*
 * Exercises the queue that holds signals until the subject can take them. queueSignal appends a
 * siginfo_t, and dequeueSignal removes the oldest one whose signal is not in the blocked set. The
 * si_code decides how an instance is counted: SI_QUEUE instances may repeat up to a total limit,
 * while others are pending once per signal. The cases also look at the counters, the signal sets
 * and the list ends, which must agree with the entries after each step.
 */
#include <csignal>
#include <cstring>

#include <gtest/gtest.h>

#include "subjectMachineStateManager/exceptions/common/HostSignalSet.h"
#include "subjectMachineStateManager/exceptions/common/PendingSignalQueue.h"

namespace {

// The value serves as a label, so a case can tell which instance came out and which was dropped.
siginfo_t makeInfo(int signal, int code, int value = 0) {
  siginfo_t info;
  std::memset(&info, 0, sizeof info);
  info.si_signo = signal;
  info.si_code = code;
  info.si_value.sival_int = value;
  return info;
}

sigset_t emptySet() {
  sigset_t set;
  HostSignalSet::clear(set);
  return set;
}

class PendingSignalQueueTest : public ::testing::Test {
 protected:
  // Takes every deliverable signal and returns their numbers and values in order.
  std::vector<std::pair<int, int>> drain(const sigset_t& blocked) {
    // Collection stops when dequeueSignal finds nothing deliverable, so blocked entries are still
    // in the queue afterwards.
    std::vector<std::pair<int, int>> taken;
    siginfo_t info;
    while (queue.dequeueSignal(&blocked, &info)) taken.emplace_back(info.si_signo, info.si_value.sival_int);
    return taken;
  }

  PendingSignalQueue queue;
  sigset_t none = emptySet();
};

// Values 0 to 32 are offered and the last, 32, is dropped because 32 entries already wait. Taking
// value 0 frees one place, which value 100 then fills.
TEST_F(PendingSignalQueueTest, KeepsAtMostThirtyTwoQueuedSignals) {
  for (int i = 0; i < 33; ++i) {
    siginfo_t info = makeInfo(SIGRTMIN + 2, SI_QUEUE, i);
    queue.queueSignal(&info);
  }
  EXPECT_EQ(queue.queuedCount, 32);
  EXPECT_EQ(queue.queuedPerSignal[SIGRTMIN + 2], 32u);

  siginfo_t first;
  ASSERT_TRUE(queue.dequeueSignal(&none, &first));
  EXPECT_EQ(first.si_value.sival_int, 0);
  siginfo_t again = makeInfo(SIGRTMIN + 2, SI_QUEUE, 100);
  queue.queueSignal(&again);
  EXPECT_EQ(queue.queuedCount, 32);

  auto taken = drain(none);
  ASSERT_EQ(taken.size(), 32u);
  // What remains is 1 to 31 followed by 100; a 32 among them would mean that the limit had let the
  // extra signal in.
  for (int i = 0; i < 31; ++i) EXPECT_EQ(taken[i].second, i + 1);
  EXPECT_EQ(taken[31].second, 100);
  // An emptied queue must also clear the signal's bit and both list ends, or later calls would
  // look for entries that are gone.
  EXPECT_FALSE(HostSignalSet::contains(queue.queuedSet, SIGRTMIN + 2));
  EXPECT_EQ(queue.head, nullptr);
  EXPECT_EQ(queue.tail, nullptr);
}

// Host handlers queue signals while the code they interrupted may be inside the allocator:
// as many signals as the limits let wait at once fit in the pool's first array.
TEST_F(PendingSignalQueueTest, TheMostSignalsThatCanWaitNeedNoMoreNodeStorage) {
  // Each signal gets one standard and one queued instance. The standard ones are all kept, one per
  // signal, while the queued ones stop at MAX_QUEUED.
  for (int signal = 1; signal <= PendingSignalQueue::LAST_SIGNAL; ++signal) {
    siginfo_t standard = makeInfo(signal, SI_USER);
    queue.queueSignal(&standard);
    siginfo_t queued = makeInfo(signal, SI_QUEUE);
    queue.queueSignal(&queued);
  }
  EXPECT_EQ(queue.standardCount, PendingSignalQueue::LAST_SIGNAL);
  EXPECT_EQ(queue.queuedCount, PendingSignalQueue::MAX_QUEUED);
  // The first and the last array of the pool are the same one, so no second array was allocated.
  EXPECT_EQ(queue.nodePool->arraysHead, queue.nodePool->arraysTail) << "the pool grew";
  EXPECT_EQ(drain(none).size(), static_cast<std::size_t>(PendingSignalQueue::LAST_SIGNAL + PendingSignalQueue::MAX_QUEUED));
}

// The second SIGUSR1 is discarded and the first keeps its value 1. Once that has been taken, the
// signal can become pending again.
TEST_F(PendingSignalQueueTest, StandardSignalIsPendingOnce) {
  siginfo_t info = makeInfo(SIGUSR1, SI_USER, 1);
  queue.queueSignal(&info);
  info.si_value.sival_int = 2;
  queue.queueSignal(&info);
  EXPECT_EQ(queue.standardCount, 1);
  EXPECT_TRUE(HostSignalSet::contains(queue.standardSet, SIGUSR1));
  auto taken = drain(none);
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0].second, 1);
  EXPECT_FALSE(HostSignalSet::contains(queue.standardSet, SIGUSR1));
  EXPECT_EQ(queue.standardCount, 0);
  queue.queueSignal(&info);
  EXPECT_EQ(queue.standardCount, 1);
}

// Order follows arrival and not signal number or kind: SIGHUP comes out between the two SIGUSR2
// instances. The standard count of 2 is SIGHUP plus the SI_TKILL instance.
TEST_F(PendingSignalQueueTest, QueuedAndStandardInstancesKeepArrivalOrder) {
  siginfo_t queued = makeInfo(SIGUSR2, SI_QUEUE, 1);
  siginfo_t standard = makeInfo(SIGUSR2, SI_TKILL, 2);
  siginfo_t other = makeInfo(SIGHUP, SI_USER, 3);
  queue.queueSignal(&queued);
  queue.queueSignal(&other);
  queue.queueSignal(&standard);
  EXPECT_EQ(queue.standardCount, 2);
  EXPECT_EQ(queue.queuedCount, 1);
  auto taken = drain(none);
  ASSERT_EQ(taken.size(), 3u);
  EXPECT_EQ(taken[0], std::make_pair(SIGUSR2, 1));
  EXPECT_EQ(taken[1], std::make_pair(SIGHUP, 3));
  EXPECT_EQ(taken[2], std::make_pair(SIGUSR2, 2));
}

TEST_F(PendingSignalQueueTest, BlockedSignalsStayAndOthersAreTakenPastThem) {
  const int signals[] = {SIGUSR1, SIGHUP, 32, 33, SIGUSR2};
  for (int s : signals) {
    siginfo_t info = makeInfo(s, SI_USER, s);
    queue.queueSignal(&info);
  }
  sigset_t all;
  std::memset(&all, 0xff, sizeof all);
  siginfo_t info;
  // The pattern proves that a dequeue that finds nothing leaves the caller's siginfo_t unwritten.
  std::memset(&info, 0x5a, sizeof info);
  siginfo_t untouched = info;
  EXPECT_FALSE(queue.dequeueSignal(&all, &info));
  EXPECT_EQ(0, std::memcmp(&info, &untouched, sizeof info));
  EXPECT_EQ(queue.standardCount, 5);
  EXPECT_FALSE(queue.hasDeliverableSignal(&all));

  // Blocking the head and the tail takes the middle ones in order; 32 and 33 are
  // ordinary entries here.
  sigset_t blocked = emptySet();
  HostSignalSet::add(blocked, SIGUSR1);
  HostSignalSet::add(blocked, SIGUSR2);
  EXPECT_TRUE(queue.hasDeliverableSignal(&blocked));
  auto taken = drain(blocked);
  ASSERT_EQ(taken.size(), 3u);
  EXPECT_EQ(taken[0].first, SIGHUP);
  EXPECT_EQ(taken[1].first, 32);
  EXPECT_EQ(taken[2].first, 33);
  EXPECT_FALSE(queue.hasDeliverableSignal(&blocked));
  EXPECT_TRUE(queue.hasDeliverableSignal(&none));
  // The remaining two are still linked head to tail.
  taken = drain(none);
  // Removing the middle entries must relink the first to the last, otherwise SIGUSR2 would be lost
  // here.
  ASSERT_EQ(taken.size(), 2u);
  EXPECT_EQ(taken[0].first, SIGUSR1);
  EXPECT_EQ(taken[1].first, SIGUSR2);
  EXPECT_FALSE(queue.hasDeliverableSignal(&none));
}

}  // namespace
