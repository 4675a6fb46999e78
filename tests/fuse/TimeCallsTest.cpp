// Time, clocks, interval timers, POSIX timers and timer descriptors on the handler bench.
// Calls that would change the machine's clock reach only a recorder.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/timerfd.h>
#include <sys/times.h>
#include <sys/timex.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "../support/WaitEndingSignals.h"
#include "SubjectCallTest.h"
#include "fuse/Slinux/FileManagement.h"
#include "fuse/vocabulary/SubjectFileDescriptorTable.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "tests/fuse/I386CallNumbers.h"

namespace {

using namespace i386call;

// Filler for subject memory ahead of a call; bytes that still hold it afterwards count as not
// written.
constexpr std::uint8_t CANARY = 0xAB;

class TimeCalls : public SubjectCallFixture {
 protected:
  ThreadContext* context() { return bench.context; }
  // Lays a record out as the subject sees it, in words 4 bytes apart: {1, 500000000, 100, 0} at
  // PAGE puts 100 at PAGE + 8.
  static void storeWords(std::uint32_t address, std::initializer_list<std::uint32_t> words) {
    for (std::uint32_t word : words) {
      Bench::store32(address, word);
      address += 4;
    }
  }
  // The range must have been filled with CANARY first, and a single changed byte makes this false.
  static bool untouched(std::uint32_t address, std::uint32_t count) {
    return Bench::loadBytes(address, count) == std::vector<std::uint8_t>(count, CANARY);
  }
};

// -- sleeping --------------------------------------------------------------------------------

TEST_F(TimeCalls, AnInterruptedSleepWritesTheRemainderACompletedOneLeavesIt) {
  for (std::uint32_t number : {NANOSLEEP, CLOCK_NANOSLEEP}) {
    SCOPED_TRACE(number);
    EXPECT_EQ(statusOfChildChecks([&] {
                // Under its default action SIGUSR1 would end the process instead of interrupting
                // the sleep.
                installHostHandler(SIGUSR1);
                // Gives both calls one shape. The zero flags make the clock_nanosleep request a
                // relative time, the kind for which a remainder is reported.
                const auto sleep = [&](std::uint32_t request, std::uint32_t remainder) {
                  return number == NANOSLEEP ? bench.call(NANOSLEEP, {request, remainder})
                                             : bench.call(CLOCK_NANOSLEEP, {CLOCK_MONOTONIC, 0, request, remainder});
                };
                Bench::fill(PAGE, 64, CANARY);
                storeWords(PAGE, {0, 1000000});  // a millisecond
                // An arbitrary non-null value, so the null found after the call must have been put
                // there by it. The zero in restartRequested serves the same end.
                context()->currentPartition = reinterpret_cast<Partition*>(std::uintptr_t{0x1000});
                context()->restartRequested = 0;
                EXPECT_FALSE(sleep(PAGE, PAGE + 8).error);
                EXPECT_EQ(context()->currentPartition, nullptr);
                EXPECT_EQ(context()->restartRequested, 1);
                EXPECT_TRUE(untouched(PAGE + 8, 8));
                // Another thread's signal ends a sleep of 20 seconds early.
                storeWords(PAGE, {20, 0});
                const long sleeper = syscall(SYS_gettid);
                // Waits 0.2 s so that the sleep has time to begin. tkill names the sleeping thread
                // itself; a signal to the process could be taken by this sender instead.
                std::thread sender([sleeper] {
                  usleep(200000);
                  syscall(SYS_tkill, sleeper, SIGUSR1);
                });
                const Outcome outcome = sleep(PAGE, PAGE + 8);
                sender.join();
                EXPECT_TRUE(outcome.failedWith(EINTR));
                // About 19.8 s should be left. The lower bound of 10 leaves room for a slow
                // machine, and staying under 20 shows that time was taken off.
                const auto seconds = static_cast<std::int32_t>(Bench::load32(PAGE + 8));
                EXPECT_GE(seconds, 10);
                EXPECT_LT(seconds, 20);
                EXPECT_LT(Bench::load32(PAGE + 12), 1000000000u);
              }),
              0);
  }
}

TEST_F(TimeCalls, SleepsRefuseBadRecordsAndAPendingSignalWritesNothing) {
  HostCallRecorder recorder;
  EXPECT_TRUE(bench.call(NANOSLEEP, {UNMAPPED, 0}).failedWith(EFAULT));
  // A timespec is two words in the subject, so at PAGE_END - 4 the seconds fit and the nanoseconds
  // fall off the page.
  EXPECT_TRUE(bench.call(NANOSLEEP, {PAGE_END - 4, 0}).failedWith(EFAULT));
  // The remainder's address is checked as well as the request's, although no sleep has been
  // interrupted yet.
  EXPECT_TRUE(bench.call(NANOSLEEP, {PAGE, READ_ONLY}).failedWith(EFAULT));
  EXPECT_TRUE(bench.call(CLOCK_NANOSLEEP, {CLOCK_MONOTONIC, 0, PAGE, PAGE_END - 4}).failedWith(EFAULT));
  EXPECT_EQ(statusOfChildChecks([&] {
              Bench::fill(PAGE, 64, CANARY);
              storeWords(PAGE, {5, 0});
              // With a signal already pending the call must end with EINTR and leave the remainder
              // unwritten, although 5 s were asked for.
              context()->interruptPending = 1;
              int flag = 0;
              // runCall is entered directly here, so the arguments go into the registers by hand:
              // the request in EBX, the remainder in ECX. This shows the raw outcome, a raised
              // flag with a positive EINTR.
              bench.setReg(REG_EBX, PAGE);
              bench.setReg(REG_ECX, PAGE + 8);
              const std::int64_t result = SyscallHandler::runCall(context(), NANOSLEEP, SyscallError{&flag, nullptr});
              EXPECT_EQ(flag, 1);
              EXPECT_EQ(result, EINTR);
              EXPECT_EQ(context()->syscallInterrupted, 1);
              EXPECT_TRUE(untouched(PAGE + 8, 8));
            }),
            0);
}

// -- interval timers -----------------------------------------------------------------------

TEST_F(TimeCalls, SetitimerCarriesMicrosecondsAndTakesNegativeSecondsAsTheLongestTime) {
  // Whole seconds move out of the microseconds: 1 s and 2500000 become 3 s and 500000. Negative
  // seconds turn into 0x7FFFFFFF with the microseconds kept. A carry that would make the seconds
  // negative ends there too: 0x7FFFFFFF s and 1000000 give 0x7FFFFFFF s and 0. Negative
  // microseconds are not carried and reach the host as -1.
  const struct {
    const char* name;
    std::uint32_t seconds;
    std::uint32_t microseconds;
    long hostSeconds;
    long hostMicroseconds;
  } cases[] = {
      {"plain", 3, 250000, 3, 250000},
      {"two and a half million microseconds", 1, 2500000, 3, 500000},
      {"negative seconds", 0xFFFFFFFF, 7, 0x7FFFFFFF, 7},
      {"negative microseconds kept", 4, 0xFFFFFFFF, 4, -1},
      {"carried into negative seconds", 0x7FFFFFFF, 1000000, 0x7FFFFFFF, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HostCallRecorder recorder(
        [](const HostCall& call, int*) {
          // Answers with an old timer whose interval seconds need more than 32 bits and whose
          // remaining seconds are negative, to show how both are narrowed.
          struct itimerval* old = reinterpret_cast<struct itimerval*>(call.arguments[2]);
          *old = {{0x100000001, 2}, {-3, 0x7FFFFFFF}};
          return 0L;
        },
        1, sizeof(struct itimerval));
    // The interval comes first in the record and the value second; the case's numbers go into the
    // value.
    storeWords(PAGE, {5, 6, c.seconds, c.microseconds});
    Bench::fill(PAGE + 16, 16, CANARY);
    ASSERT_FALSE(bench.call(SETITIMER, {ITIMER_REAL, PAGE, PAGE + 16}).error);
    // The recorder was told to copy host argument 1, the new value, so its bytes are found in
    // call.buffer.
    const HostCall call = recorder.calls().at(0);
    EXPECT_EQ(call.number, SYS_setitimer);
    struct itimerval given;
    std::memcpy(&given, call.buffer.data(), sizeof given);
    EXPECT_EQ(given.it_interval.tv_sec, 5);
    EXPECT_EQ(given.it_interval.tv_usec, 6);
    EXPECT_EQ(given.it_value.tv_sec, c.hostSeconds);
    EXPECT_EQ(given.it_value.tv_usec, c.hostMicroseconds);
    // Four little-endian words: 1, which is the low half of 0x100000001, then 2, -3 and
    // 0x7FFFFFFF.
    EXPECT_EQ(Bench::loadBytes(PAGE + 16, 16),
              (std::vector<std::uint8_t>{1, 0, 0, 0, 2, 0, 0, 0, 0xFD, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}));
  }
}

TEST_F(TimeCalls, AnIntervalTimerArmedByTheSubjectIsTheHostsAndReadsBack) {
  EXPECT_EQ(statusOfChildChecks([&] {
              // 100 s and 2500000 microseconds carry to 102.5 s. A virtual timer runs down with
              // the process's own user CPU time, so the half second covers what the checks use and
              // both readings still show 102 whole seconds.
              storeWords(PAGE, {0, 0, 100, 2500000});
              ASSERT_FALSE(bench.call(SETITIMER, {ITIMER_VIRTUAL, PAGE, 0}).error);
              struct itimerval host;
              ASSERT_EQ(::getitimer(ITIMER_VIRTUAL, &host), 0);
              EXPECT_GE(host.it_value.tv_sec, 102);
              Bench::fill(PAGE + 16, 16, CANARY);
              ASSERT_FALSE(bench.call(GETITIMER, {ITIMER_VIRTUAL, PAGE + 16}).error);
              EXPECT_EQ(Bench::load32(PAGE + 16), 0u);
              EXPECT_EQ(Bench::load32(PAGE + 24), 102u);
              // An itimerval is 16 bytes in the subject, so one at PAGE_END - 12 lacks its last
              // word.
              EXPECT_TRUE(bench.call(GETITIMER, {ITIMER_VIRTUAL, PAGE_END - 12}).failedWith(EFAULT));
              EXPECT_TRUE(bench.call(SETITIMER, {ITIMER_VIRTUAL, PAGE_END - 12, 0}).failedWith(EFAULT));
              EXPECT_TRUE(bench.call(SETITIMER, {ITIMER_VIRTUAL, PAGE, READ_ONLY}).failedWith(EFAULT));
              EXPECT_TRUE(bench.call(GETITIMER, {99, PAGE}).failedWith(EINVAL));
            }),
            0);
}

// -- POSIX timers and timer descriptors ----------------------------------------------------------

std::atomic<long> signalledThread{0};
// Written by a signal handler on one thread and read by another, hence atomic.
std::atomic<int> signalledValue{0};

void recordTimerSignal(int, siginfo_t* info, void*) {
  // The kernel's id of the thread the handler runs on, comparable with the id put into the event
  // record.
  signalledThread = syscall(SYS_gettid);
  signalledValue = info->si_value.sival_int;
}

TEST_F(TimeCalls, ATimerAimedAtAThreadSignalsThatThreadWithTheSubjectsValue) {
  EXPECT_EQ(statusOfChildChecks([&] {
              struct sigaction action;
              std::memset(&action, 0, sizeof action);
              action.sa_sigaction = &recordTimerSignal;
              // Without SA_SIGINFO the handler would get no siginfo_t, and the timer's value could
              // not be read.
              action.sa_flags = SA_SIGINFO;
              sigaction(SIGUSR2, &action, nullptr);
              std::atomic<long> target{0};
              std::atomic<bool> done{false};
              // The timer names this thread's kernel id, so the thread has to exist at creation
              // and stay until the signal has arrived.
              std::thread other([&] {
                target = syscall(SYS_gettid);
                while (!done) usleep(1000);
              });
              while (target == 0) usleep(1000);
              // sigev_value, sigev_signo, sigev_notify (SIGEV_THREAD_ID), the thread id.
              Bench::fill(PAGE, 64, 0);
              storeWords(PAGE, {0x12345678, SIGUSR2, 4, static_cast<std::uint32_t>(target.load())});
              ASSERT_FALSE(bench.call(TIMER_CREATE, {CLOCK_MONOTONIC, PAGE, PAGE + 64}).error);
              const std::uint32_t timer = Bench::load32(PAGE + 64);
              // A zero interval makes the timer fire once, 20 ms from now.
              storeWords(PAGE + 80, {0, 0, 0, 20000000});
              Bench::fill(PAGE + 96, 16, CANARY);
              ASSERT_FALSE(bench.call(TIMER_SETTIME, {timer, 0, PAGE + 80, PAGE + 96}).error);
              // The timer was not armed before, so its old value is all zeros; the canary beneath
              // proves that they were written.
              EXPECT_EQ(Bench::loadBytes(PAGE + 96, 16), std::vector<std::uint8_t>(16, 0));
              // Polls for about 2 s at the least, so a lost signal fails the checks below instead
              // of hanging the test.
              for (int i = 0; i < 2000 && signalledThread == 0; ++i) usleep(1000);
              // The handler stores the value after the thread id, so the value is read after the
              // join, when a handler on that thread has finished.
              done = true;
              other.join();
              EXPECT_EQ(signalledThread.load(), target.load());
              EXPECT_EQ(signalledValue.load(), 0x12345678);
              EXPECT_FALSE(bench.call(TIMER_DELETE, {timer}).error);
            }),
            0);
}

TEST_F(TimeCalls, TimerCreationAndSettingRefuseWhatTheyCannotUse) {
  // Stands in for the host: a creation yields timer id 7, and the other calls answer 0 without
  // doing anything.
  HostCallRecorder recorder([](const HostCall& call, int*) {
    if (call.number == SYS_timer_create) *reinterpret_cast<int*>(call.arguments[2]) = 7;
    return 0L;
  });
  // A null event is the host's default; the id comes back as a word.
  ASSERT_FALSE(bench.call(TIMER_CREATE, {CLOCK_REALTIME, 0, PAGE}).error);
  EXPECT_EQ(recorder.calls().at(0).arguments[1], 0);
  EXPECT_EQ(Bench::load32(PAGE), 7u);
  // The refusals from here on must add no acting call to this count.
  const std::size_t made = recorder.count();
  EXPECT_TRUE(bench.call(TIMER_CREATE, {CLOCK_REALTIME, 0, READ_ONLY}).failedWith(EFAULT));
  // A sigevent takes 64 bytes in the subject, so 32 of them would lie beyond the page.
  EXPECT_TRUE(bench.call(TIMER_CREATE, {CLOCK_REALTIME, PAGE_END - 32, PAGE}).failedWith(EFAULT));
  EXPECT_TRUE(bench.call(TIMER_SETTIME, {7, 0, 0, PAGE}).failedWith(EINVAL));
  // Without a new value the call is refused before the old one's record is looked at.
  EXPECT_TRUE(bench.call(TIMER_SETTIME, {7, 0, 0, READ_ONLY}).failedWith(EINVAL));
  EXPECT_TRUE(bench.call(TIMER_SETTIME, {7, 0, PAGE_END - 8, 0}).failedWith(EFAULT));
  // The timer descriptor call answers a missing new value with EFAULT, where TIMER_SETTIME answers
  // EINVAL.
  EXPECT_TRUE(bench.call(TIMERFD_SETTIME, {7, 0, 0, 0}).failedWith(EFAULT));
  EXPECT_TRUE(bench.call(TIMER_GETTIME, {7, PAGE_END - 8}).failedWith(EFAULT));
  // Nothing acts on the host; asking whether the clock or the timer exists (the kernel's
  // first checks) does not.
  std::size_t acting = 0;
  for (const HostCall& call : recorder.calls())
    acting += call.number != SYS_timer_getoverrun && call.number != SYS_clock_getres ? 1 : 0;
  EXPECT_EQ(acting, made);
}

TEST_F(TimeCalls, ATimerDescriptorIsRegisteredAndConvertsBothValues) {
  hold(1023, 1);  // a table with room for the new descriptor
  forget(1023);
  Bench::fill(PAGE, 64, CANARY);
  const Outcome created = bench.call(TIMERFD_CREATE, {CLOCK_MONOTONIC, TFD_CLOEXEC});
  ASSERT_FALSE(created.error) << created.value;
  const int fd = created.signedEax();
  SubjectFileDescriptorTable* table = getSubjectFileDescriptorTable(bench.context);
  // The entry points into the table, so its fields are read before the lock is let go.
  acquireStaticLock(&table->tableLock, bench.context);
  const SubjectFileDescriptor* entry = table->entryOf(fd);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->type, FDT_TIMER);
  EXPECT_STREQ(entry->path, "anon_inode:[timerfd]");
  releaseStaticLock(&table->tableLock, bench.context);
  // TFD_CLOEXEC has to reach the host's descriptor as well.
  EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  // Interval 1.5 s, first expiry in 100 s.
  storeWords(PAGE, {1, 500000000, 100, 0});
  ASSERT_FALSE(bench.call(TIMERFD_SETTIME, {static_cast<std::uint32_t>(fd), 0, PAGE, PAGE + 16}).error);
  // A new timer descriptor is disarmed, so its old value reads as zeros in place of the canary.
  EXPECT_EQ(Bench::loadBytes(PAGE + 16, 16), std::vector<std::uint8_t>(16, 0));
  struct itimerspec host;
  ASSERT_EQ(::timerfd_gettime(fd, &host), 0);
  EXPECT_EQ(host.it_interval.tv_sec, 1);
  EXPECT_EQ(host.it_interval.tv_nsec, 500000000);
  // The first expiry has begun to count down from 100 s, so the check leaves 10 s of slack and
  // does not ask for an exact number.
  EXPECT_GT(host.it_value.tv_sec, 90);
  ASSERT_FALSE(bench.call(TIMERFD_GETTIME, {static_cast<std::uint32_t>(fd), PAGE + 32}).error);
  EXPECT_EQ(Bench::load32(PAGE + 32), 1u);
  EXPECT_EQ(Bench::load32(PAGE + 36), 500000000u);
  EXPECT_GT(Bench::load32(PAGE + 40), 90u);
  // The table entry goes before the host descriptor is closed, so the number is not still listed
  // when the host may hand it out again.
  forget(fd);
  ::close(fd);
}

// -- the time of day ------------------------------------------------------------------------

TEST_F(TimeCalls, TheTimeOfDayReadingCalls) {
  Bench::fill(PAGE, 256, CANARY);
  // gettimeofday: an unwritable timeval still lets the zone be written, then EFAULT.
  EXPECT_TRUE(bench.call(GETTIMEOFDAY, {READ_ONLY, PAGE}).failedWith(EFAULT));
  struct timezone zone;
  struct timeval now;
  ::gettimeofday(&now, &zone);
  EXPECT_EQ(Bench::load32(PAGE), static_cast<std::uint32_t>(zone.tz_minuteswest));
  EXPECT_EQ(Bench::load32(PAGE + 4), static_cast<std::uint32_t>(zone.tz_dsttime));
  ASSERT_FALSE(bench.call(GETTIMEOFDAY, {PAGE + 8, 0}).error);
  // The unsigned difference bounds both sides at once: up to 2 s later passes, while a reading
  // earlier than now wraps round to a huge number and fails.
  EXPECT_LE(Bench::load32(PAGE + 8) - static_cast<std::uint32_t>(now.tv_sec), 2u);
  EXPECT_LT(Bench::load32(PAGE + 12), 1000000u);
  // The timeval here is writable but the zone's second word falls off the page, and that alone
  // fails the call.
  EXPECT_TRUE(bench.call(GETTIMEOFDAY, {PAGE + 8, PAGE_END - 4}).failedWith(EFAULT));
  // time: the seconds, stored when asked; a null pointer touches nothing.
  Bench::fill(PAGE, 256, CANARY);
  // The bound below adds 1 before subtracting, so a reading one second behind now gives 0 and one
  // two seconds ahead gives 3. Without the 1 the first would wrap round and fail.
  const Outcome seconds = bench.call(TIME, {0});
  ASSERT_FALSE(seconds.error);
  // time reads the coarse clock, which may stand up to one tick behind gettimeofday.
  EXPECT_LE(seconds.eax + 1 - static_cast<std::uint32_t>(now.tv_sec), 3u);
  EXPECT_TRUE(untouched(PAGE, 256));
  const Outcome stored = bench.call(TIME, {PAGE + 16});
  EXPECT_EQ(Bench::load32(PAGE + 16), stored.eax);
  EXPECT_TRUE(bench.call(TIME, {READ_ONLY}).failedWith(EFAULT));
  // clock_gettime and clock_getres: two words; a null resolution answers 0.
  ASSERT_FALSE(bench.call(CLOCK_GETTIME, {CLOCK_REALTIME, PAGE + 32}).error);
  EXPECT_LE(Bench::load32(PAGE + 32) - static_cast<std::uint32_t>(now.tv_sec), 2u);
  EXPECT_LT(Bench::load32(PAGE + 36), 1000000000u);
  EXPECT_TRUE(bench.call(CLOCK_GETTIME, {CLOCK_REALTIME, PAGE_END - 4}).failedWith(EFAULT));
  // A clock id the host does not know; the record's address is good, so the error comes from the
  // clock.
  EXPECT_TRUE(bench.call(CLOCK_GETTIME, {0x7777, PAGE + 32}).failedWith(EINVAL));
  const Outcome resolution = bench.call(CLOCK_GETRES, {CLOCK_MONOTONIC, 0});
  EXPECT_FALSE(resolution.error);
  EXPECT_EQ(resolution.eax, 0u);
  ASSERT_FALSE(bench.call(CLOCK_GETRES, {CLOCK_MONOTONIC, PAGE + 40}).error);
  // The resolution is finer than a second, so the seconds word is 0 and the nanoseconds hold the
  // answer.
  EXPECT_EQ(Bench::load32(PAGE + 40), 0u);
  EXPECT_GT(Bench::load32(PAGE + 44), 0u);
}

TEST_F(TimeCalls, TimesStoresFourLowWordsAndAnswersTheTickCount) {
  HostCallRecorder recorder([](const HostCall& call, int*) {
    struct tms* usage = reinterpret_cast<struct tms*>(call.arguments[0]);
    // The second call below passes a null pointer on to the host, so there may be no record to
    // fill.
    if (usage != nullptr) *usage = {0x100000001, 2, 0x300000003, 4};
    return 0x500000005L;
  });
  Bench::fill(PAGE, 32, CANARY);
  const Outcome outcome = bench.call(TIMES, {PAGE});
  ASSERT_FALSE(outcome.error);
  EXPECT_EQ(outcome.eax, 5u);
  // The host's 0x100000001, 2, 0x300000003 and 4 arrive as 1, 2, 3 and 4, because just the low 32
  // bits are stored. The answer 0x500000005 becomes 5 in EAX the same way.
  for (std::uint32_t k = 0; k < 4; ++k) EXPECT_EQ(Bench::load32(PAGE + 4 * k), k + 1);
  EXPECT_TRUE(untouched(PAGE + 16, 16));
  EXPECT_FALSE(bench.call(TIMES, {0}).error);
  EXPECT_EQ(recorder.calls().back().arguments[0], 0);
  EXPECT_TRUE(bench.call(TIMES, {PAGE_END - 8}).failedWith(EFAULT));
  // The record that runs off the page is refused before the host is asked, so the count stays at
  // the two calls that went through.
  EXPECT_EQ(recorder.count(), 2u);
}

TEST_F(TimeCalls, TheClockSettingCallsHandTheHostConvertedRecordsOrARefusedAddress) {
  // One set of words serves all the calls below. The pair at PAGE is a timeval or timespec of -2 s
  // and 999999, and the pair at PAGE + 8 is a zone of -120 minutes and 1. For stime the first word
  // is read alone.
  storeWords(PAGE, {0xFFFFFFFE, 999999, 0xFFFFFF88, 1});
  {
    // settimeofday: the timeval sign-extended, the zone as two ints.
    HostCallRecorder timeRecorder(nullptr, 0, sizeof(struct timeval));
    EXPECT_FALSE(bench.call(SETTIMEOFDAY, {PAGE, PAGE + 8}).error);
    struct timeval given;
    std::memcpy(&given, timeRecorder.calls().at(0).buffer.data(), sizeof given);
    EXPECT_EQ(timeRecorder.calls()[0].number, SYS_settimeofday);
    EXPECT_EQ(given.tv_sec, -2);
    EXPECT_EQ(given.tv_usec, 999999);
  }
  {
    HostCallRecorder zoneRecorder(nullptr, 1, sizeof(struct timezone));
    EXPECT_FALSE(bench.call(SETTIMEOFDAY, {0, PAGE + 8}).error);
    struct timezone zone;
    std::memcpy(&zone, zoneRecorder.calls().at(0).buffer.data(), sizeof zone);
    // The null time must stay null on the way to the host and not become a record of zeros.
    EXPECT_EQ(zoneRecorder.calls()[0].arguments[0], 0);
    EXPECT_EQ(zone.tz_minuteswest, -120);
    EXPECT_EQ(zone.tz_dsttime, 1);
  }
  {
    // stime: the seconds zero-extended into the host's time_t.
    HostCallRecorder stimeRecorder(nullptr, 0, sizeof(long));
    EXPECT_FALSE(bench.call(STIME, {PAGE}).error);
    long seconds;
    std::memcpy(&seconds, stimeRecorder.calls().at(0).buffer.data(), sizeof seconds);
    EXPECT_EQ(stimeRecorder.calls()[0].number, SYS_stime);
    // The same word that settimeofday takes as -2 is 4294967294 here.
    EXPECT_EQ(seconds, 0xFFFFFFFEL);
  }
  {
    HostCallRecorder clockRecorder(nullptr, 1, sizeof(struct timespec));
    EXPECT_FALSE(bench.call(CLOCK_SETTIME, {CLOCK_REALTIME, PAGE}).error);
    struct timespec given;
    std::memcpy(&given, clockRecorder.calls().at(0).buffer.data(), sizeof given);
    EXPECT_EQ(given.tv_sec, -2);
    EXPECT_EQ(given.tv_nsec, 999999);
  }
  // Inaccessible records reach the host as an address it refuses; null stays null.
  HostCallRecorder recorder;
  // The recorder takes the call, so no error comes back. On the real host the same call fails with
  // EFAULT, as the next test shows.
  EXPECT_FALSE(bench.call(SETTIMEOFDAY, {UNMAPPED, 0}).error);
  EXPECT_EQ(recorder.calls().back().arguments[0], -1);
  EXPECT_EQ(recorder.calls().back().arguments[1], 0);
  EXPECT_FALSE(bench.call(SETTIMEOFDAY, {0, PAGE_END - 4}).error);
  EXPECT_EQ(recorder.calls().back().arguments[1], -1);
  EXPECT_FALSE(bench.call(STIME, {UNMAPPED}).error);
  EXPECT_EQ(recorder.calls().back().arguments[0], -1);
  const std::size_t made = recorder.count();
  // Unlike the two calls above, clock_settime refuses the bad address itself, so the recorder's
  // count does not move.
  EXPECT_TRUE(bench.call(CLOCK_SETTIME, {CLOCK_REALTIME, PAGE_END - 4}).failedWith(EFAULT));
  EXPECT_EQ(recorder.count(), made);
}

TEST_F(TimeCalls, TheRealHostRefusesAnUnprivilegedClockChange) {
  EXPECT_EQ(statusOfChildChecks([&] {
              // Leaving the root user drops the privilege to set the clock, so the host refuses
              // even a readable record. The step itself works only when the tests are started as
              // root.
              ASSERT_EQ(seteuid(65534), 0);
              storeWords(PAGE, {1, 0});
              EXPECT_TRUE(bench.call(SETTIMEOFDAY, {PAGE, 0}).failedWith(EPERM));
              EXPECT_TRUE(bench.call(CLOCK_SETTIME, {CLOCK_REALTIME, PAGE}).failedWith(EPERM));
              // An unreadable record is reported ahead of the missing privilege.
              EXPECT_TRUE(bench.call(SETTIMEOFDAY, {UNMAPPED, 0}).failedWith(EFAULT));
            }),
            0);
}

// The timex fields: offsets on both sides and whether the field is an int.
struct TimexField {
  std::uint32_t subject;
  std::size_t host;
  bool isInt;
};

// In the subject the fields are words 4 bytes apart. On the host the longs take 8 bytes and the
// ints are padded to the next 8-byte boundary, so each host offset is twice the subject's: 44
// pairs with 88.
const TimexField TIMEX_FIELDS[] = {
    {0, 0, true},     {4, 8, false},    {8, 16, false},   {12, 24, false},  {16, 32, false},
    {20, 40, true},   {24, 48, false},  {28, 56, false},  {32, 64, false},  {36, 72, false},
    {40, 80, false},  {44, 88, false},  {48, 96, false},  {52, 104, false}, {56, 112, true},
    {60, 120, false}, {64, 128, false}, {68, 136, false}, {72, 144, false}, {76, 152, false},
};

TEST_F(TimeCalls, AdjtimexConvertsItsTwentyFieldsBothWays) {
  // Each subject field k holds -(k + 1); the host answers field k with 0x7700000000 + k.
  HostCallRecorder recorder(
      [](const HostCall& call, int*) {
        auto* bytes = reinterpret_cast<unsigned char*>(call.arguments[0]);
        for (std::uint32_t k = 0; k < 20; ++k) {
          const TimexField& field = TIMEX_FIELDS[k];
          // An int field gets 100 + k, which fits its 4 bytes; writing a long there would spill
          // into the padding.
          if (field.isInt) {
            const int value = static_cast<int>(100 + k);
            std::memcpy(bytes + field.host, &value, sizeof value);
          } else {
            const long value = 0x7700000000L + k;
            std::memcpy(bytes + field.host, &value, sizeof value);
          }
        }
        return 5L;  // TIME_WAIT
      },
      0, sizeof(struct timex));
  Bench::fill(PAGE, 256, CANARY);
  // Negative numbers, so a field widened to a long without its sign would show up as a large
  // positive value.
  for (std::uint32_t k = 0; k < 20; ++k) Bench::store32(PAGE + 4 * k, static_cast<std::uint32_t>(-(static_cast<int>(k) + 1)));
  const Outcome outcome = bench.call(ADJTIMEX, {PAGE});
  ASSERT_FALSE(outcome.error);
  EXPECT_EQ(outcome.eax, 5u);
  // The copy holds what the handler passed in, not the answer that the function above wrote over
  // it.
  const std::vector<std::uint8_t> host = recorder.calls().at(0).buffer;
  for (std::uint32_t k = 0; k < 20; ++k) {
    const TimexField& field = TIMEX_FIELDS[k];
    SCOPED_TRACE(field.subject);
    if (field.isInt) {
      int value;
      std::memcpy(&value, host.data() + field.host, sizeof value);
      EXPECT_EQ(value, -static_cast<int>(k + 1));
    } else {
      long value;
      std::memcpy(&value, host.data() + field.host, sizeof value);
      EXPECT_EQ(value, -static_cast<long>(k + 1));
    }
    // Longs come back cut to their low word: field 11 is answered with 0x770000000B and reads 11.
    // Field 5 is an int and reads 105.
    EXPECT_EQ(Bench::load32(PAGE + field.subject), field.isInt ? 100 + k : k);
  }
  EXPECT_TRUE(untouched(PAGE + 80, 48));  // tai and the reserved words
  // The record takes 128 bytes in the subject, of which 100 would fit here.
  EXPECT_TRUE(bench.call(ADJTIMEX, {PAGE_END - 100}).failedWith(EFAULT));
  // The answer is written back into the same record, so one that can be read but not written is
  // refused too, and before the host is asked.
  EXPECT_TRUE(bench.call(ADJTIMEX, {READ_ONLY}).failedWith(EFAULT));
  EXPECT_EQ(recorder.count(), 1u);
}

TEST_F(TimeCalls, AdjtimexWithoutModesReadsTheHostsClock) {
  // With all words zero the modes are zero as well, which asks the host to report its clock and
  // change nothing.
  Bench::fill(PAGE, 128, 0);
  const Outcome outcome = bench.call(ADJTIMEX, {PAGE});
  ASSERT_FALSE(outcome.error) << outcome.value;
  struct timex host = {};
  EXPECT_EQ(outcome.signedEax(), ::adjtimex(&host));
  // Offset 44 is the tick, which changes by adjustment and not with time, so two calls in a row
  // can be compared.
  EXPECT_EQ(Bench::load32(PAGE + 44), static_cast<std::uint32_t>(host.tick));
}

// -- file times ---------------------------------------------------------------------------------

class FileTimes : public TimeCalls {
 protected:
  // Makes an empty host file and puts its path into subject memory, where the calls under test
  // find it by address.
  void SetUp() override {
    TimeCalls::SetUp();
    char pattern[] = "/tmp/fileTimesXXXXXX";
    const int fd = mkstemp(pattern);
    ASSERT_GE(fd, 0);
    ::close(fd);
    file = pattern;
    std::vector<std::uint8_t> bytes(file.begin(), file.end());
    // The subject's path is a C string and needs its closing zero, which the string's iterators
    // leave out.
    bytes.push_back(0);
    Bench::storeBytes(PATH, bytes);
  }
  void TearDown() override {
    ::unlink(file.c_str());
    TimeCalls::TearDown();
  }
  struct stat status() const {
    struct stat result;
    ::stat(file.c_str(), &result);
    return result;
  }
  // Kept 0x800 bytes from PAGE, where the tests put their time records, so that path and record
  // can be in place together.
  static constexpr std::uint32_t PATH = PAGE + 0x800;
  std::string file;
};

TEST_F(FileTimes, UtimeAndUtimesSetTheGivenTimesOrNow) {
  // utime takes two words of whole seconds, access time first and modification time second.
  storeWords(PAGE, {1000000000, 2000000000});
  ASSERT_FALSE(bench.call(UTIME, {PATH, PAGE}).error);
  EXPECT_EQ(status().st_atime, 1000000000);
  EXPECT_EQ(status().st_mtime, 2000000000);
  // utimes takes seconds and microseconds for each time; the host keeps nanoseconds, so 7 becomes
  // 7000 and 999999 becomes 999999000.
  storeWords(PAGE, {1100000000, 7, 1200000000, 999999});
  ASSERT_FALSE(bench.call(UTIMES, {PATH, PAGE}).error);
  EXPECT_EQ(status().st_atim.tv_sec, 1100000000);
  EXPECT_EQ(status().st_atim.tv_nsec, 7000);
  EXPECT_EQ(status().st_mtim.tv_sec, 1200000000);
  EXPECT_EQ(status().st_mtim.tv_nsec, 999999000);
  // Whole seconds, so a file stamped later within this same second still passes. The times set
  // above lie in the past, so the first null record passes only if it really brings them to now.
  const time_t before = ::time(nullptr);
  for (std::uint32_t number : {UTIME, UTIMES}) {
    SCOPED_TRACE(number);
    ASSERT_FALSE(bench.call(number, {PATH, 0}).error);
    EXPECT_GE(status().st_mtime, before);
    EXPECT_GE(status().st_atime, before);
  }
}

TEST_F(FileTimes, UtimeAndUtimesRefuseUnreadablePathsAndTimes) {
  for (std::uint32_t number : {UTIME, UTIMES}) {
    SCOPED_TRACE(number);
    EXPECT_TRUE(bench.call(number, {UNMAPPED, 0}).failedWith(EFAULT));
    EXPECT_TRUE(bench.call(number, {PATH, UNMAPPED}).failedWith(EFAULT));
    // The first word of the record is readable and the next is not; half a record must not be
    // used.
    EXPECT_TRUE(bench.call(number, {PATH, PAGE_END - 4}).failedWith(EFAULT));
  }
  // The path is readable but leads nowhere, so this error is the one for a missing directory and
  // not for a bad address.
  const std::string missing = "/no such directory/x";
  std::vector<std::uint8_t> bytes(missing.begin(), missing.end());
  bytes.push_back(0);
  Bench::storeBytes(PAGE, bytes);
  EXPECT_TRUE(bench.call(UTIMES, {PAGE, 0}).failedWith(ENOENT));
}

}  // namespace
