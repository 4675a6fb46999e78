// prctl, the kernel log and capabilities; administration, port I/O, process groups and
// sessions, and the calls passed on to the host, on the handler bench.
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "PathCallFixture.h"
#include "SubjectCallTest.h"
#include "fuse/common/Fuse.h"
#include "fuse/syscalls-Slinux/SyscallHandler.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "tests/fuse/I386CallNumbers.h"

namespace {

using namespace i386call;

// Each test writes its arguments into the subject's memory, makes the call through the bench and
// compares the outcome, the memory left behind and, where a recorder is in place, the calls that
// reached the host. Tests that would change a lasting attribute of the runner itself do so in a
// forked child.
class MiscSyscalls : public SubjectCallFixture {
 protected:
  // Writes the text and one NUL, so it needs size + 1 writable bytes: "sh" at PAGE_END - 3 fills
  // the page to its last byte.
  void storeString(std::uint32_t address, const std::string& text) {
    std::vector<std::uint8_t> bytes(text.begin(), text.end());
    bytes.push_back(0);
    Bench::storeBytes(address, bytes);
  }
};

// Runs body in a forked child whose effective user is 65534 (its real user stays root).
template <typename Body>
int asUnprivileged(Body body) {
  // The child drops its effective user, so the runner keeps its own privileges. A failed gtest
  // expectation inside the child would not reach the parent, so body reports through its return
  // value, which becomes the exit status. It must fit in 8 bits and stay clear of 90, which stands
  // for a failed seteuid.
  return statusOfChild([&] {
    if (seteuid(65534) != 0) _exit(90);
    // _exit leaves without running exit handlers or flushing the output buffers inherited from the
    // runner.
    _exit(body());
  });
}

// -- prctl ------------------------------------------------------------------------------

TEST_F(MiscSyscalls, PrctlRefusesOptionsOutsideItsListWithoutAHostCall) {
  HostCallRecorder recorder;
  // The values lie at both ends of the range and beside options handled elsewhere: 9 and 10
  // between the passed 8 and the fatal 11, 17 just after PR_GET_NAME, which is 16.
  for (std::uint32_t option : {0u, 9u, 10u, 17u, 22u, 99u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(option);
    EXPECT_TRUE(bench.call(PRCTL, {option, 1, 2, 3, 4}).failedWith(EINVAL));
  }
  EXPECT_EQ(recorder.count(), 0u);
}

TEST_F(MiscSyscalls, PrctlPassesTheProcessAttributesToTheHostWithTheirArguments) {
  // The answer 5 is unlike a plain success, so finding it in the outcome shows that the host's
  // result is handed back unchanged.
  HostCallRecorder recorder([](const HostCall&, int*) { return 5L; });
  for (std::uint32_t option : {1u, 3u, 4u, 7u, 8u}) {
    SCOPED_TRACE(option);
    // The last argument has its top bit set: sign extension to a 64-bit long would turn it into
    // -16, while the host has to see 4294967280.
    const Outcome outcome = bench.call(PRCTL, {option, 0x11, 0x22, 0x33, 0xFFFFFFF0});
    EXPECT_FALSE(outcome.error);
    EXPECT_EQ(outcome.value, 5);
    const HostCall call = recorder.calls().back();
    EXPECT_EQ(call.number, SYS_prctl);
    EXPECT_EQ(call.arguments[0], static_cast<long>(option));
    EXPECT_EQ(call.arguments[1], 0x11);
    EXPECT_EQ(call.arguments[2], 0x22);
    EXPECT_EQ(call.arguments[3], 0x33);
    EXPECT_EQ(call.arguments[4], 0xFFFFFFF0L);  // zero-extended
  }
}

TEST_F(MiscSyscalls, TheParentDeathSignalIsTheHostsAndReadBackLittleEndian) {
  {
    // An unwritable word is refused before the host is asked.
    HostCallRecorder recorder;
    EXPECT_TRUE(bench.call(PRCTL, {PR_GET_PDEATHSIG, READ_ONLY}).failedWith(EFAULT));
    // Two bytes of the four-byte word are in the page and two beyond it, so checking only its
    // first byte would let this through.
    EXPECT_TRUE(bench.call(PRCTL, {PR_GET_PDEATHSIG, PAGE_END - 2}).failedWith(EFAULT));
    EXPECT_EQ(recorder.count(), 0u);
  }
  // The setting belongs to the process, so a child makes it; otherwise the runner would keep a
  // SIGTERM due at its own parent's end. Each exit code names the step that failed.
  EXPECT_EQ(statusOfChild([&] {
              if (bench.call(PRCTL, {PR_SET_PDEATHSIG, 15}).error) _exit(1);
              // The pattern exposes a partial write: 15 stored as a single byte would read back as
              // 0xAAAAAA0F.
              Bench::store32(PAGE, 0xAAAAAAAA);
              if (bench.call(PRCTL, {PR_GET_PDEATHSIG, PAGE}).error) _exit(2);
              if (Bench::load32(PAGE) != 15) _exit(3);
              int host = 0;
              // Asking the host directly shows that the subject's call changed the real attribute
              // and not just a value kept for reading back.
              if (::prctl(PR_GET_PDEATHSIG, &host) != 0 || host != 15) _exit(4);
              _exit(0);
            }),
            0);
}

TEST_F(MiscSyscalls, TheProcessNameIsTheSubjectsFifteenCharactersAndANul) {
  // The kernel fills at most 16 bytes, NUL included, so the zeroed seventeenth keeps the string
  // terminated. It is kept to restore the runner's name at the end.
  char hostName[17] = {};
  ASSERT_EQ(::prctl(PR_GET_NAME, hostName), 0);
  struct Case {
    std::string name;
    std::string kept;
  };
  // The twenty letters are cut after the fifteenth, "o", which leaves the sixteenth byte for the
  // NUL.
  for (const Case& c : {Case{"worker", "worker"}, Case{"abcdefghijklmnopqrst", "abcdefghijklmno"}, Case{"", ""}}) {
    SCOPED_TRACE(c.name);
    storeString(PAGE + 0x100, c.name);
    ASSERT_FALSE(bench.call(PRCTL, {PR_SET_NAME, PAGE + 0x100}).error);
    // The buffer is four bytes longer than the name field. For "worker" the result is 6 letters,
    // 10 zeros and the 4 untouched X bytes.
    Bench::fill(PAGE + 0x200, 20, 'X');
    ASSERT_FALSE(bench.call(PRCTL, {PR_GET_NAME, PAGE + 0x200}).error);
    std::vector<std::uint8_t> expected(c.kept.begin(), c.kept.end());
    expected.resize(16, 0);  // every byte after the name is zero
    expected.insert(expected.end(), 4, 'X');
    EXPECT_EQ(Bench::loadBytes(PAGE + 0x200, 20), expected);
  }
  // The host thread takes the subject's name too (the host's ps shows it); the test's own
  // name comes back afterwards.
  storeString(PAGE + 0x100, "worker");
  ASSERT_FALSE(bench.call(PRCTL, {PR_SET_NAME, PAGE + 0x100}).error);
  char after[17] = {};
  ASSERT_EQ(::prctl(PR_GET_NAME, after), 0);
  EXPECT_STREQ(after, "worker");
  ::prctl(PR_SET_NAME, hostName);
}

TEST_F(MiscSyscalls, TheProcessNameStopsAtTheEndOfReadableMemory) {
  // "sh" and its NUL end just before the unmapped page: accepted.
  storeString(PAGE_END - 3, "sh");
  EXPECT_FALSE(bench.call(PRCTL, {PR_SET_NAME, PAGE_END - 3}).error);
  EXPECT_FALSE(bench.call(PRCTL, {PR_GET_NAME, PAGE}).error);
  EXPECT_EQ(Bench::loadBytes(PAGE, 3), (std::vector<std::uint8_t>{'s', 'h', 0}));
  // A name running into the hole before its NUL, an unmapped name, and a 16-byte buffer
  // into the hole: EFAULT, the name kept.
  Bench::fill(PAGE_END - 4, 4, 'a');
  EXPECT_TRUE(bench.call(PRCTL, {PR_SET_NAME, PAGE_END - 4}).failedWith(EFAULT));
  EXPECT_TRUE(bench.call(PRCTL, {PR_SET_NAME, UNMAPPED}).failedWith(EFAULT));
  // Only 15 of the 16 bytes are writable. The current name "sh" would fit, so the check has to
  // cover the whole field and not the length of the name.
  EXPECT_TRUE(bench.call(PRCTL, {PR_GET_NAME, PAGE_END - 15}).failedWith(EFAULT));
  EXPECT_TRUE(bench.call(PRCTL, {PR_GET_NAME, READ_ONLY}).failedWith(EFAULT));
  // The name is read from the emulator's own state, past prctl, to show that the refused calls
  // before it left "sh" in place.
  char name[16];
  fuse.getProcessName(bench.context, name);
  EXPECT_STREQ(name, "sh");
}

using MiscSyscallsDeath = MiscSyscalls;

// EXPECT_EXIT runs its statement in a child process, so the exit under test does not end the
// runner and the loop can go on to the next option.
TEST_F(MiscSyscallsDeath, PrctlOptionsWithoutMeaningForTheSubjectEndTheProcess) {
  for (std::uint32_t option : {5u, 6u, 11u, 12u, 13u, 14u}) {
    SCOPED_TRACE(option);
    // The message has to name the option in decimal. The (.|\n)* lets other output, line breaks
    // included, come between it and the error code.
    EXPECT_EXIT(bench.call(PRCTL, {option}), ::testing::ExitedWithCode(1),
                "Unimplemented prctl command: " + std::to_string(option) + "\n(.|\n)*\\[Error: 0013\\]");
  }
}

// -- syslog -----------------------------------------------------------------------------

struct LogCase {
  // The first three fields are the call's arguments in order; the last two are the results
  // expected from the same call made by the two kinds of caller.
  std::uint32_t type;
  std::uint32_t buffer;
  std::uint32_t length;
  int root;          // 0 or an errno
  int unprivileged;  // 0 or an errno
};

// The table also fixes the order of the checks. Type 8 with length 0 or 9 is EINVAL for root but
// EPERM for others, so privilege is judged before arguments; type 3 needs no privilege and gives
// both callers the same answer. A length of 0xFFFFFFFF is refused as negative, while 0 succeeds.
TEST_F(MiscSyscalls, TheKernelLogIsEmptyAndRefusesWhatAnUnprivilegedCallerMayNotDo) {
  const std::vector<LogCase> cases = {
      {0, 0, 0, 0, EPERM},           {1, 0, 0, 0, EPERM},
      {5, 0, 0, 0, EPERM},           {6, 0, 0, 0, EPERM},
      {7, 0, 0, 0, EPERM},           {9, 0, 0, 0, EPERM},
      {8, 0, 1, 0, EPERM},           {8, 0, 8, 0, EPERM},
      {8, 0, 0, EINVAL, EPERM},      {8, 0, 9, EINVAL, EPERM},
      {3, 0, 10, EINVAL, EINVAL},    {3, PAGE, 0xFFFFFFFF, EINVAL, EINVAL},
      {3, PAGE, 0, 0, 0},            {3, READ_ONLY, 10, EFAULT, EFAULT},
      {3, PAGE, 10, 0, 0},           {4, 0, 10, EINVAL, EPERM},
      {4, UNMAPPED, 10, EFAULT, EPERM}, {4, PAGE, 10, 0, EPERM},
      {2, PAGE, 0, 0, EPERM},        {2, 0, 10, EINVAL, EPERM},
      {11, 0, 0, EINVAL, EPERM},     {0xFFFFFFFF, 0, 0, EINVAL, EPERM},
  };
  // Returns 0 when all rows hold, otherwise the position of the first bad row counted from 1, so
  // that it can serve as an exit status: 9 means the row {8, 0, 0}.
  auto run = [&](bool root) -> int {
    for (std::size_t i = 0; i < cases.size(); ++i) {
      const LogCase& c = cases[i];
      // Refilled for each row, since even a successful read must leave the buffer as it was: the
      // log has nothing to copy.
      Bench::fill(PAGE, 16, 0x5A);
      const Outcome outcome = bench.call(SYSLOG, {c.type, c.buffer, c.length});
      const int expected = root ? c.root : c.unprivileged;
      const bool right = expected == 0 ? !outcome.error && outcome.value == 0 : outcome.failedWith(expected);
      if (!right || Bench::loadBytes(PAGE, 16) != std::vector<std::uint8_t>(16, 0x5A))
        return static_cast<int>(i) + 1;
    }
    return 0;
  };
  // This pass runs in the test process itself, so the root column holds only when the tests run as
  // root.
  EXPECT_EQ(run(true), 0);
  EXPECT_EQ(asUnprivileged([&] { return run(false); }), 0);
}

TEST_F(MiscSyscalls, TheLogBufferSizeIsTheHostsForEveryone) {
  // Whether the host answers depends on its own settings, so the expectation is taken from it at
  // the moment of the call: the same errno if it refuses, the same size if it answers.
  auto same = [&]() -> bool {
    errno = 0;
    const long host = ::syscall(SYS_syslog, 10, nullptr, 0);
    // Saved at once, because the bench call that follows may change errno.
    const int hostErrno = errno;
    const Outcome outcome = bench.call(SYSLOG, {10, 0, 0});
    return host == -1 ? outcome.failedWith(hostErrno) : !outcome.error && outcome.value == host;
  };
  EXPECT_TRUE(same());
  // The bool is turned round, as a child reports success by status 0.
  EXPECT_EQ(asUnprivileged([&] { return same() ? 0 : 1; }), 0);
}

TEST_F(MiscSyscalls, AReadOfTheLogWaitsForASignal) {
  // With a subject signal pending the wait ends at once, without entering the kernel.
  bench.context->interruptPending = 1;
  // The flag has to be set before the call: the log is empty, so a read of 16 bytes would
  // otherwise keep waiting. A read of length 0 returns at once, as the table above shows.
  EXPECT_TRUE(bench.call(SYSLOG, {2, PAGE, 16}).failedWith(EINTR));
  bench.context->interruptPending = 0;
  bench.context->syscallInterrupted = 0;
}

// -- capabilities ------------------------------------------------------------------------

constexpr std::uint32_t HEADER = SubjectCallFixture::PAGE + 0x100;
// The largest set of records is 24 bytes, so data at this address stays clear of the header 0x100
// below it.
constexpr std::uint32_t DATA = SubjectCallFixture::PAGE + 0x200;

// The header as the kernel lays it out, for asking the host directly. A pid of 0 means the calling
// thread.
struct HostHeader {
  std::uint32_t version;
  std::int32_t pid;
};

TEST_F(MiscSyscalls, CapgetChecksTheHeaderBeforeTheHostIsAsked) {
  HostCallRecorder recorder;
  EXPECT_TRUE(bench.call(CAPGET, {UNMAPPED, DATA}).failedWith(EFAULT));
  // capget needs a writable header, not just a readable one, because the call may store a version
  // number back into it.
  EXPECT_TRUE(bench.call(CAPGET, {READ_ONLY, DATA}).failedWith(EFAULT));
  EXPECT_TRUE(bench.call(CAPSET, {UNMAPPED, DATA}).failedWith(EFAULT));
  // A known version whose records run into the hole.
  Bench::store32(PAGE_END - 8, 0x20080522);
  Bench::store32(PAGE_END - 4, 0);
  // This version has two records of 12 bytes, 24 in all, and only 16 bytes are left in the page. A
  // single record would fit, so the check must use the count that belongs to the version.
  EXPECT_TRUE(bench.call(CAPGET, {PAGE_END - 8, PAGE_END - 16}).failedWith(EFAULT));
  EXPECT_EQ(recorder.count(), 0u);
}

TEST_F(MiscSyscalls, CapgetWritesEveryRecordItsVersionCallsFor) {
  struct Version {
    std::uint32_t number;
    std::uint32_t records;
  };
  for (const Version& version : {Version{0x19980330, 1}, Version{0x20071026, 2}, Version{0x20080522, 2}}) {
    SCOPED_TRACE(version.number);
    HostHeader header{version.number, 0};
    // Room for the larger case, two records of three words; the host's own answer is the reference
    // for the comparison below.
    std::uint32_t host[6] = {};
    ASSERT_EQ(::syscall(SYS_capget, &header, host), 0);
    Bench::store32(HEADER, version.number);
    Bench::store32(HEADER + 4, 0);
    // The records take at most 24 of these 32 bytes, so some of the pattern remains behind them in
    // each case.
    Bench::fill(DATA, 32, 0xC5);
    const Outcome outcome = bench.call(CAPGET, {HEADER, DATA});
    ASSERT_FALSE(outcome.error);
    EXPECT_EQ(Bench::load32(HEADER), version.number);
    for (std::uint32_t i = 0; i < 3 * version.records; ++i) EXPECT_EQ(Bench::load32(DATA + 4 * i), host[i]) << i;
    // One record leaves 20 bytes that must keep the pattern, two leave 8.
    const std::uint32_t end = 12 * version.records;
    EXPECT_EQ(Bench::loadBytes(DATA + end, 32 - end), std::vector<std::uint8_t>(32 - end, 0xC5));
  }
}

TEST_F(MiscSyscalls, AnUnknownCapabilityVersionGetsTheHostsPreferredOne) {
  Bench::store32(HEADER, 0x12345678);
  Bench::store32(HEADER + 4, 0);
  Bench::fill(DATA, 24, 0xC5);
  EXPECT_TRUE(bench.call(CAPGET, {HEADER, DATA}).failedWith(EINVAL));
  // The call fails and yet writes: the header receives the preferred version, while the data stays
  // untouched.
  EXPECT_EQ(Bench::load32(HEADER), 0x20080522u);
  EXPECT_EQ(Bench::loadBytes(DATA, 24), std::vector<std::uint8_t>(24, 0xC5));
  // Without data the question is only the version.
  Bench::store32(HEADER, 0);
  const Outcome outcome = bench.call(CAPGET, {HEADER, 0});
  EXPECT_FALSE(outcome.error);
  EXPECT_EQ(outcome.value, 0);
  EXPECT_EQ(Bench::load32(HEADER), 0x20080522u);
}

TEST_F(MiscSyscalls, CapsetHandsTheHostEveryRecordInItsOrder) {
  // The current sets, set again: the host accepts them.
  Bench::store32(HEADER, 0x20080522);
  Bench::store32(HEADER + 4, 0);
  // Setting back the sets just read changes no privilege, so this part can go to the real host.
  // The recorder is created only after it.
  ASSERT_FALSE(bench.call(CAPGET, {HEADER, DATA}).error);
  EXPECT_FALSE(bench.call(CAPSET, {HEADER, DATA}).error);
  // What the host is given, through the recorder: both records swapped, null for null.
  HostCallRecorder recorder(nullptr, 1, 24);
  // Six different words with four different bytes each, so a wrong word order or byte order shows
  // up in the comparison.
  for (std::uint32_t i = 0; i < 6; ++i) Bench::store32(DATA + 4 * i, 0x01020300 + i);
  EXPECT_FALSE(bench.call(CAPSET, {HEADER, DATA}).error);
  EXPECT_FALSE(bench.call(CAPSET, {HEADER, 0}).error);
  const std::vector<HostCall> calls = recorder.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].number, SYS_capset);
  std::uint32_t words[6];
  // The recorder was told to keep 24 bytes from argument 1, which is exactly the six words copied
  // here.
  std::memcpy(words, calls[0].buffer.data(), sizeof words);
  for (std::uint32_t i = 0; i < 6; ++i) EXPECT_EQ(words[i], 0x01020300 + i);
  EXPECT_EQ(calls[1].arguments[1], 0);
}

// -- administration, process groups and sessions ------------------------------------------

struct PassedCall {
  // Pairs a subject call of 32-bit arguments with the host call it must become; the two lists may
  // differ in length.
  std::uint32_t number;
  std::vector<std::uint32_t> arguments;
  long hostNumber;
  // Only the arguments listed here are compared, so a row with an empty list checks the call
  // number alone.
  std::vector<long> hostArguments;
};

TEST_F(MiscSyscalls, PassThroughCallsReachTheHostWithTheirArguments) {
  // The rows show how words widen. A process group of 0xFFFFFFFF is signed and arrives as -1,
  // while 0xFEE1DEAD stays positive. READAHEAD's offset comes in two words, low then high: 0 and 1
  // join to 0x100000000, so four arguments become three.
  const std::vector<PassedCall> cases = {
      {SYNC, {}, SYS_sync, {}},
      {VHANGUP, {}, SYS_vhangup, {}},
      {SETPGID, {0, 0xFFFFFFFF}, SYS_setpgid, {0, -1}},
      {GETPGRP, {}, SYS_getpgrp, {}},
      {SETSID, {}, SYS_setsid, {}},
      {GETPGID, {77}, SYS_getpgid, {77}},
      {GETSID, {0}, SYS_getsid, {0}},
      {FDATASYNC, {3}, SYS_fdatasync, {3}},
      {READAHEAD, {3, 0, 1, 4096}, SYS_readahead, {3, 0x100000000L, 4096}},
      {REBOOT, {0xFEE1DEAD, 672274793, 0, 0}, SYS_reboot, {0xFEE1DEAD, 672274793, 0, 0}},
      {REBOOT, {0xFEE1DEAD, 85072278, 0x89ABCDEF, 9}, SYS_reboot, {0xFEE1DEAD, 85072278, 0x89ABCDEF, 9}},
  };
  // The recorder answers in the host's place. It must be there before the loop, since the rows
  // include reboot, vhangup and setsid.
  HostCallRecorder recorder([](const HostCall&, int*) { return 0L; });
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const PassedCall& c = cases[i];
    SCOPED_TRACE(i);
    std::uint32_t a[6] = {};
    for (std::size_t j = 0; j < c.arguments.size(); ++j) a[j] = c.arguments[j];
    EXPECT_FALSE(bench.call(c.number, {a[0], a[1], a[2], a[3], a[4], a[5]}).error);
    const HostCall call = recorder.calls().back();
    EXPECT_EQ(call.number, c.hostNumber);
    for (std::size_t j = 0; j < c.hostArguments.size(); ++j) EXPECT_EQ(call.arguments[j], c.hostArguments[j]) << j;
  }
  // One host call for each row: none was dropped, repeated or accompanied by another.
  EXPECT_EQ(recorder.count(), cases.size());
}

// Only the flag together with relation 0 gives the answer 1, and then the host is not asked. In
// the other combinations the host's 4242 comes through.
TEST_F(MiscSyscalls, AProcessWhoseParentIsNotTranslatedSeesInit) {
  struct Case {
    std::uint8_t reportAsInit;
    std::uint32_t relation;
    bool fromHost;
  };
  // The flag is global to the process, so its value is put back after the loop for the tests that
  // follow.
  const std::uint8_t saved = reportParentAsInit;
  HostCallRecorder recorder([](const HostCall&, int*) { return 4242L; });
  for (const Case& c : {Case{1, 0, false}, Case{1, 1, true}, Case{1, 2, true}, Case{0, 0, true}, Case{0, 2, true}}) {
    // The trace reads as two digits: 12 is flag 1 with relation 2.
    SCOPED_TRACE(static_cast<int>(c.reportAsInit) * 10 + static_cast<int>(c.relation));
    reportParentAsInit = c.reportAsInit;
    bench.context->processRelation = c.relation;
    // One recorder serves all cases, so each is judged by how much the count grows.
    const std::size_t before = recorder.count();
    const Outcome outcome = bench.call(GETPPID);
    EXPECT_EQ(outcome.value, c.fromHost ? 4242 : 1);
    EXPECT_EQ(recorder.count() - before, c.fromHost ? 1u : 0u);
  }
  reportParentAsInit = saved;
  bench.context->processRelation = 0;
}

TEST_F(MiscSyscalls, SessionsAndProcessGroupsAreTheHosts) {
  // setsid fails for a process group leader, and a freshly forked child is not one. The child also
  // keeps the new session away from the runner.
  EXPECT_EQ(statusOfChild([&] {
              const std::uint32_t self = static_cast<std::uint32_t>(getpid());
              if (bench.call(SETSID).value != self) _exit(1);
              if (!bench.call(SETSID).failedWith(EPERM)) _exit(2);
              if (bench.call(GETSID, {0}).value != self) _exit(3);
              if (bench.call(GETPGRP).value != self) _exit(4);
              if (bench.call(GETPGID, {0}).value != self) _exit(5);
              // A session leader cannot change its group.
              if (!bench.call(SETPGID, {0, 0}).failedWith(EPERM)) _exit(6);
              // A job: the child makes its own group, the leader moves it there too.
              int ready[2];
              // The pipe orders the two processes: the leader does not touch the job's group until
              // the job has reported on its own setpgid.
              if (pipe(ready) != 0) _exit(7);
              const pid_t job = fork();
              if (job == 0) {
                const Outcome own = bench.call(SETPGID, {0, 0});
                char byte = own.error ? 'n' : 'y';
                if (write(ready[1], &byte, 1) != 1) _exit(1);
                // The job has to stay alive, or the leader's setpgid would have no running process
                // to act on. SIGKILL ends the wait.
                pause();
                _exit(0);
              }
              char byte = 0;
              if (read(ready[0], &byte, 1) != 1 || byte != 'y') _exit(8);
              const std::uint32_t group = static_cast<std::uint32_t>(job);
              // The job already leads this group, so the call repeats what is so and must still
              // succeed. The outcome is kept before the job is killed and reaped.
              const Outcome outcome = bench.call(SETPGID, {group, group});
              kill(job, SIGKILL);
              waitpid(job, nullptr, 0);
              _exit(outcome.error ? 9 : 0);
            }),
            0);
}

TEST_F(MiscSyscallsDeath, RebootCommandsThatStopTheMachineEndTheProcessInstead) {
  HostCallRecorder recorder;
  EXPECT_EXIT(bench.call(REBOOT, {0xFEE1DEAD, 672274793, 0x4321FEDC, 0}), ::testing::ExitedWithCode(1),
              "Unimplemented reboot command: 1126301404 \\(do you really want to reboot\\?\\)");
  // The command is printed as a signed number: 0xCDEF0123 is 3454992675, which less 2^32 gives
  // -839974621.
  EXPECT_EXIT(bench.call(REBOOT, {0xFEE1DEAD, 672274793, 0xCDEF0123, 0}), ::testing::ExitedWithCode(1),
              "Unimplemented reboot command: -839974621 ");
  for (std::uint32_t command : {0x01234567u, 0xA1B2C3D4u})
    EXPECT_EXIT(bench.call(REBOOT, {0xFEE1DEAD, 672274793, command, 0}), ::testing::ExitedWithCode(1),
                "Unimplemented reboot command: ");
  // This command is neither passed on nor fatal: the subject gets an ordinary error and goes on
  // running.
  EXPECT_TRUE(bench.call(REBOOT, {0xFEE1DEAD, 672274793, 0x45584543, 0}).failedWith(EINVAL));
  EXPECT_EQ(recorder.count(), 0u);
}

TEST_F(MiscSyscalls, PortAccessIsGrantedToRootInNameOnly) {
  struct Case {
    std::uint32_t number;
    std::vector<std::uint32_t> arguments;
    int root;
    int unprivileged;
  };
  // The port range must end at or below 0x10000: 0xFFF8 + 8 reaches it exactly and passes, 0xFFFF
  // + 2 is one too many. Bad arguments give EINVAL to both callers, so they are judged before
  // privilege. Turning access off, with a last argument of 0, needs no privilege.
  const std::vector<Case> cases = {
      {IOPL, {3}, 0, EPERM},
      {IOPL, {0}, 0, EPERM},
      {IOPL, {4}, EINVAL, EINVAL},
      {IOPERM, {0x3F8, 8, 1}, 0, EPERM},
      {IOPERM, {0xFFF8, 8, 1}, 0, EPERM},
      {IOPERM, {0xFFFF, 2, 1}, EINVAL, EINVAL},
      {IOPERM, {0, 0, 1}, EINVAL, EINVAL},
      {IOPERM, {0, 0x80000000, 1}, EINVAL, EINVAL},
      {IOPERM, {0xFFFFFFFF, 2, 1}, EINVAL, EINVAL},  // a range wrapping past 4 GiB
      {IOPERM, {0x3F8, 8, 0}, 0, 0},
  };
  HostCallRecorder recorder;
  auto run = [&](bool root) -> int {
    for (std::size_t i = 0; i < cases.size(); ++i) {
      const Case& c = cases[i];
      std::uint32_t a[3] = {};
      for (std::size_t j = 0; j < c.arguments.size(); ++j) a[j] = c.arguments[j];
      const Outcome outcome = bench.call(c.number, {a[0], a[1], a[2]});
      const int expected = root ? c.root : c.unprivileged;
      // A success must also return the value 0; a failure must carry exactly the expected errno.
      if (expected == 0 ? outcome.error || outcome.value != 0 : !outcome.failedWith(expected))
        return static_cast<int>(i) + 1;
    }
    return 0;
  };
  EXPECT_EQ(run(true), 0);
  EXPECT_EQ(asUnprivileged([&] { return run(false); }), 0);
  // Even the granted calls never ask the host, so root is told yes without gaining any port.
  EXPECT_EQ(recorder.count(), 0u);
}

TEST_F(MiscSyscalls, HostAndDomainNamesReachTheHostAsACopyWithTheirLength) {
  for (std::uint32_t number : {SETHOSTNAME, SETDOMAINNAME}) {
    SCOPED_TRACE(number);
    // Six bytes are kept although the length is 5, which brings the NUL behind the copied name
    // into the comparison. A new recorder for each call number starts the count afresh.
    HostCallRecorder recorder(nullptr, 0, 6);
    storeString(PAGE + 0x300, "vexa1");
    EXPECT_FALSE(bench.call(number, {PAGE + 0x300, 5}).error);
    // A null name is no fault here: it goes to the host as null with its length, and so makes the
    // second recorded call. The unmapped name makes none.
    EXPECT_FALSE(bench.call(number, {0, 7}).error);
    EXPECT_TRUE(bench.call(number, {UNMAPPED, 5}).failedWith(EFAULT));
    const std::vector<HostCall> calls = recorder.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].number, number == SETHOSTNAME ? SYS_sethostname : SYS_setdomainname);
    EXPECT_NE(calls[0].arguments[0], static_cast<long>(PAGE + 0x300));  // a copy
    EXPECT_EQ(std::string(calls[0].buffer.begin(), calls[0].buffer.end()), std::string("vexa1\0", 6));
    EXPECT_EQ(calls[0].arguments[1], 5);
    EXPECT_EQ(calls[1].arguments[0], 0);
    EXPECT_EQ(calls[1].arguments[1], 7);
  }
}

TEST_F(MiscSyscalls, FdatasyncIsTheHostsOnTheSubjectsDescriptor) {
  char path[] = "/tmp/vexa-fdatasync-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  // With the name gone at once, the file disappears when its descriptor closes, even if an
  // assertion ends the test early.
  unlink(path);
  ASSERT_EQ(write(fd, "x", 1), 1);
  const Outcome synced = bench.call(FDATASYNC, {static_cast<std::uint32_t>(fd)});
  EXPECT_FALSE(synced.error);
  EXPECT_EQ(synced.value, 0);
  close(fd);
  EXPECT_TRUE(bench.call(FDATASYNC, {static_cast<std::uint32_t>(fd)}).failedWith(EBADF));
}

// The calls that name a file: the path jailed into the world, its last link followed.
class FileNamingCalls : public PathCallFixture {
 protected:
  // One page is mapped here, up to 0x10FFF; the test below uses 0x30000 as an unreadable address.
  static constexpr std::uint32_t PATHS = 0x10000;
  // The base has to be set up first, as the files and the mapping are made with what it provides.
  // The link's target is absolute, so it leads to the right file only when resolved inside the
  // world's root.
  void SetUp() override {
    PathCallFixture::SetUp();
    bench.mapSubject(PATHS, 0x1000, true, true);
    makeDirectory("var/log");
    makeFile("var/log/real");
    makeLink("/var/log/real", "var/log/acct");
    const char text[] = "/var/log/acct";
    Bench::storeBytes(PATHS, std::vector<std::uint8_t>(text, text + sizeof text));
  }
};

TEST_F(FileNamingCalls, AccountingAndSwapNameJailedPaths) {
  struct Case {
    std::uint32_t number;
    std::uint32_t flags;
    long hostNumber;
  };
  // The host is handed a path through a descriptor the call holds: what it names is
  // looked up while the call runs.
  ino_t named = 0;
  // The path is examined inside the callback because its descriptor may be gone once the call
  // returns. The inode is kept, or 0 for a null path, one of another form or one that cannot be
  // looked up; 14 is the length of "/proc/self/fd/".
  HostCallRecorder recorder(
      [&](const HostCall& call, int*) {
        struct stat status;
        const char* text = reinterpret_cast<const char*>(call.arguments[0]);
        named = text != nullptr && std::strncmp(text, "/proc/self/fd/", 14) == 0 && stat(text, &status) == 0
                    ? status.st_ino
                    : 0;
        return 0L;
      },
      0, 4096);
  struct stat real;
  // The expected inode is that of the link's target. Had the call stopped at the link acct, the
  // host would have been given a different one.
  ASSERT_EQ(stat((root + "/var/log/real").c_str(), &real), 0);
  for (const Case& c : {Case{ACCT, 0, SYS_acct}, Case{SWAPON, 0x8005, SYS_swapon}, Case{SWAPOFF, 0, SYS_swapoff}}) {
    SCOPED_TRACE(c.number);
    // Cleared so that the inode found for the previous call cannot satisfy this one.
    named = 0;
    EXPECT_FALSE(bench.call(c.number, {PATHS, c.flags}).error);
    const HostCall call = recorder.calls().back();
    EXPECT_EQ(call.number, c.hostNumber);
    EXPECT_EQ(named, real.st_ino);
    if (c.number == SWAPON) {
      EXPECT_EQ(call.arguments[1], 0x8005);
    }
    // An unreadable path, and a path the jail refuses, reach no host call.
    const std::size_t before = recorder.count();
    EXPECT_TRUE(bench.call(c.number, {0x30000, c.flags}).failedWith(EFAULT));
    Bench::storeBytes(PATHS + 0x100, {0});
    EXPECT_TRUE(bench.call(c.number, {PATHS + 0x100, c.flags}).failedWith(ENOENT));
    EXPECT_EQ(recorder.count(), before);
  }
  // Accounting off: a null path.
  EXPECT_FALSE(bench.call(ACCT, {0}).error);
  EXPECT_EQ(recorder.calls().back().arguments[0], 0);
}

TEST_F(FileNamingCalls, AccountingNeedsARealRootUser) {
  HostCallRecorder recorder;
  EXPECT_EQ(statusOfChild([&] {
              // Effective and saved user stay root and only the real one changes, so the refusal
              // must come from a check of the real user. It also precedes the path, as the null
              // path is refused too.
              if (setresuid(65534, 0, 0) != 0) _exit(90);
              _exit(bench.call(ACCT, {PATHS}).failedWith(EPERM) && bench.call(ACCT, {0}).failedWith(EPERM) ? 0 : 1);
            }),
            0);
  EXPECT_EQ(recorder.count(), 0u);
}

}  // namespace
