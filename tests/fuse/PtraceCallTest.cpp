// The ptrace system call on the handler bench: its arguments' refusals, and the requests it
// sends to the tracee's translator, recorded.
#include <sys/ptrace.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fuse/vocabulary/PtraceMessage.h"
#include "fuse/vocabulary/PtraceStatus.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "tests/fuse/I386CallNumbers.h"
#include "SyscallBench.h"

using syscallbench::Bench;
using syscallbench::Outcome;

namespace {

constexpr std::uint32_t AREA = 0x30000;  // one read-write page
constexpr std::uint32_t TRACEE = 5151;
constexpr std::uint32_t EVENT_MESSAGE = 0x4321;

// A tracer whose requests are recorded; a request to TRACEE is answered with its event
// message, one to another thread with ESRCH, as a translator that runs no such thread does.
class RecordingPtrace : public PtraceStatus {
 public:
  int sendPtraceRequest(ThreadContext*, bool* error, void*, int pid, const PtraceMessage* message,
                        PtraceMessage* reply) override {
    sent.push_back(*message);
    destinations.push_back(pid);
    if (message->targetId != static_cast<std::int32_t>(TRACEE)) {
      *error = true;
      return ESRCH;
    }
    if (reply != nullptr) {
      std::memset(reply, 0, sizeof *reply);
      putReplyWord(reply, EVENT_MESSAGE);
    }
    return 0;
  }
  std::vector<PtraceMessage> sent;
  std::vector<int> destinations;
};

class PtraceCall : public ::testing::Test {
 protected:
  void SetUp() override {
    bench.mapSubject(AREA, 0x1000, true, true);
    saved = bench.context->ptraceStatus;
    bench.context->ptraceStatus = &recording;
  }
  void TearDown() override { bench.context->ptraceStatus = saved; }

  // One ptrace call, its log captured.
  Outcome ptrace(std::uint32_t request, std::uint32_t pid, std::uint32_t addr, std::uint32_t data,
                 std::string* log) {
    testing::internal::CaptureStderr();
    const Outcome outcome = bench.call(i386call::PTRACE, {request, pid, addr, data});
    *log = testing::internal::GetCapturedStderr();
    return outcome;
  }

  Bench bench;
  RecordingPtrace recording;
  PtraceStatus* saved = nullptr;
};

TEST_F(PtraceCall, EachRequestIsRefusedOrSentAsItsKind) {
  const struct {
    const char* what;
    std::uint32_t request;
    std::uint32_t pid;
    std::uint32_t data;
    int error;                 // 0: success
    int kind;                  // the kind sent, -1 for none
    std::uint32_t argument;    // its first argument
    const char* logged;        // the log line, or null for none
  } rows[] = {
      {"CONT with signal 65", PTRACE_CONT, TRACEE, 65, EIO, -1, 0, nullptr},
      {"SYSCALL with signal 65", PTRACE_SYSCALL, TRACEE, 65, EIO, -1, 0, nullptr},
      {"CONT with SIGUSR1", PTRACE_CONT, TRACEE, SIGUSR1, 0, PTRACE_MSG_CONT, SIGUSR1, nullptr},
      {"SYSCALL with signal 64", PTRACE_SYSCALL, TRACEE, 64, 0, PTRACE_MSG_SYSCALL, 64, nullptr},
      {"CONT to a thread the tracee's translator does not run", PTRACE_CONT, TRACEE + 1, 0, ESRCH, PTRACE_MSG_CONT, 0,
       nullptr},
      {"KILL of a pid that is no tracee", PTRACE_KILL, TRACEE, 0, ESRCH, -1, 0, nullptr},
      {"SETOPTIONS with TRACEEXIT", PTRACE_SETOPTIONS, TRACEE, 0x7f | 0x100, 0, PTRACE_MSG_SETOPTIONS, 0x3f,
       "Unimplemented option(s) 0x17f."},
      {"OLDSETOPTIONS", 21, TRACEE, PTRACE_O_TRACEFORK, 0, PTRACE_MSG_SETOPTIONS, PTRACE_O_TRACEFORK, nullptr},
      {"GETEVENTMSG into unwritable memory", PTRACE_GETEVENTMSG, TRACEE, 0x50000, EFAULT, -1, 0, nullptr},
      {"PEEKDATA, the debugger's", PTRACE_PEEKDATA, TRACEE, AREA, EIO, -1, 0, "unimplemented cmd 0x2"},
      {"ATTACH, the debugger's", PTRACE_ATTACH, TRACEE, 0, EIO, -1, 0, "unimplemented cmd 0x10"},
      {"GETSIGINFO, the debugger's", PTRACE_GETSIGINFO, TRACEE, AREA, EIO, -1, 0, "unimplemented cmd 0x4202"},
      {"an unknown request", 0x4250, TRACEE, 0, EINVAL, -1, 0, "unimplemented cmd 0x4250"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    recording.sent.clear();
    std::string log;
    const Outcome outcome = ptrace(row.request, row.pid, 0, row.data, &log);
    EXPECT_EQ(outcome.error, row.error != 0);
    if (row.error != 0) {
      EXPECT_EQ(outcome.value, row.error);
    }
    if (row.kind < 0) {
      EXPECT_TRUE(recording.sent.empty());
    } else {
      ASSERT_EQ(recording.sent.size(), 1u);
      EXPECT_EQ(recording.sent[0].type, static_cast<std::uint32_t>(row.kind));
      EXPECT_EQ(recording.sent[0].targetId, static_cast<std::int32_t>(row.pid));
      EXPECT_EQ(recording.sent[0].senderId, bench.context->threadId);
      EXPECT_EQ(recording.sent[0].firstArgument, row.argument);
    }
    if (row.logged != nullptr) {
      const std::size_t at = log.find(row.logged);
      EXPECT_NE(at, std::string::npos) << log;
      EXPECT_EQ(log.find(row.logged, at + 1), std::string::npos) << log;
    } else {
      EXPECT_EQ(log.find("nimplemented"), std::string::npos) << log;
    }
  }
}

TEST_F(PtraceCall, TheEventMessageIsStoredInSubjectMemory) {
  std::string log;
  const Outcome outcome = ptrace(PTRACE_GETEVENTMSG, TRACEE, 0, AREA + 8, &log);
  EXPECT_FALSE(outcome.error);
  ASSERT_EQ(recording.sent.size(), 1u);
  EXPECT_EQ(recording.sent[0].type, PTRACE_MSG_GETEVENTMSG);
  const std::uint8_t* stored = reinterpret_cast<const std::uint8_t*>(std::uintptr_t{AREA + 8});
  EXPECT_EQ(stored[0] | stored[1] << 8 | stored[2] << 16 | stored[3] << 24, static_cast<int>(EVENT_MESSAGE));
}

// TRACEME makes the parent the tracer; a second one is refused.
TEST_F(PtraceCall, ASecondTraceMeIsRefused) {
  std::string log;
  EXPECT_FALSE(ptrace(PTRACE_TRACEME, 0, 0, 0, &log).error);
  EXPECT_EQ(recording.tracerId, getppid());
  const Outcome again = ptrace(PTRACE_TRACEME, 0, 0, 0, &log);
  EXPECT_TRUE(again.error);
  EXPECT_EQ(again.value, EPERM);
  recording.tracerId = -1;
}

}  // namespace
