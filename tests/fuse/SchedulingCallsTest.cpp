// Priorities, scheduling policies, CPU affinity and the current CPU on the handler bench,
// with the memory-consistency steps and the daemon's answers recorded.
#include <sched.h>
#include <sys/syscall.h>
#include <sys/sysinfo.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "SubjectCallTest.h"
#include "WaitingProcesses.h"
#include "fuse/syscalls-Slinux/SchedulingCalls.h"
#include "fuse/syscalls-Slinux/SyscallLinks.h"
#include "fuse/vocabulary/FuseLinks.h"
#include "tests/fuse/I386CallNumbers.h"
#include "translationDataManager/common/RunModeWords.h"
#include "utilities/common/ScopedLink.h"

namespace schedulingCallsTest {

using waiting::WaitingChild;
using waiting::WaitingThread;

namespace {

using namespace i386call;

// Fills subject memory before a call: a byte that still reads 0xA5 afterwards was not written,
// which is how the tests find where an output ends.
constexpr std::uint8_t CANARY = 0xA5;
// Three readable and writable pages for masks of the largest size.
constexpr std::uint32_t WIDE = 0x40000;
// 12288 bytes, more than the 8192 the affinity handler passes on, so a huge length meets the
// handler's cap before the end of the mapping.
constexpr std::uint32_t WIDE_BYTES = 0x3000;

// The one log that the recording functions below append to. As a static it outlives a test, so
// SetUp clears it and a table of cases has to clear it again for each row. Tests compare it as a
// whole vector, so the order of the steps counts too.
std::vector<std::string>& events() {
  static std::vector<std::string> log;
  return log;
}
void noteExclusive() { events().push_back("exclusive"); }
void noteAffinity() { events().push_back("affinity"); }
void noteReevaluate(ThreadContext*) { events().push_back("reevaluate"); }
bool daemonAgrees = true;
// Logs the request before answering, so a refused request shows in the log as well. The answer is
// daemonAgrees, which SetUp sets back to true so that one test's refusal does not reach the next.
bool noteRequest(ThreadContext*, std::int32_t pid) {
  events().push_back("request " + std::to_string(pid));
  return daemonAgrees;
}

// Puts recording functions behind the four links, so a test sees which steps ran and in what
// order. The link members are constructed before SetUp runs. Each test starts with an empty log,
// an agreeing daemon and mode 0; the mode is a global, so TearDown puts back the value SetUp
// found.
class SchedulingCalls : public SubjectCallFixture {
 protected:
  void SetUp() override {
    SubjectCallFixture::SetUp();
    bench.mapSubject(WIDE, WIDE_BYTES, true, true);
    events().clear();
    daemonAgrees = true;
    savedMode = memoryConsistencyMode;
    memoryConsistencyMode = 0;
  }
  void TearDown() override {
    memoryConsistencyMode = savedMode;
    SubjectCallFixture::TearDown();
  }

  ScopedLink<decltype(FuseLinks::disableExclusiveModeReevaluation)> exclusive{
      FuseLinks::disableExclusiveModeReevaluation, &noteExclusive};
  ScopedLink<decltype(FuseLinks::disableAffinityModeReevaluation)> affinity{
      FuseLinks::disableAffinityModeReevaluation, &noteAffinity};
  ScopedLink<decltype(FuseLinks::reevaluateMemoryConsistencyMode)> reevaluate{
      FuseLinks::reevaluateMemoryConsistencyMode, &noteReevaluate};
  ScopedLink<decltype(SyscallLinks::requestDisableAffinityMode)> request{SyscallLinks::requestDisableAffinityMode,
                                                                         &noteRequest};
  std::int32_t savedMode = 0;
};

// The full sequence for giving up a binding in this process. Vectors compare element by element,
// so the reevaluation has to follow both disabling steps.
const std::vector<std::string> LEAVES_BINDING = {"exclusive", "affinity", "reevaluate"};

// -- Leaving the CPU-binding modes --------------------------------------------------------

TEST_F(SchedulingCalls, EachIdGivesUpTheBindingWhereItBelongs) {
  WaitingThread thread;
  WaitingChild child;
  // A child that exits at once and is reaped by waitpid, so its id no longer names a process.
  // _exit keeps the child from running exit handlers inherited from the test program.
  const pid_t gone = [] {
    const pid_t pid = fork();
    if (pid == 0) _exit(0);
    waitpid(pid, nullptr, 0);
    return pid;
  }();
  struct Case {
    const char* what;
    std::int32_t pid;
    std::int32_t mode;
    std::vector<std::string> steps;
  };
  // In this process only modes 1 and 2 lead to steps; modes 0, 3 and 4 leave the log empty. A
  // thread's id counts as this process, while another process is reached by a request that carries
  // its pid. Init and an ended process cause neither steps nor a request.
  const Case cases[] = {
      {"this process in the affinity mode", 0, 2, LEAVES_BINDING},
      {"this process in the exclusive mode", 0, 1, LEAVES_BINDING},
      {"this process without control", 0, 0, {}},
      {"this process in mode 3", 0, 3, {}},
      {"this process in the memory-ordered mode", 0, 4, {}},
      {"its own id", getpid(), 2, LEAVES_BINDING},
      {"one of its threads", thread.tid, 1, LEAVES_BINDING},
      {"another process", child.pid, 2, {"request " + std::to_string(child.pid)}},
      {"init", 1, 2, {}},
      {"a process that has ended", gone, 2, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    events().clear();
    memoryConsistencyMode = c.mode;
    // True in every row, even for the ended process: with an agreeing daemon nothing here stands
    // in the way of the scheduling call that follows.
    EXPECT_TRUE(prepareSchedulingChange(bench.context, c.pid));
    EXPECT_EQ(events(), c.steps);
  }
}

TEST_F(SchedulingCalls, TheDaemonsRefusalRefusesTheAffinityOfAnotherProcess) {
  WaitingChild child;
  daemonAgrees = false;
  EXPECT_FALSE(prepareSchedulingChange(bench.context, child.pid));
  HostCallRecorder recorder;
  Bench::store32(PAGE, 1);
  // The mask at PAGE is readable and long enough, so EPERM can only come from the daemon's
  // refusal. Reading the affinity is refused like setting it, and the recorder's zero count shows
  // that the refusal comes before the host call.
  EXPECT_TRUE(bench.call(SCHED_SETAFFINITY, {static_cast<std::uint32_t>(child.pid), 4, PAGE}).failedWith(EPERM));
  EXPECT_TRUE(bench.call(SCHED_GETAFFINITY, {static_cast<std::uint32_t>(child.pid), 4, PAGE}).failedWith(EPERM));
  EXPECT_EQ(recorder.count(), 0u);
}

TEST_F(SchedulingCalls, ARealTimePolicyTheHostAcceptsGivesUpTheBinding) {
  memoryConsistencyMode = 2;
  Bench::store32(PAGE, 5);
  {
    HostCallRecorder recorder;
    EXPECT_TRUE(bench.call(SCHED_SETSCHEDULER, {0, 0, PAGE}).failedWith(EINVAL));  // SCHED_OTHER, priority 5
    EXPECT_TRUE(bench.call(SCHED_SETSCHEDULER, {0, 1, UNMAPPED}).failedWith(EFAULT));
    // The priority is a four-byte integer: two of its bytes lie before the end of the page and two
    // after it, so a check of the first byte alone would not do.
    EXPECT_TRUE(bench.call(SCHED_SETSCHEDULER, {0, 1, PAGE_END - 2}).failedWith(EFAULT));
    EXPECT_EQ(recorder.count(), 0u);
    EXPECT_TRUE(events().empty());
  }
  {
    // Plays a host that fails: the flag marks the error and the returned value is then the errno.
    // The log must stay empty, because the binding is given up only once the host has accepted the
    // policy.
    HostCallRecorder refusing([](const HostCall&, int* flag) { return *flag = 1, static_cast<long>(EPERM); });
    EXPECT_TRUE(bench.call(SCHED_SETSCHEDULER, {0, 1, PAGE}).failedWith(EPERM));
    EXPECT_TRUE(events().empty());
  }
  // Captures 4 bytes behind host argument 2, the parameter block, so the priority can be checked
  // as the host would have read it.
  HostCallRecorder accepting(nullptr, 2, 4);
  EXPECT_FALSE(bench.call(SCHED_SETSCHEDULER, {0, 1, PAGE}).error);
  EXPECT_EQ(events(), LEAVES_BINDING);
  const HostCall call = accepting.calls().at(0);
  EXPECT_EQ(call.number, SYS_sched_setscheduler);
  EXPECT_EQ(call.arguments[1], 1);
  std::int32_t priority = 0;
  std::memcpy(&priority, call.buffer.data(), 4);
  EXPECT_EQ(priority, 5);
}

// -- Affinity -----------------------------------------------------------------------------

TEST_F(SchedulingCalls, SubjectMaskWordsPairIntoHostWords) {
  struct Case {
    const char* what;
    std::uint32_t length;
    std::vector<std::uint32_t> subjectWords;
    long hostBytes;
    std::vector<std::uint64_t> hostWords;
  };
  // Two subject words make one host word, the first in the low half: 1 and 2 give
  // 0x0000000200000001, and the lone 3 is widened with zeros, so 12 bytes become 16. Bytes that do
  // not fill a subject word are dropped: length 6 keeps only the 5, and length 2 keeps nothing but
  // still passes one zero host word.
  const Case cases[] = {
      {"one word", 4, {9}, 8, {9}},
      {"three words", 12, {1, 2, 3}, 16, {0x0000000200000001, 3}},
      {"part of a word", 2, {0xFFFF}, 8, {0}},
      {"a word and a half", 6, {5, 0xFFFF}, 8, {5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (std::size_t i = 0; i < c.subjectWords.size(); ++i)
      Bench::store32(PAGE + 4 * static_cast<std::uint32_t>(i), c.subjectWords[i]);
    HostCallRecorder recorder(nullptr, 2, static_cast<std::size_t>(c.hostBytes));
    EXPECT_FALSE(bench.call(SCHED_SETAFFINITY, {0, c.length, PAGE}).error);
    const HostCall call = recorder.calls().at(0);
    EXPECT_EQ(call.number, SYS_sched_setaffinity);
    EXPECT_EQ(call.arguments[1], c.hostBytes);
    std::vector<std::uint64_t> words(static_cast<std::size_t>(c.hostBytes) / 8);
    std::memcpy(words.data(), call.buffer.data(), call.buffer.size());
    EXPECT_EQ(words, c.hostWords);
  }
}

TEST_F(SchedulingCalls, SettingTheAffinityReadsAtMostEightKilobytesItMayRead) {
  {
    HostCallRecorder recorder;
    Bench::fill(WIDE, WIDE_BYTES, 0);
    // The length claims nearly 2 GB while 12288 bytes are mapped. The call succeeds because only
    // 8192 bytes are read and handed on.
    EXPECT_FALSE(bench.call(SCHED_SETAFFINITY, {0, 0x7FFFFFF0, WIDE}).error);
    EXPECT_EQ(recorder.calls().at(0).arguments[1], 8192);
    EXPECT_TRUE(bench.call(SCHED_SETAFFINITY, {0, 8, UNMAPPED}).failedWith(EFAULT));
    // The first of the two words is readable and the second is not, so the whole range must be
    // checked. The count staying at 1 shows that neither failing call reached the host.
    EXPECT_TRUE(bench.call(SCHED_SETAFFINITY, {0, 8, PAGE_END - 4}).failedWith(EFAULT));
    EXPECT_EQ(recorder.count(), 1u);
  }
  // No recorder is active here, so the affinity really changes. Running the checks in a child
  // keeps the test process from staying bound to CPU 0 for the tests after this one.
  EXPECT_EQ(testsupport::statusOfChildChecks([&] {
              memoryConsistencyMode = 2;
              Bench::store32(PAGE, 1);
              EXPECT_FALSE(bench.call(SCHED_SETAFFINITY, {0, 4, PAGE}).error);  // the host's own: CPU 0 alone
              EXPECT_EQ(events(), LEAVES_BINDING);
              cpu_set_t now;
              ASSERT_EQ(sched_getaffinity(0, sizeof now, &now), 0);
              EXPECT_EQ(CPU_COUNT(&now), 1);
              EXPECT_TRUE(CPU_ISSET(0, &now));
            }),
            0);
}

TEST_F(SchedulingCalls, TheAffinityReadNeedsAWordForEveryThirtyTwoConfiguredProcessors) {
  cpu_set_t host;
  ASSERT_EQ(sched_getaffinity(0, sizeof host, &host), 0);
  std::uint8_t hostLow[4];
  // Shifting the bytes out of the 64-bit word gives the subject's little-endian order whatever the
  // byte order of the host.
  const std::uint64_t firstWord = reinterpret_cast<const std::uint64_t*>(&host)[0];
  for (int i = 0; i < 4; ++i) hostLow[i] = static_cast<std::uint8_t>(firstWord >> (8 * i));

  // Zero makes the handler look the number up: after the call the field holds what get_nprocs_conf
  // reports. Later rows set it by hand to choose the size the handler demands.
  fuse.configuredProcessors = 0;
  Bench::fill(PAGE, 16, CANARY);
  EXPECT_EQ(bench.call(SCHED_GETAFFINITY, {0, 4, PAGE}).value, 4);
  EXPECT_EQ(fuse.configuredProcessors, static_cast<std::uint32_t>(get_nprocs_conf()));
  EXPECT_EQ(Bench::loadBytes(PAGE, 4), std::vector<std::uint8_t>(hostLow, hostLow + 4));
  EXPECT_EQ(Bench::loadBytes(PAGE + 4, 4), std::vector<std::uint8_t>(4, CANARY));

  struct Case {
    std::uint32_t processors;
    std::uint32_t length;
    std::int64_t answer;  // the bytes written, or minus the errno
  };
  // The size needed is 4 bytes per started group of 32 processors: 8 and 32 need 4 bytes, 33 and
  // 40 need 8. A shorter buffer is EINVAL; a longer one, even 0xFFFFFFFF, gets just the needed
  // size, which is also the return value.
  for (const Case& c : {Case{8, 2, -EINVAL}, Case{8, 100, 4}, Case{32, 4, 4}, Case{33, 4, -EINVAL},
                        Case{40, 8, 8}, Case{40, 0xFFFFFFFF, 8}}) {
    SCOPED_TRACE(::testing::Message() << c.processors << " processors, length " << c.length);
    fuse.configuredProcessors = c.processors;
    Bench::fill(PAGE, 16, CANARY);
    const Outcome outcome = bench.call(SCHED_GETAFFINITY, {0, c.length, PAGE});
    if (c.answer < 0) {
      EXPECT_TRUE(outcome.failedWith(static_cast<int>(-c.answer)));
      // A refused read leaves all 16 bytes as they were, with no partial mask.
      EXPECT_EQ(Bench::loadBytes(PAGE, 16), std::vector<std::uint8_t>(16, CANARY));
    } else {
      EXPECT_EQ(outcome.value, c.answer);
      EXPECT_EQ(Bench::loadBytes(PAGE + static_cast<std::uint32_t>(c.answer), 1)[0], CANARY);
    }
  }
  fuse.configuredProcessors = 8;
  EXPECT_TRUE(bench.call(SCHED_GETAFFINITY, {0, 4, READ_ONLY}).failedWith(EFAULT));
  EXPECT_TRUE(bench.call(SCHED_GETAFFINITY, {0, 4, PAGE_END - 2}).failedWith(EFAULT));
}

TEST_F(SchedulingCalls, HostMaskWordsSplitLowHalfFirst) {
  fuse.configuredProcessors = 64;
  // Stands in for the host: it writes one 64-bit mask word through the pointer it was given and
  // returns 8 as the bytes filled. The subject must then find 5, the low half, at PAGE and 3 at
  // PAGE + 4.
  HostCallRecorder recorder([](const HostCall& call, int*) {
    reinterpret_cast<std::uint64_t*>(call.arguments[2])[0] = 0x0000000300000005;
    return 8L;
  });
  EXPECT_EQ(bench.call(SCHED_GETAFFINITY, {0, 8, PAGE}).value, 8);
  EXPECT_EQ(Bench::load32(PAGE), 5u);
  EXPECT_EQ(Bench::load32(PAGE + 4), 3u);
  EXPECT_EQ(recorder.calls().at(0).arguments[1], 8);
}

// -- Priorities and parameters ------------------------------------------------------------

TEST_F(SchedulingCalls, ParameterBlocksTheSubjectMayNotUseAreInvalid) {
  HostCallRecorder recorder;
  // A bad parameter block is EINVAL in these two calls, whereas SCHED_SETSCHEDULER and
  // SCHED_RR_GET_INTERVAL answer EFAULT for a bad address. None of them gets as far as the host.
  EXPECT_TRUE(bench.call(SCHED_SETPARAM, {0, UNMAPPED}).failedWith(EINVAL));
  EXPECT_TRUE(bench.call(SCHED_GETPARAM, {0, READ_ONLY}).failedWith(EINVAL));
  EXPECT_TRUE(bench.call(SCHED_GETPARAM, {0, PAGE_END - 2}).failedWith(EINVAL));
  EXPECT_TRUE(bench.call(SCHED_RR_GET_INTERVAL, {0, READ_ONLY}).failedWith(EFAULT));
  EXPECT_EQ(recorder.count(), 0u);
}

TEST_F(SchedulingCalls, ParametersAndIntervalsConvertBothWays) {
  Bench::fill(PAGE, 16, CANARY);
  EXPECT_FALSE(bench.call(SCHED_GETPARAM, {0, PAGE}).error);
  EXPECT_EQ(Bench::load32(PAGE), 0u);  // SCHED_OTHER has priority 0
  {
    HostCallRecorder recorder(nullptr, 1, 4);
    Bench::store32(PAGE, 7);
    EXPECT_FALSE(bench.call(SCHED_SETPARAM, {0, PAGE}).error);
    std::int32_t priority = 0;
    std::memcpy(&priority, recorder.calls().at(0).buffer.data(), 4);
    EXPECT_EQ(priority, 7);
  }
  {
    // The host's seconds are 64 bits wide and the subject's 32: 0x100000005 arrives as 5. The
    // canary at PAGE + 8 confirms that the subject's structure is 8 bytes long.
    HostCallRecorder recorder([](const HostCall& call, int*) {
      *reinterpret_cast<struct timespec*>(call.arguments[1]) = {0x100000005, 123456789};
      return 0L;
    });
    Bench::fill(PAGE, 16, CANARY);
    EXPECT_FALSE(bench.call(SCHED_RR_GET_INTERVAL, {0, PAGE}).error);
    EXPECT_EQ(Bench::load32(PAGE), 5u);
    EXPECT_EQ(Bench::load32(PAGE + 4), 123456789u);
    EXPECT_EQ(Bench::loadBytes(PAGE + 8, 1)[0], CANARY);
  }
  HostCallRecorder recorder;
  // 0xFFFFFFFB is -5 in 32 bits. It has to be sign-extended for the host; widened with zeros it
  // would be a huge positive priority.
  EXPECT_FALSE(bench.call(SETPRIORITY, {0, 0, 0xFFFFFFFB}).error);
  EXPECT_EQ(recorder.calls().at(0).arguments[2], -5);
}

// -- The current CPU ----------------------------------------------------------------------

TEST_F(SchedulingCalls, GetcpuStoresWhatTheSubjectAskedForWhereItMay) {
  Bench::fill(PAGE, 16, CANARY);
  // The third pointer is unmapped and the call still succeeds, so it is never written through.
  EXPECT_FALSE(bench.call(GETCPU, {PAGE, PAGE + 4, UNMAPPED}).error);
  EXPECT_LT(Bench::load32(PAGE), static_cast<std::uint32_t>(get_nprocs_conf()));
  EXPECT_EQ(Bench::load32(PAGE + 4), 0u);

  Bench::fill(PAGE, 16, CANARY);
  // The node is stored even though the CPU number cannot be: one bad pointer makes the call fail
  // without holding back the other store.
  EXPECT_TRUE(bench.call(GETCPU, {UNMAPPED, PAGE + 4}).failedWith(EFAULT));
  EXPECT_EQ(Bench::load32(PAGE + 4), 0u);
  EXPECT_TRUE(bench.call(GETCPU, {PAGE, PAGE_END - 2}).failedWith(EFAULT));

  struct Case {
    const char* what;
    int hostErrno;
    bool error;
  };
  // ENOSYS from the host turns into success with CPU 0 and node 0. Any other errno is passed on,
  // yet both words are zeroed in that case too, so the canaries must be gone in both rows.
  for (const Case& c : {Case{"a host without getcpu", ENOSYS, false}, Case{"another failure", EINVAL, true}}) {
    SCOPED_TRACE(c.what);
    HostCallRecorder recorder([&](const HostCall&, int* flag) { return *flag = 1, static_cast<long>(c.hostErrno); });
    Bench::fill(PAGE, 16, CANARY);
    const Outcome outcome = bench.call(GETCPU, {PAGE, PAGE + 4});
    EXPECT_EQ(outcome.error, c.error);
    EXPECT_EQ(outcome.value, c.error ? c.hostErrno : 0);
    EXPECT_EQ(Bench::load32(PAGE), 0u);
    EXPECT_EQ(Bench::load32(PAGE + 4), 0u);
  }
}

}  // namespace

}  // namespace schedulingCallsTest
