// Resource limits, usage, the system's totals, the personality and the file-creation mask
// on the handler bench. Limits are changed only in forked children.
#include <sys/personality.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "SubjectCallTest.h"
#include "fuse/syscalls-Slinux/SyscallLinks.h"
#include "fuse/vocabulary/FaultPrecision.h"
#include "fuse/vocabulary/FuseLinks.h"
#include "fuse/vocabulary/SubjectFileDescriptorTable.h"
#include "tests/fuse/I386CallNumbers.h"
#include "utilities/common/ScopedLink.h"

namespace {

using namespace i386call;
// The host's 64-bit "no limit" value. The 32-bit calls show it as 0xFFFFFFFF, or as 0x7FFFFFFF
// through OLD_GETRLIMIT.
constexpr std::uint64_t UNLIMITED = ~std::uint64_t{0};
// The distance between the host's descriptor limits and those the subject sees. It is subtracted
// when the subject reads and added when it sets: a request for 2000 becomes 2000 + RESERVE on the
// host.
constexpr std::uint32_t RESERVE = TRANSLATOR_RESERVED_DESCRIPTORS;

// Mirrors the host's limit record as two 64-bit words, soft limit first. The tests cast raw call
// arguments to it and copy bytes into it, so the order and width of the fields must not change.
struct HostLimits {
  std::uint64_t current;
  std::uint64_t maximum;
};

// A host whose getrlimit answers these limits for every resource.
HostCallRecorder::Answer hostLimitsOf(HostLimits limits) {
  // Captures the limits by value, because the returned function outlives the parameter. Calls
  // other than SYS_ugetrlimit also get 0, but nothing is written for them.
  return [limits](const HostCall& call, int*) {
    if (call.number == SYS_ugetrlimit) *reinterpret_cast<HostLimits*>(call.arguments[1]) = limits;
    return 0L;
  };
}

// Reads the low word first, then the high word: 0x23456789 at the address and 1 four bytes on give
// 0x123456789. The cast before the shift keeps the high word from being lost in 32 bits.
std::uint64_t load64(std::uint32_t address) {
  return Bench::load32(address) | (static_cast<std::uint64_t>(Bench::load32(address + 4)) << 32);
}

// The inverse of load64: 0x1122334455 is stored as 0x22334455, followed by 0x11.
void store64(std::uint32_t address, std::uint64_t value) {
  Bench::store32(address, static_cast<std::uint32_t>(value));
  Bench::store32(address + 4, static_cast<std::uint32_t>(value >> 32));
}

// Tests issue calls as the subject does, through bench.call with a call number and 32-bit
// arguments, and place their records in the subject's memory at PAGE. Where a HostCallRecorder is
// in scope it answers the host calls and keeps them for inspection; without one the real host
// answers. Checks that change limits run inside statusOfChildChecks, and a status of 0 means they
// passed.
class ResourceLimits : public SubjectCallFixture {
 protected:
  SubjectFileDescriptorTable* table() { return getSubjectFileDescriptorTable(bench.context); }

  // The table as the process start leaves it: the reserve fewer slots than the host's soft
  // limit.
  void startTable() {
    struct rlimit host;
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &host), 0);
    // The table is resized with its lock held, and the lock is released before any handler is
    // called.
    acquireStaticLock(&table()->tableLock, bench.context);
    // The subtraction is unsigned, so the host's soft limit must be above RESERVE for the count to
    // make sense.
    table()->resize(static_cast<std::uint32_t>(host.rlim_cur - RESERVE));
    releaseStaticLock(&table()->tableLock, bench.context);
  }
};

// The descriptors the control socket was asked to leave.
std::vector<int>& protectedNumbers() {
  // A function-level static, because the hook that fills it is a lambda without captures and can
  // reach no local variable of the test.
  static std::vector<int> numbers;
  return numbers;
}

// -- reading limits ----------------------------------------------------------------------

TEST_F(ResourceLimits, TheSubjectReadsTheHostsLimitsWithTheDescriptorReserveAndTheFormsClamp) {
  // The reserve stops at zero: a host limit of RESERVE - 1 reads as 0, not as a wrapped number. It
  // is subtracted before the value is cut to 32 bits: 0x100000000 less RESERVE fits and equals
  // 0xFFFFFFFF - (RESERVE - 1), one more than clamping first would give. OLD_GETRLIMIT clamps at
  // 0x7FFFFFFF, so 0x80000000 is lowered while 0x7FFFFFFF passes.
  const struct {
    std::uint32_t number;
    std::uint32_t resource;
    HostLimits host;
    std::uint32_t current;
    std::uint32_t maximum;
  } cases[] = {
      {GETRLIMIT, RLIMIT_NOFILE, {1024, 4096}, 1024 - RESERVE, 4096 - RESERVE},
      {OLD_GETRLIMIT, RLIMIT_NOFILE, {1024, 4096}, 1024 - RESERVE, 4096 - RESERVE},
      {GETRLIMIT, RLIMIT_NOFILE, {0, 0}, 0, 0},
      {GETRLIMIT, RLIMIT_NOFILE, {RESERVE - 1, RESERVE}, 0, 0},
      {GETRLIMIT, RLIMIT_NOFILE, {0x100000000, UNLIMITED}, 0xFFFFFFFF - (RESERVE - 1), 0xFFFFFFFF},
      {GETRLIMIT, RLIMIT_STACK, {UNLIMITED, UNLIMITED}, 0xFFFFFFFF, 0xFFFFFFFF},
      {OLD_GETRLIMIT, RLIMIT_STACK, {UNLIMITED, UNLIMITED}, 0x7FFFFFFF, 0x7FFFFFFF},
      {OLD_GETRLIMIT, RLIMIT_CORE, {0x80000000, 0x7FFFFFFF}, 0x7FFFFFFF, 0x7FFFFFFF},
      {GETRLIMIT, RLIMIT_STACK, {8 << 20, UNLIMITED}, 8 << 20, 0xFFFFFFFF},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.number << " resource " << c.resource << " host " << c.host.current);
    HostCallRecorder recorder(hostLimitsOf(c.host));
    // Fills twice the size of the 8-byte record, so that the untouched third word shows nothing
    // was written past its end.
    Bench::fill(PAGE, 16, 0xAA);
    const Outcome outcome = bench.call(c.number, {c.resource, PAGE});
    ASSERT_FALSE(outcome.error) << outcome.value;
    // The resource number must reach the host unchanged; the reserve and the clamp affect the
    // answer alone.
    EXPECT_EQ(recorder.calls().at(0).arguments[0], static_cast<long>(c.resource));
    EXPECT_EQ(Bench::load32(PAGE), c.current);
    EXPECT_EQ(Bench::load32(PAGE + 4), c.maximum);
    EXPECT_EQ(Bench::load32(PAGE + 8), 0xAAAAAAAAu);
  }
}

TEST_F(ResourceLimits, TheRealDescriptorLimitReadsTheReserveBelowTheHosts) {
  struct rlimit host;
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &host), 0);
  ASSERT_FALSE(bench.call(GETRLIMIT, {RLIMIT_NOFILE, PAGE}).error);
  // Computed in 64 bits with neither floor nor clamp, so this holds for host limits that are at
  // least RESERVE and whose difference fits in 32 bits.
  EXPECT_EQ(Bench::load32(PAGE), host.rlim_cur - RESERVE);
  EXPECT_EQ(Bench::load32(PAGE + 4), host.rlim_max - RESERVE);
}

TEST_F(ResourceLimits, ReadingRefusesABadResourceOrRecordWithoutAHostCall) {
  HostCallRecorder recorder;
  for (std::uint32_t number : {GETRLIMIT, OLD_GETRLIMIT}) {
    SCOPED_TRACE(number);
    // Linux numbers its resources 0 to 15, so 16 is the first bad one. 0xFFFFFFFF would slip past
    // an upper bound check made on a signed number.
    EXPECT_TRUE(bench.call(number, {16, PAGE}).failedWith(EINVAL));
    EXPECT_TRUE(bench.call(number, {0xFFFFFFFF, PAGE}).failedWith(EINVAL));
    // The call stores its answer in the record, so a page that can be read but not written is
    // refused.
    EXPECT_TRUE(bench.call(number, {RLIMIT_STACK, READ_ONLY}).failedWith(EFAULT));
    // A record whose second word lies beyond the mapping.
    EXPECT_TRUE(bench.call(number, {RLIMIT_STACK, PAGE_END - 4}).failedWith(EFAULT));
  }
  // For setting, the record is read: four bytes before the end of the mapping, the soft limit is
  // readable but the hard limit is not.
  EXPECT_TRUE(bench.call(SETRLIMIT, {RLIMIT_CORE, PAGE_END - 4}).failedWith(EFAULT));
  EXPECT_TRUE(bench.call(SETRLIMIT, {RLIMIT_CORE, UNMAPPED}).failedWith(EFAULT));
  // Still zero after both loops and the two set calls, so the arguments are judged before the host
  // is asked.
  EXPECT_EQ(recorder.count(), 0u);
}

// -- setting limits ------------------------------------------------------------------------

TEST_F(ResourceLimits, ANewDescriptorLimitKeepsTheReserveAndResizesTheTable) {
  // Runs in a child because an unprivileged process cannot raise its hard limit again once it has
  // been lowered.
  EXPECT_EQ(statusOfChildChecks([&] {
              startTable();
              const std::uint32_t startCount = table()->slotCount;
              // One entry on each side of the coming size of 2000: slot 5 must survive the shrink
              // and slot 2500 must be dropped. The starting table has to be larger than 2500 for
              // this.
              hold(5, 1);
              hold(2500, 1);
              std::vector<int>& asked = protectedNumbers();
              ScopedLink<decltype(SyscallLinks::protectControlSocket)> protect(
                  SyscallLinks::protectControlSocket, [](ThreadContext*, int fd) { protectedNumbers().push_back(fd); });
              Bench::store32(PAGE, 2000);
              Bench::store32(PAGE + 4, 4000);
              ASSERT_FALSE(bench.call(SETRLIMIT, {RLIMIT_NOFILE, PAGE}).error);
              struct rlimit host;
              ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &host), 0);
              // The host receives the reserve on top of the request, while the table gets exactly
              // the 2000 slots the subject asked for.
              EXPECT_EQ(host.rlim_cur, 2000u + RESERVE);
              EXPECT_EQ(host.rlim_max, 4000u + RESERVE);
              EXPECT_EQ(table()->slotCount, 2000u);
              EXPECT_NE(table()->entryOf(5), nullptr);
              // The hook is given the table's size from before the change: startCount for this
              // shrink, and 2000 for the later growth to 3000.
              EXPECT_EQ(asked, std::vector<int>{static_cast<int>(startCount)});
              // Reads back into PAGE + 8, so the request at PAGE stays intact. The next call
              // replaces just its soft word and reuses the hard limit of 4000.
              ASSERT_FALSE(bench.call(GETRLIMIT, {RLIMIT_NOFILE, PAGE + 8}).error);
              EXPECT_EQ(Bench::load32(PAGE + 8), 2000u);
              EXPECT_EQ(Bench::load32(PAGE + 12), 4000u);
              // Growing again adds empty slots; the dropped entry does not come back.
              Bench::store32(PAGE, 3000);
              ASSERT_FALSE(bench.call(SETRLIMIT, {RLIMIT_NOFILE, PAGE}).error);
              EXPECT_EQ(table()->slotCount, 3000u);
              EXPECT_EQ(table()->entryOf(2500), nullptr);
              EXPECT_NE(table()->entryOf(5), nullptr);
              EXPECT_EQ(asked.back(), 2000);
              // The same soft limit again changes nothing but the host's hard limit.
              Bench::store32(PAGE + 4, 3500);
              ASSERT_FALSE(bench.call(SETRLIMIT, {RLIMIT_NOFILE, PAGE}).error);
              // The soft limit is still 3000 and only the hard one fell to 3500, so the table is
              // not resized and the hook is not called a third time.
              EXPECT_EQ(asked.size(), 2u);
            }),
            0);
}

TEST_F(ResourceLimits, AnUnlimitedDescriptorLimitIsRefusedOtherResourcesTakeItAsUnlimited) {
  EXPECT_EQ(statusOfChildChecks([&] {
              startTable();
              const std::uint32_t startCount = table()->slotCount;
              struct rlimit before;
              ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
              // Pass 0 puts all ones in the soft word, pass 1 in the hard word. The other word is
              // rewritten with an ordinary value each time, so either one alone must cause the
              // refusal.
              for (std::uint32_t index = 0; index < 2; ++index) {
                Bench::store32(PAGE, 100);
                Bench::store32(PAGE + 4, 200);
                Bench::store32(PAGE + 4 * index, 0xFFFFFFFF);
                EXPECT_TRUE(bench.call(SETRLIMIT, {RLIMIT_NOFILE, PAGE}).failedWith(EPERM));
              }
              struct rlimit after;
              ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &after), 0);
              // A refused request must leave both the host's limit and the table as they were;
              // changing one without the other would break the fixed distance between them.
              EXPECT_EQ(after.rlim_cur, before.rlim_cur);
              EXPECT_EQ(table()->slotCount, startCount);
              // RLIMIT_CORE: 0xFFFFFFFF is unlimited, any other value zero-extended.
              Bench::store32(PAGE, 0x80000000);
              // A hard limit of all ones succeeds without privilege if the process already has an
              // unlimited one.
              Bench::store32(PAGE + 4, 0xFFFFFFFF);
              ASSERT_FALSE(bench.call(SETRLIMIT, {RLIMIT_CORE, PAGE}).error);
              struct rlimit core;
              ASSERT_EQ(::getrlimit(RLIMIT_CORE, &core), 0);
              // The top bit is set on purpose: zero-extended this is 2147483648, whereas sign
              // extension would give 0xFFFFFFFF80000000.
              EXPECT_EQ(core.rlim_cur, 0x80000000u);
              EXPECT_EQ(core.rlim_max, RLIM_INFINITY);
            }),
            0);
}

// Global because the hook is a plain function that cannot carry state. The test that fills it does
// so in a forked child, so the parent's copy stays empty.
std::vector<std::uint32_t> precisionRaises;
void recordPrecisionRaise(ThreadContext*, std::uint32_t bits) { precisionRaises.push_back(bits); }

// A process that may leave a core file asks for exact faults once its soft core limit is
// above zero, by either call; a zero limit, or a limit the call refused, asks for nothing.
TEST_F(ResourceLimits, ACoreLimitAboveZeroAsksForExactFaults) {
  EXPECT_EQ(statusOfChildChecks([&] {
              // The hook replaces the real mode change, so a request for exact faults is just
              // recorded as its bits.
              ScopedLink<decltype(FuseLinks::raisePartitionManagerMode)> raise{FuseLinks::raisePartitionManagerMode,
                                                                              &recordPrecisionRaise};
              Bench::store32(PAGE, 0);
              // The hard limit stays unlimited so that the later PRLIMIT64, which also asks for an
              // unlimited one, does not have to raise it.
              Bench::store32(PAGE + 4, 0xFFFFFFFF);
              ASSERT_FALSE(bench.call(SETRLIMIT, {RLIMIT_CORE, PAGE}).error);
              EXPECT_TRUE(bench.call(SETRLIMIT, {RLIMIT_CORE, UNMAPPED}).failedWith(EFAULT));
              // Checked after both the zero limit and the failed call, so neither may have
              // recorded a request.
              EXPECT_TRUE(precisionRaises.empty());
              store64(PAGE, 4096);
              store64(PAGE + 8, UNLIMITED);
              ASSERT_FALSE(bench.call(PRLIMIT64, {0, RLIMIT_CORE, PAGE, 0}).error);
              EXPECT_EQ(precisionRaises, std::vector<std::uint32_t>{FULLY_PRECISE_MODE});
              // Another resource's limit is not the core's.
              ASSERT_FALSE(bench.call(PRLIMIT64, {0, RLIMIT_CPU, PAGE, 0}).error);
              // The CPU call uses the same record, with its soft limit of 4096, so the resource
              // number alone explains why nothing is added.
              EXPECT_EQ(precisionRaises.size(), 1u);
            }),
            0);
}

TEST_F(ResourceLimits, AHostRefusalOfADescriptorLimitLeavesTheTable) {
  // Running this in the test process is possible because the recorder below answers the set call,
  // and the real limits stay as they are.
  startTable();
  const std::uint32_t startCount = table()->slotCount;
  HostCallRecorder recorder(
      [](const HostCall&, int* errorFlag) {
        *errorFlag = 1;
        return static_cast<long>(EPERM);
      },
      1, 16);
  Bench::store32(PAGE, 10);
  Bench::store32(PAGE + 4, 20);
  EXPECT_TRUE(bench.call(SETRLIMIT, {RLIMIT_NOFILE, PAGE}).failedWith(EPERM));
  ASSERT_EQ(recorder.count(), 1u);
  HostLimits asked;
  // The buffer holds the 16-byte record the host was handed, which is two 64-bit words although
  // the subject stored two 32-bit ones.
  std::memcpy(&asked, recorder.calls()[0].buffer.data(), sizeof asked);
  EXPECT_EQ(asked.current, 10u + RESERVE);
  EXPECT_EQ(asked.maximum, 20u + RESERVE);
  // The reserve had already been added for the host, but the table may change only once the host
  // has accepted: shrinking to 10 slots first would lose entries over a refused call.
  EXPECT_EQ(table()->slotCount, startCount);
}

// -- 64-bit limits ---------------------------------------------------------------------------

TEST_F(ResourceLimits, Prlimit64OnItselfSetsAndReadsLimitsAsTheOtherCallsDo) {
  EXPECT_EQ(statusOfChildChecks([&] {
              startTable();
              struct rlimit host;
              // Read before the call, because the old limits that PRLIMIT64 returns are compared
              // with this value.
              ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &host), 0);
              store64(PAGE, 2000);
              store64(PAGE + 8, 4000);
              Bench::fill(PAGE + 16, 16, 0xAA);
              // Sets and reads in one call: the record at PAGE + 16 must hold the limits from
              // before the change, not the new 2000 and 4000.
              ASSERT_FALSE(bench.call(PRLIMIT64, {0, RLIMIT_NOFILE, PAGE, PAGE + 16}).error);
              // The old limits are shown with the reserve taken off, as in GETRLIMIT.
              EXPECT_EQ(load64(PAGE + 16), host.rlim_cur - RESERVE);
              EXPECT_EQ(load64(PAGE + 24), host.rlim_max - RESERVE);
              ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &host), 0);
              EXPECT_EQ(host.rlim_cur, 2000u + RESERVE);
              EXPECT_EQ(host.rlim_max, 4000u + RESERVE);
              EXPECT_EQ(table()->slotCount, 2000u);
              // The caller's own pid is itself too; all ones are unlimited both ways.
              store64(PAGE, UNLIMITED);
              store64(PAGE + 8, UNLIMITED);
              // Taken inside the child, so it is the child's own pid and not that of the test
              // process.
              const auto self = static_cast<std::uint32_t>(getpid());
              ASSERT_FALSE(bench.call(PRLIMIT64, {self, RLIMIT_CORE, PAGE, 0}).error);
              // A zero address for the new limits makes this a pure read, just as a zero address
              // for the old ones made the call before it a pure set.
              ASSERT_FALSE(bench.call(PRLIMIT64, {0, RLIMIT_CORE, 0, PAGE + 16}).error);
              EXPECT_EQ(load64(PAGE + 16), UNLIMITED);
              EXPECT_EQ(load64(PAGE + 24), UNLIMITED);
              // PAGE still holds all ones from above. For descriptors that is refused here as it
              // is by SETRLIMIT.
              EXPECT_TRUE(bench.call(PRLIMIT64, {0, RLIMIT_NOFILE, PAGE, 0}).failedWith(EPERM));
              EXPECT_TRUE(bench.call(PRLIMIT64, {0, 16, 0, PAGE + 16}).failedWith(EINVAL));
            }),
            0);
}

TEST_F(ResourceLimits, Prlimit64OnAnotherProcessGivesTheHostConvertedRecords) {
  // The recorder stands in for the host, so pid 4242 need not exist and no real process has its
  // limits changed.
  HostCallRecorder recorder(
      [](const HostCall& call, int*) {
        *reinterpret_cast<HostLimits*>(call.arguments[3]) = HostLimits{0x123456789, UNLIMITED};
        return 0L;
      },
      2, 16);
  store64(PAGE, 0x1122334455);
  store64(PAGE + 8, 0x66778899AA);
  ASSERT_FALSE(bench.call(PRLIMIT64, {4242, RLIMIT_NOFILE, PAGE, PAGE + 16}).error);
  ASSERT_EQ(recorder.count(), 1u);
  const HostCall call = recorder.calls()[0];
  EXPECT_EQ(call.number, SYS_prlimit64);
  EXPECT_EQ(call.arguments[0], 4242);
  EXPECT_EQ(call.arguments[1], RLIMIT_NOFILE);
  HostLimits given;
  std::memcpy(&given, call.buffer.data(), sizeof given);
  // The resource is the descriptor limit, yet no reserve is added for another process:
  // 0x1122334455 arrives exactly as stored, and the answer comes back without one being
  // subtracted.
  EXPECT_EQ(given.current, 0x1122334455u);
  EXPECT_EQ(given.maximum, 0x66778899AAu);
  EXPECT_EQ(load64(PAGE + 16), 0x123456789u);
  EXPECT_EQ(load64(PAGE + 24), UNLIMITED);
}

TEST_F(ResourceLimits, Prlimit64RefusesBadRecordsBeforeChangingAnything) {
  // The calls below have one bad record apiece: new limits that are unmapped or cut off after 8 of
  // 16 bytes, then old limits that are read-only or cut off.
  HostCallRecorder recorder;
  EXPECT_TRUE(bench.call(PRLIMIT64, {0, RLIMIT_NOFILE, UNMAPPED, PAGE}).failedWith(EFAULT));
  EXPECT_TRUE(bench.call(PRLIMIT64, {0, RLIMIT_NOFILE, PAGE_END - 8, PAGE}).failedWith(EFAULT));
  EXPECT_TRUE(bench.call(PRLIMIT64, {0, RLIMIT_NOFILE, PAGE, READ_ONLY}).failedWith(EFAULT));
  // Another process that exists (one that does not is refused first, ESRCH, as the kernel does).
  EXPECT_TRUE(bench.call(PRLIMIT64, {static_cast<std::uint32_t>(getppid()), RLIMIT_NOFILE, PAGE, PAGE_END - 8})
                  .failedWith(EFAULT));
  // The old record must be checked before the host is asked. Otherwise a call could change the
  // limit and still report EFAULT.
  EXPECT_EQ(recorder.count(), 0u);
}

// -- usage and totals ------------------------------------------------------------------------

TEST_F(ResourceLimits, UsageStoresTheLowHalvesOfTheHostsEighteenWords) {
  HostCallRecorder recorder([](const HostCall& call, int*) {
    long* words = reinterpret_cast<long*>(call.arguments[1]);
    // Gives each word a high half that must be dropped and a low half that names its position:
    // word 3 is 0x7703030303 on the host and must reach the subject as 0x03030303.
    for (long k = 0; k < 18; ++k) words[k] = (0x7700000000L) | (k * 0x01010101L);
    return 0L;
  });
  Bench::fill(PAGE, 80, 0xAA);
  ASSERT_FALSE(bench.call(GETRUSAGE, {0xFFFFFFFF, PAGE}).error);
  EXPECT_EQ(recorder.calls()[0].arguments[0], -1);  // RUSAGE_CHILDREN keeps its sign
  for (std::uint32_t k = 0; k < 18; ++k) EXPECT_EQ(Bench::load32(PAGE + 4 * k), k * 0x01010101u) << k;
  // Eighteen words of four bytes end at offset 72, so the filler there must survive.
  EXPECT_EQ(Bench::load32(PAGE + 72), 0xAAAAAAAAu);
  // Leaves 71 bytes, one short of the record. The call count stays at 1, so the host was not asked
  // this time.
  EXPECT_TRUE(bench.call(GETRUSAGE, {0, PAGE_END - 71}).failedWith(EFAULT));
  EXPECT_EQ(recorder.count(), 1u);
}

TEST_F(ResourceLimits, TheRealUsageOfThisProcessIsTheHosts) {
  // Neither the peak memory size nor the fault count falls while a process runs, so the subject's
  // reading must lie between this one and the one taken after the call.
  struct rusage before;
  ASSERT_EQ(::getrusage(RUSAGE_SELF, &before), 0);
  ASSERT_FALSE(bench.call(GETRUSAGE, {RUSAGE_SELF, PAGE}).error);
  struct rusage after;
  ASSERT_EQ(::getrusage(RUSAGE_SELF, &after), 0);
  // ru_maxrss (word 4) and ru_minflt (word 8) lie between two host readings.
  EXPECT_GE(Bench::load32(PAGE + 16), static_cast<std::uint32_t>(before.ru_maxrss));
  EXPECT_LE(Bench::load32(PAGE + 16), static_cast<std::uint32_t>(after.ru_maxrss));
  EXPECT_GE(Bench::load32(PAGE + 32), static_cast<std::uint32_t>(before.ru_minflt));
  EXPECT_LE(Bench::load32(PAGE + 32), static_cast<std::uint32_t>(after.ru_minflt));
}

// One host memory size with the scaling expected for it: `shift` is how many bits the totals move
// right and the unit moves left.
struct SysinfoCase {
  const char* name;
  unsigned long totalram;
  unsigned int memUnit;
  int shift;
};

TEST_F(ResourceLimits, SysinfoScalesTotalsBeyondThirtyTwoBitsIntoALargerUnit) {
  // 20 GiB is 0x500000000: shifted by 2 it is 0x140000000, still too wide, and by 3 it is
  // 0xA0000000, which fits. The last case needs the full 32 bits, which leaves 0x80000000.
  const SysinfoCase cases[] = {
      {"fits", 0xFFFFFFFFul, 1, 0},
      {"20 GiB", 20ul << 30, 1, 3},
      {"high half 0x80000000", 0x8000000000000000ul, 4096, 32},
  };
  for (const SysinfoCase& c : cases) {
    SCOPED_TRACE(c.name);
    HostCallRecorder recorder([&c](const HostCall& call, int*) {
      struct sysinfo* info = reinterpret_cast<struct sysinfo*>(call.arguments[0]);
      std::memset(info, 0, sizeof *info);
      // Uptime and the first load figure get bits above the low 32. They are cut, not scaled, so
      // the subject reads 5 and 1 whatever the shift is.
      info->uptime = 0x100000005;
      info->loads[0] = 0x200000001;
      info->loads[1] = 2;
      info->loads[2] = 3;
      info->totalram = c.totalram;
      info->freeram = c.totalram / 2;
      info->sharedram = 0x1000;
      info->bufferram = 0x2000;
      info->totalswap = 0x3000;
      info->freeswap = 0x4000;
      info->procs = 0x1234;
      info->totalhigh = 0x5000;
      info->freehigh = 0x6000;
      info->mem_unit = c.memUnit;
      return 0L;
    });
    Bench::fill(PAGE, 128, 0xAA);
    ASSERT_FALSE(bench.call(SYSINFO, {PAGE}).error);
    EXPECT_EQ(Bench::load32(PAGE), 5u);
    EXPECT_EQ(Bench::load32(PAGE + 4), 1u);
    EXPECT_EQ(Bench::load32(PAGE + 12), 3u);
    // One shift applies to all the totals, including those that would fit unscaled: with a shift
    // of 3, a sharedram of 0x1000 reads as 0x200, and with 32 it reads as 0.
    const auto scaled = [&c](unsigned long value) {
      return c.shift == 32 ? static_cast<std::uint32_t>(value >> 32) : static_cast<std::uint32_t>(value >> c.shift);
    };
    // Offset 40 is left out of this list because the process count there is 16 bits wide and is
    // not scaled.
    const std::uint32_t offsets[] = {16, 20, 24, 28, 32, 36, 44, 48};
    const unsigned long values[] = {c.totalram, c.totalram / 2, 0x1000, 0x2000, 0x3000, 0x4000, 0x5000, 0x6000};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(Bench::load32(PAGE + offsets[i]), scaled(values[i])) << offsets[i];
    // The count 0x1234 is stored low byte first, and the two bytes after it keep the filler, so
    // the store is two bytes wide and not four.
    EXPECT_EQ(Bench::loadBytes(PAGE + 40, 4), (std::vector<std::uint8_t>{0x34, 0x12, 0xAA, 0xAA}));
    // The unit grows as the totals shrink: 0xA0000000 units of 8 bytes are 20 GiB again. Shifted
    // by 32, the unit has no bits left in its 32-bit field, so 0 is expected; the case is split
    // because C++ does not define shifting a 32-bit value by 32.
    EXPECT_EQ(Bench::load32(PAGE + 52), c.shift == 32 ? 0u : c.memUnit << c.shift);
    // The last eight bytes of the 64-byte record are padding and are left as they were.
    EXPECT_EQ(Bench::loadBytes(PAGE + 56, 8), std::vector<std::uint8_t>(8, 0xAA));
  }
}

TEST_F(ResourceLimits, SysinfoReportsTheHostsMemoryInItsUnitAndRefusesAShortRecord) {
  ASSERT_FALSE(bench.call(SYSINFO, {PAGE}).error);
  struct sysinfo host;
  ASSERT_EQ(::sysinfo(&host), 0);
  // Multiplied in 64 bits, since total and unit together can exceed 32 bits.
  const std::uint64_t bytes = static_cast<std::uint64_t>(Bench::load32(PAGE + 16)) * Bench::load32(PAGE + 52);
  const std::uint64_t hostBytes = static_cast<std::uint64_t>(host.totalram) * host.mem_unit;
  EXPECT_LE(bytes, hostBytes);
  // Scaling drops the low bits, so the product may fall below the host's figure but not exceed it;
  // a loss under 1/64 is accepted.
  EXPECT_GT(bytes, hostBytes - hostBytes / 64);
  HostCallRecorder recorder;
  // Sixty bytes hold all the stored fields, which end at 56, but not the whole 64-byte record. The
  // call is still refused, before the host is asked.
  EXPECT_TRUE(bench.call(SYSINFO, {PAGE_END - 60}).failedWith(EFAULT));
  EXPECT_EQ(recorder.count(), 0u);
}

// -- personality and the file-creation mask --------------------------------------------------

TEST_F(ResourceLimits, PersonalityAndUmaskAreTheHostsUnchanged) {
  EXPECT_EQ(statusOfChildChecks([&] {
              // An argument of 0xFFFFFFFF asks for the current personality without setting one, so
              // this reading and the subject's must match.
              const int host = ::personality(0xFFFFFFFF);
              Outcome outcome = bench.call(PERSONALITY, {0xFFFFFFFF});
              EXPECT_FALSE(outcome.error);
              EXPECT_EQ(outcome.signedEax(), host);
              ::umask(022);
              outcome = bench.call(UMASK, {077});
              EXPECT_FALSE(outcome.error);
              // The call returns the mask it replaced, which is the 022 set just before it and not
              // the new 077.
              EXPECT_EQ(outcome.eax, 022u);
              // The mask can be read only by setting another, so this replaces it with 0. The mask
              // belongs to the whole process, which is why the test runs in a child.
              EXPECT_EQ(::umask(0), 077u);
            }),
            0);
}

}  // namespace
