// The call table and the dispatcher: which rows answer ENOSYS and which are logged, the
// error flag, the in-handler flag and the hand-over to the conventions.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "SyscallBench.h"
#include "errorManager/jx/common/LogFileHandler.h"
#include "fuse/syscalls-Slinux/SyscallHandler.h"
#include "fuse/syscalls-Slinux/SyscallLinks.h"
#include "tests/fuse/I386CallNumbers.h"
#include "utilities/common/ScopedLink.h"

using syscallbench::Bench;
using syscallbench::Outcome;

namespace {

constexpr std::uint32_t MINUS_ENOSYS = static_cast<std::uint32_t>(-ENOSYS);

using namespace i386call;

// The ENOSYS rows: calls the system does not provide, and the four numbers the kernel never
// assigned.
const std::vector<std::uint32_t> ENOSYS_ROWS = {
    BREAK,           STTY,        GTTY,         FTIME,   PROF,    LOCK, MPX, ULIMIT, PROFIL,  IDLE,  CREATE_MODULE,
    GET_KERNEL_SYMS, AFS_SYSCALL, QUERY_MODULE, GETPMSG, PUTPMSG, 222,  223, 251,    VSERVER, MBIND, GET_MEMPOLICY,
    SET_MEMPOLICY,   285,         MIGRATE_PAGES};
const std::vector<std::uint32_t> UNIMPLEMENTED_ROWS = {RESTART_SYSCALL, SIGNAL,         USELIB,    VM86OLD,
                                                       INIT_MODULE,     DELETE_MODULE,  BDFLUSH,   VM86,
                                                       PIVOT_ROOT,      LOOKUP_DCOOKIE, KEXEC_LOAD};

// A row standing in for a handler: what the thread's in-handler flag was while it ran,
// and the result it is scripted to give.
std::vector<int> inHandlerSeen;
SyscallReturn scriptedValue = 0;
bool scriptedError = false;
std::uint32_t scriptedNumber = 0;

SyscallReturn recordingRow(ThreadContext* context, SyscallCall call, SyscallError error) {
  inHandlerSeen.push_back(context->inSyscallHandler);
  if (scriptedError) return error.fail(scriptedValue);
  return scriptedValue;
}

SyscallHandler::Entry scriptedRowOf(std::uint32_t number) {
  return number == scriptedNumber ? &recordingRow : SyscallHandler::tableRow(number);
}

class SyscallTable : public ::testing::Test {
 protected:
  void SetUp() override {
    inHandlerSeen.clear();
    scriptedValue = 0;
    scriptedError = false;
  }
  Bench bench;
};

TEST_F(SyscallTable, NumbersBeyondTheTableAnswerEnosysWithoutAHandler) {
  for (std::uint32_t number : {333u, 339u, 341u, 383u, 386u, 435u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(number);
    EXPECT_EQ(SyscallHandler::tableRow(number), nullptr);
    bench.context->inSyscallHandler = 7;  // untouched by the answer
    EXPECT_EQ(bench.dispatch(number), MINUS_ENOSYS);
    EXPECT_EQ(bench.context->inSyscallHandler, 7);
    const Outcome outcome = bench.call(number);
    EXPECT_TRUE(outcome.failedWith(ENOSYS));
    EXPECT_EQ(outcome.eax, MINUS_ENOSYS);
  }
}

TEST_F(SyscallTable, TheSharedRowsAreTheirLists) {
  for (std::uint32_t number : ENOSYS_ROWS)
    EXPECT_EQ(SyscallHandler::syscallTable[number], &SyscallHandler::returnEnosys) << number;
  for (std::uint32_t number = 0; number < SyscallHandler::CALL_COUNT; ++number) {
    const bool listed =
        std::find(UNIMPLEMENTED_ROWS.begin(), UNIMPLEMENTED_ROWS.end(), number) != UNIMPLEMENTED_ROWS.end();
    EXPECT_EQ(SyscallHandler::syscallTable[number] == &SyscallHandler::unimplemented, listed) << number;
    EXPECT_NE(SyscallHandler::syscallTable[number], nullptr) << number;
  }
  // The break row answers through returnEnosys, flag set.
  const Outcome outcome = bench.call(BREAK);
  EXPECT_TRUE(outcome.failedWith(ENOSYS));
  EXPECT_EQ(bench.dispatch(BREAK), MINUS_ENOSYS);
  EXPECT_EQ(bench.context->inSyscallHandler, 0);
}

TEST_F(SyscallTable, TheInHandlerFlagIsSetOnlyWhileTheHandlerRuns) {
  scriptedNumber = BREAK;
  ScopedLink<decltype(SyscallLinks::rowOf)> rows(SyscallLinks::rowOf, &scriptedRowOf);
  bench.context->inSyscallHandler = 0;
  EXPECT_EQ(bench.dispatch(BREAK), 0u);
  EXPECT_EQ(inHandlerSeen, std::vector<int>{1});
  EXPECT_EQ(bench.context->inSyscallHandler, 0);
}

// The C library sets resource limits only through prlimit64: its row lies beside the table
// and runs as a handler (here refusing an old-limits record in unmapped memory).
TEST_F(SyscallTable, Prlimit64HasARowBesideTheTable) {
  EXPECT_EQ(SyscallHandler::tableRow(PRLIMIT64), &SyscallHandler::prlimit64);
  EXPECT_TRUE(bench.call(PRLIMIT64, {0, 7, 0, 0x1000}).failedWith(EFAULT));
  scriptedNumber = PRLIMIT64;
  ScopedLink<decltype(SyscallLinks::rowOf)> rows(SyscallLinks::rowOf, &scriptedRowOf);
  scriptedValue = 0;
  EXPECT_EQ(bench.dispatch(PRLIMIT64), 0u);
  EXPECT_EQ(inHandlerSeen, std::vector<int>{1});
}

TEST_F(SyscallTable, ResultsReachEaxSignExtendedAndTheFlagDecidesErrors) {
  scriptedNumber = GETPID;
  ScopedLink<decltype(SyscallLinks::rowOf)> rows(SyscallLinks::rowOf, &scriptedRowOf);
  // All ones with the flag clear is a result, not an error.
  scriptedValue = -1;
  Outcome outcome = bench.call(GETPID);
  EXPECT_FALSE(outcome.error);
  EXPECT_EQ(outcome.value, -1);
  EXPECT_EQ(outcome.eax, 0xFFFFFFFFu);
  EXPECT_EQ(bench.context->syscallInterrupted, 0);
  // A set flag with 4 is EINTR to the conventions: with nothing pending, the call is issued
  // again.
  scriptedValue = EINTR;
  scriptedError = true;
  bench.context->interruptPending = 0;
  outcome = bench.call(GETPID);
  EXPECT_TRUE(outcome.failedWith(EINTR));
  EXPECT_EQ(outcome.signedEax(), -EINTR);
  EXPECT_EQ(bench.context->syscallInterrupted, 1);
  bench.context->syscallInterrupted = 0;
  // Any other errno reaches EAX negated.
  scriptedValue = EBADF;
  EXPECT_EQ(static_cast<std::int32_t>(bench.dispatch(GETPID)), -EBADF);
  EXPECT_EQ(bench.context->syscallInterrupted, 0);
}

// The log's records while it lives: the log descriptor points at a file of its own.
class CapturedLog {
 public:
  CapturedLog() : savedFd(logFileHandler.fd), file(std::tmpfile()) { logFileHandler.fd = fileno(file); }
  ~CapturedLog() {
    logFileHandler.fd = savedFd;
    std::fclose(file);
  }
  std::string text() const {
    std::string all;
    char chunk[512];
    std::size_t got;
    std::rewind(file);
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) all.append(chunk, got);
    return all;
  }

 private:
  int savedFd;
  std::FILE* file;
};

std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// A call the system does not serve leaves the subject running: ENOSYS, and one log record
// per number however often it comes.
TEST_F(SyscallTable, UnimplementedRowsAnswerEnosysLoggingEachNumberOnce) {
  CapturedLog log;
  for (int round = 0; round < 2; ++round) {
    for (std::uint32_t number : UNIMPLEMENTED_ROWS) {
      SCOPED_TRACE(number);
      const Outcome outcome = bench.call(number, {1, 2, 3, 4, 5, 6});
      EXPECT_TRUE(outcome.failedWith(ENOSYS));
      EXPECT_EQ(outcome.eax, MINUS_ENOSYS);
    }
  }
  const std::string text = log.text();
  for (std::uint32_t number : UNIMPLEMENTED_ROWS)
    EXPECT_EQ(occurrences(text, "Unserved syscall " + std::to_string(number) +
                                    "(0x1,0x2,0x3,0x4,0x5,0x6) answered ENOSYS"),
              1u)
        << number << "\n" << text;
  // unshare is answered EINVAL, logged once as well.
  EXPECT_TRUE(bench.call(UNSHARE, {0}).failedWith(EINVAL));
  EXPECT_TRUE(bench.call(UNSHARE, {0x20000}).failedWith(EINVAL));
  EXPECT_EQ(occurrences(log.text(), "Unserved syscall unshare(0x0) answered EINVAL"), 1u);
  EXPECT_EQ(occurrences(log.text(), "answered EINVAL"), 1u);
}

}  // namespace
