#include <fcntl.h>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "SubjectCallFixture.h"
#include "fuse/syscalls-Slinux/SyscallLinks.h"
#include "fuse/syscalls-Slinux/ThreadIdWords.h"
#include "tests/fuse/I386CallNumbers.h"
#include "utilities/common/ScopedLink.h"
#include "utilities/memoryManager/common/PageMap.h"
#include "utilities/memoryManager/memoryMapper/SoftwareMultiRangePosixMemoryMapper.h"

namespace {

using syscallbench::Bench;
using syscallbench::Outcome;
using Mapper = SoftwareMultiRangePosixMemoryMapper;

using namespace i386call;
constexpr std::uint32_t ALL_BITS = 0xFFFFFFFFu;

// One host futex call as the handler made it; the timeout copied as the call was made.
struct FutexCall {
  std::uint64_t word;
  int operation;
  std::uint32_t value;
  long fourth;
  std::uint64_t word2;
  std::uint32_t value3;
  bool timed;
  struct timespec timeout;
};

// While it lives, SyscallLinks::hostFutex records every call and answers it with `result`
// (or fails with `failure`).
class FutexRecorder {
 public:
  explicit FutexRecorder(long result = 0, int failure = 0) : link(SyscallLinks::hostFutex, &record) {
    std::lock_guard<std::mutex> hold(lock());
    calls().clear();
    answer() = result;
    fails() = failure;
  }
  std::vector<FutexCall> recorded() {
    std::lock_guard<std::mutex> hold(lock());
    return calls();
  }
  static long& answer() {
    static long value = 0;
    return value;
  }
  static int& fails() {
    static int value = 0;
    return value;
  }

 private:
  static std::mutex& lock() {
    static std::mutex mutex;
    return mutex;
  }
  static std::vector<FutexCall>& calls() {
    static std::vector<FutexCall> list;
    return list;
  }
  static long record(ThreadContext*, std::uint64_t word, int operation, std::uint32_t value, long fourth,
                     std::uint64_t word2, std::uint32_t value3, int* errorFlag) {
    FutexCall call{word, operation, value, fourth, word2, value3, false, {}};
    const std::uint32_t command = static_cast<std::uint32_t>(operation) & 0x7f;
    if ((command == FUTEX_WAIT || command == FUTEX_WAIT_BITSET) && fourth != 0) {
      call.timed = true;
      call.timeout = *reinterpret_cast<const struct timespec*>(fourth);
    }
    std::lock_guard<std::mutex> hold(lock());
    calls().push_back(call);
    if (fails() != 0) {
      *errorFlag = 1;
      return fails();
    }
    return answer();
  }
  ScopedLink<decltype(SyscallLinks::hostFutex)> link;
};

bool isPinned(std::uint32_t address) { return (hostPageMap[address >> hostPageShift] & PAGE_PINNED) != 0; }

// Whether the host thread sleeps in the kernel (its /proc state is S).
bool isSleeping(long tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const std::size_t close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'S';
}

// A second subject thread of the bench, which runs one call on a context of its own.
class OtherThread {
 public:
  OtherThread(std::uint32_t number, std::initializer_list<std::uint32_t> arguments)
      : values(arguments), thread([this, number] {
          tid = syscall(SYS_gettid);
          ThreadContext* context = new ThreadContext();
          context->initialise();
          started = true;
          std::uint32_t a[6] = {};
          for (std::size_t i = 0; i < values.size() && i < 6; ++i) a[i] = values[i];
          outcome = Bench::callOn(context, number, {a[0], a[1], a[2], a[3], a[4], a[5]});
          delete context;
        }) {}
  // Waits until the thread sleeps in the kernel.
  void awaitSleep() {
    while (!started) std::this_thread::yield();
    for (int i = 0; i < 200000 && !isSleeping(tid); ++i) std::this_thread::yield();
  }
  Outcome join() {
    thread.join();
    return outcome;
  }

 private:
  std::vector<std::uint32_t> values;
  std::atomic<bool> started{false};
  std::atomic<long> tid{0};
  Outcome outcome;
  std::thread thread;
};

class FutexCalls : public SubjectCallFixture {
 protected:
  static constexpr std::uint32_t WORD = PAGE + 0x40;
  static constexpr std::uint32_t WORD2 = PAGE + 0x80;
  static constexpr std::uint32_t TIMEOUT = PAGE + 0x100;

  Outcome futex(std::uint32_t address, std::uint32_t operation, std::uint32_t value, std::uint32_t fourth = 0,
                std::uint32_t address2 = 0, std::uint32_t value3 = 0) {
    return bench.call(FUTEX, {address, operation, value, fourth, address2, value3});
  }
  void setTimeout(std::int32_t seconds, std::int32_t nanoseconds) {
    Bench::store32(TIMEOUT, static_cast<std::uint32_t>(seconds));
    Bench::store32(TIMEOUT + 4, static_cast<std::uint32_t>(nanoseconds));
  }
};

// The word holds 1 in the subject's order (01 00 00 00): the host must compare the value
// reversed, or the wait would sleep on the wrong value and refuse the right one.
TEST_F(FutexCalls, TheExpectedValueIsComparedInTheSubjectsByteOrder) {
  Bench::storeBytes(WORD, {0x01, 0x00, 0x00, 0x00});
  setTimeout(0, 10000000);
  struct Case {
    std::uint32_t operation;
    std::uint32_t value;
    std::uint32_t timeout;
    int answer;
  } cases[] = {
      {FUTEX_WAIT, 0x01000000, 0, EAGAIN},
      {FUTEX_WAIT_PRIVATE, 0x01000000, 0, EAGAIN},
      {FUTEX_WAIT, 1, TIMEOUT, ETIMEDOUT},
      {FUTEX_WAIT_PRIVATE, 1, TIMEOUT, ETIMEDOUT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.operation << " " << c.value);
    EXPECT_TRUE(futex(WORD, c.operation, c.value, c.timeout).failedWith(c.answer));
  }
}

// Each served operation reaches the host as the subject gave it (private and clock flags
// included), the compared values reversed, the rest unchanged; the others never reach it.
TEST_F(FutexCalls, OperationsReachTheHostWithTheirValuesInTheHostsOrder) {
  setTimeout(-1, 5);
  const std::uint64_t word = Mapper::getTargetAddress(WORD);
  const std::uint64_t word2 = Mapper::getTargetAddress(WORD2);
  struct Case {
    std::uint32_t operation;
    std::uint32_t value;
    std::uint32_t fourth;
    std::uint32_t value3;
    std::uint32_t hostValue;
    long hostFourth;
    std::uint64_t hostWord2;
    std::uint32_t hostValue3;
  } cases[] = {
      {FUTEX_WAIT_PRIVATE, 1, 0, 7, 0x01000000, 0, 0, 0},
      {FUTEX_WAIT_BITSET | FUTEX_PRIVATE_FLAG | FUTEX_CLOCK_REALTIME, 2, TIMEOUT, ALL_BITS, 0x02000000, -1, 0,
       ALL_BITS},
      {FUTEX_WAIT_BITSET | FUTEX_CLOCK_REALTIME, 0x11223344, TIMEOUT, 0x0F, 0x44332211, -1, 0, 0x0F},
      {FUTEX_WAKE_BITSET, 3, 0, 0x0F, 3, 0, 0, 0x0F},
      {FUTEX_WAKE, 0x12345678, 9, 9, 0x12345678, 0, 0, 0},
      {FUTEX_WAKE_PRIVATE, 1, 0, 0, 1, 0, 0, 0},
      {FUTEX_REQUEUE, 1, 0x7FFFFFFF, 0, 1, 0x7FFFFFFF, word2, 0},
      {FUTEX_CMP_REQUEUE, 1, 5, 0x11223344, 1, 5, word2, 0x44332211},
      {FUTEX_CMP_REQUEUE_PRIVATE, 1, 5, 2, 1, 5, word2, 0x02000000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.operation);
    FutexRecorder recorder(0);
    EXPECT_FALSE(futex(WORD, c.operation, c.value, c.fourth, WORD2, c.value3).error);
    const std::vector<FutexCall> calls = recorder.recorded();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].word, word);
    EXPECT_EQ(calls[0].operation, static_cast<int>(c.operation));
    EXPECT_EQ(calls[0].value, c.hostValue);
    EXPECT_EQ(calls[0].word2, c.hostWord2);
    EXPECT_EQ(calls[0].value3, c.hostValue3);
    if (c.hostFourth == -1) {
      ASSERT_TRUE(calls[0].timed);
      EXPECT_EQ(calls[0].timeout.tv_sec, -1);
      EXPECT_EQ(calls[0].timeout.tv_nsec, 5);
    } else {
      EXPECT_EQ(calls[0].fourth, c.hostFourth);
    }
  }
  for (std::uint32_t operation : {5u, 6u, 7u, 8u, 11u, 12u, 13u, 14u, 6u | FUTEX_PRIVATE_FLAG}) {
    SCOPED_TRACE(operation);
    FutexRecorder recorder(0);
    EXPECT_TRUE(futex(WORD, operation, 1, 0, WORD2, 1).failedWith(ENOSYS));
    EXPECT_TRUE(recorder.recorded().empty());
  }
}

// A timeout must be readable whole: at a hole, or running past its page into one, EFAULT
// before any host call. A wait with a readable timeout gives up the block store first.
TEST_F(FutexCalls, ATimeoutIsReadWholeAndATimedWaitGivesUpTheBlockStore) {
  for (std::uint32_t timeout : {UNMAPPED, PAGE_END - 4}) {
    SCOPED_TRACE(timeout);
    FutexRecorder recorder(0);
    EXPECT_TRUE(futex(WORD, FUTEX_WAIT, 0, timeout).failedWith(EFAULT));
    EXPECT_TRUE(futex(WORD, FUTEX_WAIT_BITSET, 0, timeout, 0, ALL_BITS).failedWith(EFAULT));
    EXPECT_TRUE(recorder.recorded().empty());
  }
  Partition* const somePartition = reinterpret_cast<Partition*>(0x1000);
  bench.context->currentPartition = somePartition;
  bench.context->restartRequested = 0;
  {
    FutexRecorder recorder(0);
    EXPECT_FALSE(futex(WORD, FUTEX_WAIT, 0).error);
  }
  EXPECT_EQ(bench.context->currentPartition, somePartition);
  setTimeout(0, 1);
  {
    FutexRecorder recorder(0);
    EXPECT_FALSE(futex(WORD, FUTEX_WAIT, 0, TIMEOUT).error);
  }
  EXPECT_EQ(bench.context->currentPartition, nullptr);
  EXPECT_EQ(bench.context->restartRequested, 1);
  bench.context->restartRequested = 0;
}

// The C library's condition variables wait with 393 and wake with 129: the pair must meet
// on the host.
TEST_F(FutexCalls, AWaiterInTheBitsetWaitIsWokenByAPrivateWake) {
  Bench::store32(WORD, 0);
  OtherThread waiter(FUTEX, {WORD, FUTEX_WAIT_BITSET | FUTEX_PRIVATE_FLAG | FUTEX_CLOCK_REALTIME, 0, 0, 0, ALL_BITS});
  waiter.awaitSleep();
  Outcome wake;
  for (int i = 0; i < 100000; ++i) {
    wake = futex(WORD, FUTEX_WAKE_PRIVATE, 1);
    if (wake.error || wake.value != 0) break;
    std::this_thread::yield();
  }
  EXPECT_FALSE(wake.error);
  EXPECT_EQ(wake.value, 1);
  const Outcome waited = waiter.join();
  EXPECT_FALSE(waited.error);
  EXPECT_EQ(waited.value, 0);
}

// A subject signal already pending: the wait is not entered and the call is marked for
// reissue, instead of sleeping out its timeout.
TEST_F(FutexCalls, APendingSignalInterruptsTheWait) {
  Bench::store32(WORD, 5);
  setTimeout(1, 0);
  bench.context->interruptPending = 1;
  EXPECT_TRUE(futex(WORD, FUTEX_WAIT, 5, TIMEOUT).failedWith(EINTR));
  EXPECT_EQ(bench.context->syscallInterrupted, 1);
  bench.context->interruptPending = 0;
  bench.context->syscallInterrupted = 0;
}

// A call pins the host page of its word (of both words for a requeue), so that the page
// keeps its view while waiters sleep. A word on a page no view holds has no host address:
// EFAULT, nothing pinned, no host call.
TEST_F(FutexCalls, ACallPinsItsWordsPagesAndAWordInNoViewIsRefused) {
  bench.mapSubject(0x40000, 0x1000, true, true);
  bench.mapSubject(0x50000, 0x1000, true, true, false, true);
  FutexRecorder recorder(0);
  EXPECT_FALSE(isPinned(PAGE));
  EXPECT_FALSE(futex(PAGE, FUTEX_WAKE_PRIVATE, 1).error);
  EXPECT_TRUE(isPinned(PAGE));
  EXPECT_FALSE(isPinned(0x40000));
  EXPECT_FALSE(futex(READ_ONLY, FUTEX_CMP_REQUEUE_PRIVATE, 1, 1, 0x40000, 0).error);
  EXPECT_TRUE(isPinned(READ_ONLY));
  EXPECT_TRUE(isPinned(0x40000));
  EXPECT_EQ(recorder.recorded().size(), 2u);

  EXPECT_TRUE(futex(0x50000, FUTEX_WAKE_PRIVATE, 1).failedWith(EFAULT));
  EXPECT_TRUE(futex(UNMAPPED, FUTEX_WAKE_PRIVATE, 1).failedWith(EFAULT));
  EXPECT_FALSE(isPinned(0x50000));
  // A requeue whose second word is in no view pins neither word.
  bench.mapSubject(0x60000, 0x1000, true, true);
  EXPECT_TRUE(futex(0x60000, FUTEX_REQUEUE, 1, 1, 0x50000).failedWith(EFAULT));
  EXPECT_FALSE(isPinned(0x60000));
  EXPECT_EQ(recorder.recorded().size(), 2u);
  EXPECT_EQ(memoryMapLock, 0u);
}

// A word whose page lives in view 1 is compared and woken there; once a call has pinned
// the page, moving the region back to view 0 leaves it where the waiters sleep.
TEST_F(FutexCalls, AWordIsNamedWhereItsViewHoldsIt) {
  Mapper::promoteRegionToThreadID(PAGE, 0x1000, 1);
  ASSERT_EQ(getAddressSpaceIDOfPage(PAGE), 1u);
  Bench::store32(WORD, 1);
  setTimeout(0, 10000000);
  EXPECT_TRUE(futex(WORD, FUTEX_WAIT, 1, TIMEOUT).failedWith(ETIMEDOUT));
  EXPECT_TRUE(futex(WORD, FUTEX_WAIT, 2, TIMEOUT).failedWith(EAGAIN));

  Mapper::promoteRegionToThreadID(PAGE, 0x1000, 0);
  EXPECT_EQ(getAddressSpaceIDOfPage(PAGE), 1u);
  OtherThread waiter(FUTEX, {WORD, FUTEX_WAIT, 1});
  waiter.awaitSleep();
  Outcome wake;
  for (int i = 0; i < 100000; ++i) {
    wake = futex(WORD, FUTEX_WAKE, 1);
    if (wake.error || wake.value != 0) break;
    std::this_thread::yield();
  }
  EXPECT_EQ(wake.value, 1);
  EXPECT_FALSE(waiter.join().error);
}

// FUTEX_FD: the host's refusal passes; a descriptor the host made is the subject's, named
// as the host names it, or closed with EMFILE when the table has no slot for it.
TEST_F(FutexCalls, AFutexDescriptorIsEnteredInTheTable) {
  EXPECT_TRUE(futex(WORD, FUTEX_FD, 0).failedWith(ENOSYS));

  SubjectFileDescriptorTable* table = getSubjectFileDescriptorTable(bench.context);
  table->resize(32);
  const int made = open("/dev/null", O_RDONLY);
  ASSERT_GE(made, 0);
  ASSERT_LT(made, 32);
  {
    FutexRecorder recorder(made);
    const Outcome outcome = futex(WORD, FUTEX_FD, 10);
    EXPECT_FALSE(outcome.error);
    EXPECT_EQ(outcome.value, made);
    ASSERT_NE(table->entryOf(made), nullptr);
    EXPECT_EQ(table->entryOf(made)->type, FDT_FUTEX);
    EXPECT_STREQ(table->entryOf(made)->path, "/dev/null");
    EXPECT_EQ(recorder.recorded()[0].value, 10u);
  }
  forget(made);
  const int beyond = fcntl(made, F_DUPFD, 32);
  ASSERT_GE(beyond, 32);
  {
    FutexRecorder recorder(beyond);
    EXPECT_TRUE(futex(WORD, FUTEX_FD, 10).failedWith(EMFILE));
  }
  EXPECT_EQ(fcntl(beyond, F_GETFD), -1);
  close(made);
}

// The thread-exit wake is shared: it reaches a waiter in the C library's join operation
// (a shared bitset wait on the tid word).
TEST_F(FutexCalls, TheThreadExitWakeReachesAJoiningWaiter) {
  Bench::store32(WORD, 0x1234);
  OtherThread joiner(FUTEX, {WORD, FUTEX_WAIT_BITSET | FUTEX_CLOCK_REALTIME, 0x1234, 0, 0, ALL_BITS});
  joiner.awaitSleep();
  bench.context->processRelation = 0;
  bench.context->clearChildTid = WORD;
  clearChildTidAndWake(bench.context);
  EXPECT_FALSE(joiner.join().error);
  EXPECT_EQ(Bench::loadBytes(WORD, 4), std::vector<std::uint8_t>({0, 0, 0, 0}));
  EXPECT_EQ(bench.context->clearChildTid, 0u);
  // On a read-only page the word is left alone, without a fault.
  Bench::store32(READ_ONLY, 0x55);
  bench.context->clearChildTid = READ_ONLY;
  clearChildTidAndWake(bench.context);
  EXPECT_EQ(Bench::load32(READ_ONLY), 0x55u);
  EXPECT_EQ(bench.context->clearChildTid, 0u);
}

TEST_F(FutexCalls, TheRobustListsAreRefused) {
  EXPECT_TRUE(bench.call(SET_ROBUST_LIST, {PAGE, 12}).failedWith(ENOSYS));
  EXPECT_TRUE(bench.call(GET_ROBUST_LIST, {0, PAGE, PAGE + 4}).failedWith(ENOSYS));
}

}  // namespace
