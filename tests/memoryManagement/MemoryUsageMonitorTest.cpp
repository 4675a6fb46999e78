/*
 * Tests MemoryUsageMonitor with everything it asks of the rest of the process replaced: the
 * MemoryManagementLinks pointers and the monitor's clock lead to static doubles, and its maps path
 * mostly to a file the test writes. A typical test calls Monitor::start, moves the clock and calls
 * checkMemoryUsage. Whether an evaluation ran is then read from the count of code size queries and
 * from lastUpdate, and its outcome from the count of flush requests. All of this is global state,
 * so the fixture sets the doubles, links and memory map lock afresh, and tests with a table of
 * cases repeat that for each row.
 */
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "../errorManager/ReportTestSupport.h"
#include "memoryManagement/common/MemoryManagementLinks.h"
#include "memoryManagement/common/MemoryUsageMonitor.h"
#include "subjectMachineStateManager/common/BaseThreadContext.h"
#include "utilities/memoryManager/common/RangeMemoryManager.h"

namespace {

using Monitor = MemoryUsageMonitor;

// The services the monitor asks of later parts, with a clock the test sets.
struct Doubles {
  static BaseThreadContext context;
  static std::int64_t now;
  static bool clockWorks;
  static std::uint64_t threads;
  static std::uint64_t codeSize;
  static int codeSizeReads;
  static int flushRequests;

  static BaseThreadContext* callerContext() { return &context; }
  static std::uint64_t numberOfThreads() { return threads; }
  static std::uint64_t subjectCodeSize() {
    ++codeSizeReads;
    return codeSize;
  }
  static void requestFlush() { ++flushRequests; }
  // Hands out the time even when it reports failure, so a caller that ignored the result would go
  // on with a plausible value.
  static bool readSeconds(std::int64_t* seconds) {
    *seconds = now;
    return clockWorks;
  }
};
BaseThreadContext Doubles::context;
std::int64_t Doubles::now;
bool Doubles::clockWorks;
std::uint64_t Doubles::threads;
std::uint64_t Doubles::codeSize;
int Doubles::codeSizeReads;
int Doubles::flushRequests;

// A maps file of the test's own making.
class MapsFile {
 public:
  explicit MapsFile(const std::string& text) : path(directory.file("maps")) {
    FILE* file = std::fopen(path.c_str(), "w");
    std::fputs(text.c_str(), file);
    std::fclose(file);
  }
  // Must stay declared before path: members are initialised in declaration order, and path is
  // built from directory.
  reporttest::TemporaryDirectory directory;
  std::string path;
};

class MemoryUsageMonitorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The real kernel thread id, so this context differs from the one a second thread fills in for
    // itself in the busy lock test.
    Doubles::context.threadId = static_cast<std::uint32_t>(syscall(SYS_gettid));
    Doubles::context.heldLockCount = 0;
    Doubles::now = 1000;
    Doubles::clockWorks = true;
    Doubles::threads = 1;
    Doubles::codeSize = 0x100000;
    Doubles::codeSizeReads = 0;
    Doubles::flushRequests = 0;
    MemoryManagementLinks::callerContext = &Doubles::callerContext;
    MemoryManagementLinks::numberOfThreads = &Doubles::numberOfThreads;
    MemoryManagementLinks::subjectCodeSize = &Doubles::subjectCodeSize;
    MemoryManagementLinks::requestFlush = &Doubles::requestFlush;
    Monitor::readSeconds = &Doubles::readSeconds;
    Monitor::mapsFile = "/proc/self/maps";
    memoryMapLock = 0;
  }
  // The temporary maps file belongs to the test body that has just ended, so the path must not
  // stay set for code that runs without this SetUp.
  void TearDown() override { Monitor::mapsFile = "/proc/self/maps"; }
};

// A mapping counts when it starts at or above 0x7f00000000 and is writable; read permission is not
// needed, as the -w-p row shows. The first row ends exactly at the limit but starts below it, so
// none of it counts. The sum is 0x311000.
TEST_F(MemoryUsageMonitorTest, RunningOverheadCountsWritableMappingsAboveTheSubjectViews) {
  MapsFile maps(
      "7effff0000-7f00000000 rw-p 00000000 00:00 0\n"      // starts below the limit
      "7f00000000-7f00010000 rw-p 00000000 00:00 0\n"      // 0x10000
      "9000000000-9000300000 rw-p 00000000 00:00 0 [x]\n"  // 0x300000
      "9000300000-9000400000 r-xp 00000000 00:00 0\n"      // not writable
      "9000400000-9000401000 -w-p 00000000 00:00 0\n"      // 0x1000
      "garbage line\n"
      "10000000-10100000 rw-p 00000000 00:00 0\n");  // a subject mapping
  Monitor::mapsFile = maps.path.c_str();
  EXPECT_EQ(Monitor::calculateRunningOverhead(), 0x10000u + 0x300000u + 0x1000u);
}

TEST_F(MemoryUsageMonitorTest, AWritableChunkRaisesTheRunningOverheadByItsSize) {
  // The test process may have writable mappings of its own up there, so only the difference
  // between two readings is checked.
  const std::uint64_t before = Monitor::calculateRunningOverhead();
  // Without MAP_FIXED the address is only a hint, hence the assertion that the kernel took it: a
  // chunk placed below the limit would not be counted.
  void* chunk = mmap(reinterpret_cast<void*>(0x9100000000ull), 0x30000, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_EQ(chunk, reinterpret_cast<void*>(0x9100000000ull));
  void* readOnly =
      mmap(reinterpret_cast<void*>(0x9100100000ull), 0x20000, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  const std::uint64_t after = Monitor::calculateRunningOverhead();
  munmap(chunk, 0x30000);
  munmap(readOnly, 0x20000);
  EXPECT_EQ(after - before, 0x30000u);
}

TEST_F(MemoryUsageMonitorTest, AnUnreadableMapsFileIsLoggedAndCountsNothing) {
  Monitor::mapsFile = "/nonexistent/maps";
  testing::internal::CaptureStderr();
  const std::uint64_t overhead = Monitor::calculateRunningOverhead();
  const std::string logged = testing::internal::GetCapturedStderr();
  EXPECT_EQ(overhead, 0u);
  EXPECT_NE(logged.find("Failed to read proc/self/maps"), std::string::npos) << logged;
}

TEST_F(MemoryUsageMonitorTest, StartKeepsTheSettingsAndStartsTheInterval) {
  Doubles::now = 4242;
  // A leftover non-zero value, to show that start resets the lock to its free state.
  Monitor::monitorLock = 7;
  Monitor::start(0.25f, 0x280000, 20971520, 10);
  EXPECT_EQ(Monitor::triggerRatio, 0.25f);
  EXPECT_EQ(Monitor::updateInterval, 10);
  EXPECT_EQ(Monitor::lastUpdate, 4242);
  EXPECT_EQ(Monitor::monitorLock, 0u);
  // Changed after start, because the thread count is read at each calculation: 3 × 2621440 +
  // 20971520 = 28835840 bytes.
  Doubles::threads = 3;
  EXPECT_EQ(Monitor::calculateAllowedOverhead(), 3u * 0x280000u + 20971520u);
}

// The evaluations of a series of chunk placements at given times.
TEST_F(MemoryUsageMonitorTest, EvaluationsAreRateLimitedByWholeSeconds) {
  struct Case {
    const char* what;
    float ratio;
    std::int64_t interval;
    std::vector<std::int64_t> times;  // of the placements, after a start at 1000
    int evaluations;
    std::int64_t lastUpdate;
  };
  // With interval 10 more than 10 seconds must have passed: after an evaluation at 1011, 1021 is
  // too early and 1022 is due. Interval 0 is a case of its own, since a placement in the very
  // second of the start is evaluated too. Ratio 0 turns the monitor off whatever the interval.
  const Case cases[] = {
      {"monitor off", 0.0f, 0, {1000, 1100}, 0, 1000},
      {"interval 10: 10 seconds are not enough", 5.0f, 10, {1005, 1010}, 0, 1000},
      {"interval 10: 11 seconds are", 5.0f, 10, {1011}, 1, 1011},
      {"interval 10: counted from the last evaluation", 5.0f, 10, {1011, 1021, 1022}, 2, 1022},
      {"interval 0: every placement", 5.0f, 0, {1000, 1000, 1000}, 3, 1000},
  };
  for (const Case& c : cases) {
    // The framework runs SetUp once per test, not per row; without this call the counts of earlier
    // rows would add up.
    SetUp();
    // An empty file means no running overhead and so no flush, yet the code size is still read,
    // which is what counts the evaluations.
    MapsFile maps("");
    Monitor::mapsFile = maps.path.c_str();
    Doubles::now = 1000;
    Monitor::start(c.ratio, 0, 0, c.interval);
    for (std::int64_t time : c.times) {
      Doubles::now = time;
      Monitor::checkMemoryUsage(0x1000);
    }
    EXPECT_EQ(Doubles::codeSizeReads, c.evaluations) << c.what;
    EXPECT_EQ(Monitor::lastUpdate, c.lastUpdate) << c.what;
    // Both locks must be given back whether the row's last placement was evaluated or skipped.
    EXPECT_EQ(Monitor::monitorLock, 0u) << c.what;
    EXPECT_EQ(Doubles::context.heldLockCount, 0) << c.what;
  }
}

TEST_F(MemoryUsageMonitorTest, AFailingClockSkipsTheEvaluation) {
  Monitor::start(5.0f, 0, 0, 10);
  // Far past the interval of 10, so only the failing clock can be the reason for the skip.
  Doubles::now = 5000;
  Doubles::clockWorks = false;
  Monitor::checkMemoryUsage(0);
  EXPECT_EQ(Doubles::codeSizeReads, 0);
}

// The check may only try the memory map lock, not wait for it: the holder releases it at stage 2,
// which is set after checkMemoryUsage returns, so waiting would hang the test.
TEST_F(MemoryUsageMonitorTest, AMemoryMapLockBusyInAnotherThreadSkipsTheEvaluation) {
  Monitor::start(5.0f, 0, 0, 10);
  std::atomic<int> stage{0};
  std::thread holder([&stage] {
    BaseThreadContext other;
    other.threadId = static_cast<std::uint32_t>(syscall(SYS_gettid));
    acquireStaticLock(&memoryMapLock, &other);
    stage = 1;
    while (stage != 2) sched_yield();
    releaseStaticLock(&memoryMapLock, &other);
  });
  while (stage != 1) sched_yield();
  Doubles::now = 1011;
  Monitor::checkMemoryUsage(0);
  stage = 2;
  holder.join();
  EXPECT_EQ(Doubles::codeSizeReads, 0);
  // A skipped evaluation leaves the time alone, so the interval does not start over and a later
  // placement can try again at once.
  EXPECT_EQ(Monitor::lastUpdate, 1000);
  EXPECT_EQ(Monitor::monitorLock, 0u);
}

// A caller that already owns the lock gets its evaluation, and the monitor must leave the release
// to that caller.
TEST_F(MemoryUsageMonitorTest, AMemoryMapLockHeldByTheCallerIsUsedAndKept) {
  MapsFile maps("");
  Monitor::mapsFile = maps.path.c_str();
  Monitor::start(5.0f, 0, 0, 10);
  acquireStaticLock(&memoryMapLock, &Doubles::context);
  Doubles::now = 1011;
  Monitor::checkMemoryUsage(0);
  EXPECT_EQ(Doubles::codeSizeReads, 1);
  EXPECT_EQ(Monitor::lastUpdate, 1011);
  EXPECT_TRUE(isStaticLockHeldBy(&memoryMapLock, &Doubles::context));
  releaseStaticLock(&memoryMapLock, &Doubles::context);
}

TEST_F(MemoryUsageMonitorTest, AFlushIsRequestedOnlyAboveTheTriggerRatio) {
  struct Case {
    const char* what;
    std::uint64_t running;
    std::uint64_t codeSize;
    bool flush;
  };
  // Allowed: 2 threads × 1 MB + 4 MB = 6 MB; trigger ratio 0.5.
  const std::uint64_t mb = 0x100000;
  // The ratio is (running - allowed) / code size and must exceed the trigger: (8 - 6) / 4 = 0.5
  // does not, (9 - 6) / 4 = 0.75 does. Without code, or with 5 MB running against 6 MB allowed,
  // the ratio is 0.
  const Case cases[] = {
      {"exactly at the trigger", 6 * mb + 2 * mb, 4 * mb, false},
      {"above the trigger", 6 * mb + 3 * mb, 4 * mb, true},
      {"no executable subject memory", 100 * mb, 0, false},
      {"within the allowance", 5 * mb, 1 * mb, false},
  };
  for (const Case& c : cases) {
    SetUp();
    char text[128];
    // One writable mapping above the subject views, so its length is the whole running overhead; 9
    // MB ends at 9000900000.
    std::snprintf(text, sizeof text, "9000000000-%llx rw-p 00000000 00:00 0\n",
                  static_cast<unsigned long long>(0x9000000000ull + c.running));
    MapsFile maps(text);
    Monitor::mapsFile = maps.path.c_str();
    Doubles::threads = 2;
    Doubles::codeSize = c.codeSize;
    // Interval 0 makes the single check below due without moving the clock.
    Monitor::start(0.5f, mb, 4 * mb, 0);
    testing::internal::CaptureStderr();
    Monitor::checkMemoryUsage(0);
    const std::string logged = testing::internal::GetCapturedStderr();
    EXPECT_EQ(Doubles::flushRequests, c.flush ? 1 : 0) << c.what;
    if (c.flush)
      EXPECT_NE(logged.find("(9216k - 6144k) / 4096k = 0.750000 (Limit 0.500000)"), std::string::npos) << logged;
    else
      EXPECT_EQ(logged, "") << c.what;
  }
}

TEST_F(MemoryUsageMonitorTest, TheOverheadRatioIsZeroWithoutCodeOrExcess) {
  EXPECT_DOUBLE_EQ(Monitor::computeOverheadRatio(0, 100), 0.0);
  EXPECT_DOUBLE_EQ(Monitor::computeOverheadRatio(100, -1), 0.0);
  EXPECT_DOUBLE_EQ(Monitor::computeOverheadRatio(400, 100), 0.25);
  // The division is done in float and then widened; 1.0 / 3.0 in double differs by more than
  // EXPECT_DOUBLE_EQ tolerates.
  EXPECT_DOUBLE_EQ(Monitor::computeOverheadRatio(3, 1), static_cast<double>(1.0f / 3.0f));
}

}  // namespace
