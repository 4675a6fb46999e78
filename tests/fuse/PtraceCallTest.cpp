// The ptrace system call on the handler bench, against a fake tracee: its arguments'
// refusals, the requests it sends to the tracee's translator and what it makes of their
// replies, and what it does to the tracee's translator through a recording fake of host
// ptrace.
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fuse/Slinux/TranslatedPtraceStatus.h"
#include "fuse/syscalls-Slinux-Sx86/records/I386RegisterLayouts.h"
#include "fuse/syscalls-Slinux/SyscallLinks.h"
#include "fuse/syscalls-linux26-Tppc64/HostPtrace.h"
#include "fuse/vocabulary/PtraceMessage.h"
#include "fuse/vocabulary/PtraceStatus.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "tests/fuse/I386CallNumbers.h"
#include "utilities/common/ScopedLink.h"
#include "SyscallBench.h"

namespace ptraceCallTest {

using syscallbench::Bench;
using syscallbench::Outcome;

namespace {

// The i386 request numbers the host headers name otherwise or not at all.
constexpr std::uint32_t I386_GETFPXREGS = 18;
constexpr std::uint32_t I386_SETFPXREGS = 19;

constexpr std::uint32_t AREA = 0x30000;  // one read-write page
constexpr std::uint32_t UNMAPPED = 0x50000;
constexpr std::uint32_t EVENT_MESSAGE = 0x4321;
constexpr std::uint32_t PEEKED = 0x11223344;
constexpr std::uint32_t FAULT_ADDRESS = 0xdead0;
// Where the fake tracee says a poked word and its completion flag lie in its translator.
constexpr std::uint64_t FLAG_ADDRESS = 0x7fff0000;

// The tracee: a running process that is not this one (the fake tracee's requests go to
// it), and its start time as the host shows it.
pid_t traceePid = 0;
std::uint32_t tracee() { return static_cast<std::uint32_t>(traceePid); }

// The recording fake of host ptrace: each call as text, a word memory for peek and poke,
// scripted failures.
struct FakeHost {
  static inline std::vector<std::string> calls;
  static inline int stopError = 0, pokeError = 0, resumeError = 0, detachError = 0;
  static inline long memoryWord = 0;

  static void reset() {
    calls.clear();
    stopError = pokeError = resumeError = detachError = 0;
    memoryWord = 0;
  }
  static std::string hex(std::uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
    return text;
  }
  static int attach(pid_t pid) {
    calls.push_back("attach " + std::to_string(pid));
    return 0;
  }
  static int detach(pid_t pid, int) {
    calls.push_back("detach " + std::to_string(pid));
    return detachError;
  }
  static int options(pid_t, unsigned long) { return 0; }
  static int siginfo(pid_t, const siginfo_t*) { return 0; }
  static int cont(pid_t pid, int signal) {
    calls.push_back("cont " + std::to_string(pid) + " " + std::to_string(signal));
    return 0;
  }
  static int stop(pid_t pid) {
    calls.push_back("stop " + std::to_string(pid));
    return stopError;
  }
  static int resume(pid_t pid) {
    calls.push_back("resume " + std::to_string(pid));
    return resumeError;
  }
  static int peek(pid_t, std::uintptr_t address, long* word) {
    calls.push_back("peek " + hex(address));
    *word = memoryWord;
    return 0;
  }
  static int poke(pid_t, std::uintptr_t address, long word) {
    calls.push_back("poke " + hex(address) + " " + hex(static_cast<std::uint64_t>(word)));
    if (address != FLAG_ADDRESS) memoryWord = word;
    return address == FLAG_ADDRESS ? pokeError : 0;
  }
  static pid_t waitForStop(pid_t pid, int* status) {
    calls.push_back("wait " + std::to_string(pid));
    *status = 0x137f;
    return pid;
  }
  static pid_t waitForChange(pid_t, int*, struct rusage*, bool) { return 0; }
};

const HostPtrace::Calls fakeCalls = {&FakeHost::attach, &FakeHost::detach, &FakeHost::options,     &FakeHost::siginfo,
                                     &FakeHost::cont,   &FakeHost::stop,   &FakeHost::resume,      &FakeHost::peek,
                                     &FakeHost::poke,   &FakeHost::waitForStop, &FakeHost::waitForChange, false};

// A tracer whose requests are recorded and answered by a fake tracee stopped with a
// register image, an x87 record, a siginfo and a thread area; a request about any other
// thread is answered with ESRCH, as a translator that runs no such thread answers.
class FakeTracee : public PtraceStatus {
 public:
  FakeTracee() {
    for (std::uint32_t i = 0; i < 17; ++i) reinterpret_cast<std::uint32_t*>(&image)[i] = 0x1000 + i;
    userRegs = &image;
    std::memset(&stopInfo, 0, sizeof stopInfo);
    stopInfo.si_signo = SIGSEGV;
    stopInfo.si_code = SEGV_MAPERR;
    stopInfo.si_addr = reinterpret_cast<void*>(std::uintptr_t{FAULT_ADDRESS});
  }
  ~FakeTracee() override { userRegs = nullptr; }

  int sendPtraceRequest(ThreadContext*, bool* error, void*, int pid, const PtraceMessage* message,
                        PtraceMessage* reply) override {
    sent.push_back(*message);
    destinations.push_back(pid);
    *error = true;
    if (message->targetId != static_cast<std::int32_t>(tracee())) return ESRCH;
    PtraceMessage answer;
    std::memset(&answer, 0, sizeof answer);
    std::uint32_t word = 0;
    switch (message->type) {
      case PTRACE_MSG_PEEKDATA:
        putReplyWord(&answer, PEEKED);
        break;
      case PTRACE_MSG_PEEKUSR:
        if (const int failed = peekUser(message->firstArgument, &word)) return failed;
        putReplyWord(&answer, word);
        break;
      case PTRACE_MSG_POKEUSR:
        std::memcpy(reinterpret_cast<unsigned char*>(&image) + message->firstArgument, &message->secondArgument, 4);
        break;
      case PTRACE_MSG_POKEDATA:
        putReplyWord(&answer, pokedHostAddress);
        putSecondReplyWord(&answer, FLAG_ADDRESS);
        break;
      case PTRACE_MSG_GETREGS:
        putMessageData(&answer, &image, sizeof image);
        break;
      case PTRACE_MSG_SETREGS:
        getMessageData(*message, &image, sizeof image);
        break;
      case PTRACE_MSG_GETSIGINFO:
        putMessageData(&answer, &stopInfo, sizeof stopInfo);
        break;
      case PTRACE_MSG_GET_THREAD_AREA: {
        if (message->firstArgument != 6) return EINVAL;
        const std::uint8_t descriptor[16] = {6, 0, 0, 0, 0x00, 0x10, 0x0e, 0x08, 0xff, 0xff, 0xf, 0, 0x51, 0, 0, 0};
        putMessageData(&answer, descriptor, sizeof descriptor);
        break;
      }
      case PTRACE_MSG_ATTACH:
        if (attachAnswer != 0) return attachAnswer;
        break;
      default:
        putReplyWord(&answer, EVENT_MESSAGE);
        break;
    }
    *error = false;
    if (reply != nullptr) *reply = answer;
    return 0;
  }

  UserRegsImage image;
  siginfo_t stopInfo;
  std::uint64_t pokedHostAddress = 0;
  int attachAnswer = 0;
  std::vector<PtraceMessage> sent;
  std::vector<int> destinations;
};

std::uint64_t startedAtTwo(int) { return 2; }
int killFailsOddly(std::int32_t, int) {
  errno = EINVAL;
  return -1;
}

class PtraceCall : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    traceePid = fork();
    if (traceePid == 0) {
      execl("/bin/sleep", "sleep", "1000", static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  static void TearDownTestSuite() {
    kill(traceePid, SIGKILL);
    waitpid(traceePid, nullptr, 0);
  }
  void SetUp() override {
    bench.mapSubject(AREA, 0x1000, true, true);
    saved = bench.context->ptraceStatus;
    bench.context->ptraceStatus = &recording;
    FakeHost::reset();
    HostPtrace::replace(&fakeCalls);
  }
  void TearDown() override {
    HostPtrace::replace(nullptr);
    bench.context->ptraceStatus = saved;
  }

  // One ptrace call, its log captured.
  Outcome ptrace(std::uint32_t request, std::uint32_t pid, std::uint32_t addr, std::uint32_t data, std::string* log) {
    testing::internal::CaptureStderr();
    const Outcome outcome = bench.call(i386call::PTRACE, {request, pid, addr, data});
    *log = testing::internal::GetCapturedStderr();
    return outcome;
  }

  // A process that has ended and been reaped.
  static pid_t endedProcess() {
    const pid_t gone = fork();
    if (gone == 0) _exit(0);
    waitpid(gone, nullptr, 0);
    return gone;
  }

  Bench bench;
  FakeTracee recording;
  PtraceStatus* saved = nullptr;
};

TEST_F(PtraceCall, EachRequestIsRefusedOrSentAsItsKind) {
  constexpr std::uint32_t NONE = ~0u;
  const std::uint32_t self = static_cast<std::uint32_t>(getpid());
  const struct {
    const char* what;
    std::uint32_t request;
    std::uint32_t pid;
    std::uint32_t addr;
    std::uint32_t data;
    int error;              // 0: success
    std::uint32_t kind;     // the kind sent, NONE for none
    std::uint32_t argument; // its first argument
    const char* logged;     // the log line, or null for none
  } rows[] = {
      {"CONT with signal 65", PTRACE_CONT, tracee(), 0, 65, EIO, NONE, 0, nullptr},
      {"SYSCALL with signal 65", PTRACE_SYSCALL, tracee(), 0, 65, EIO, NONE, 0, nullptr},
      {"SINGLESTEP with signal 65", PTRACE_SINGLESTEP, tracee(), 0, 65, EIO, NONE, 0, nullptr},
      {"CONT with SIGUSR1", PTRACE_CONT, tracee(), 0, SIGUSR1, 0, PTRACE_MSG_CONT, SIGUSR1, nullptr},
      {"SYSCALL with signal 64", PTRACE_SYSCALL, tracee(), 0, 64, 0, PTRACE_MSG_SYSCALL, 64, nullptr},
      {"SINGLESTEP", PTRACE_SINGLESTEP, tracee(), 0, 0, 0, PTRACE_MSG_SINGLESTEP, 0, nullptr},
      {"CONT to a thread the tracee's translator does not run", PTRACE_CONT, tracee() + 100000, 0, 0, ESRCH,
       PTRACE_MSG_CONT, 0, nullptr},
      {"KILL of a pid that is no tracee", PTRACE_KILL, tracee(), 0, 0, ESRCH, NONE, 0, nullptr},
      {"SETOPTIONS with TRACEEXIT and TRACESECCOMP", PTRACE_SETOPTIONS, tracee(), 0, 0x7f | 0x80, 0,
       PTRACE_MSG_SETOPTIONS, 0x7f, "Unimplemented option(s) 0xff."},
      {"SETOPTIONS as strace sets them", PTRACE_SETOPTIONS, tracee(), 0, 0x51, 0, PTRACE_MSG_SETOPTIONS, 0x51, nullptr},
      {"OLDSETOPTIONS", 21, tracee(), 0, PTRACE_O_TRACEFORK, 0, PTRACE_MSG_SETOPTIONS, PTRACE_O_TRACEFORK, nullptr},
      {"GETEVENTMSG into unwritable memory", PTRACE_GETEVENTMSG, tracee(), 0, UNMAPPED, EFAULT, NONE, 0, nullptr},
      {"PEEKDATA into unmapped memory", PTRACE_PEEKDATA, tracee(), AREA, UNMAPPED, EFAULT, NONE, 0, nullptr},
      {"PEEKTEXT into unmapped memory", PTRACE_PEEKTEXT, tracee(), AREA, UNMAPPED, EFAULT, NONE, 0, nullptr},
      {"PEEKUSR into unmapped memory", PTRACE_PEEKUSER, tracee(), 0, UNMAPPED, EFAULT, NONE, 0, nullptr},
      {"GETREGS into unmapped memory", PTRACE_GETREGS, tracee(), 0, UNMAPPED, EFAULT, NONE, 0, nullptr},
      {"SETREGS from unmapped memory", PTRACE_SETREGS, tracee(), 0, UNMAPPED, EFAULT, NONE, 0, nullptr},
      {"GETFPREGS across the area's end", PTRACE_GETFPREGS, tracee(), 0, AREA + 0x1000 - 100, EFAULT, NONE, 0,
       nullptr},
      {"GETSIGINFO into unmapped memory", PTRACE_GETSIGINFO, tracee(), 0, UNMAPPED, EFAULT, NONE, 0, nullptr},
      {"GET_THREAD_AREA into unmapped memory", 25, tracee(), 6, UNMAPPED, EFAULT, NONE, 0, nullptr},
      {"POKEUSR of a debug register with 0", PTRACE_POKEUSER, tracee(), 256, 0, 0, NONE, 0, nullptr},
      {"POKEUSR of a debug register with 1", PTRACE_POKEUSER, tracee(), 256, 1, EIO, NONE, 0, nullptr},
      {"POKEUSR at offset 2", PTRACE_POKEUSER, tracee(), 2, 0, EIO, NONE, 0, nullptr},
      {"POKEUSR at offset 68", PTRACE_POKEUSER, tracee(), 68, 0, EIO, NONE, 0, nullptr},
      {"POKEUSR of the image's last word", PTRACE_POKEUSER, tracee(), 64, 0x7b, 0, PTRACE_MSG_POKEUSR, 64, nullptr},
      {"PEEKUSR at offset 68", PTRACE_PEEKUSER, tracee(), 68, AREA, EIO, NONE, 0, nullptr},
      {"PEEKUSR at offset 2", PTRACE_PEEKUSER, tracee(), 2, AREA, EIO, NONE, 0, nullptr},
      {"PEEKUSR past the debug registers", PTRACE_PEEKUSER, tracee(), 284, AREA, EIO, NONE, 0, nullptr},
      {"PEEKUSR of a debug register", PTRACE_PEEKUSER, tracee(), 252, AREA, 0, PTRACE_MSG_PEEKUSR, 252, nullptr},
      {"PEEKUSR of the last debug register", PTRACE_PEEKUSER, tracee(), 280, AREA, 0, PTRACE_MSG_PEEKUSR, 280,
       nullptr},
      {"GETFPXREGS", I386_GETFPXREGS, tracee(), 0, AREA, EIO, NONE, 0, nullptr},
      {"SETFPXREGS", I386_SETFPXREGS, tracee(), 0, AREA, EIO, NONE, 0, nullptr},
      {"GETREGSET, strace's and gdb's first try", 0x4204, tracee(), 1, AREA, EINVAL, NONE, 0,
       "unimplemented cmd 0x4204"},
      {"SEIZE", 0x4206, tracee(), 0, 0, EINVAL, NONE, 0, "unimplemented cmd 0x4206"},
      {"GET_SYSCALL_INFO", 0x420e, tracee(), 88, AREA, EINVAL, NONE, 0, "unimplemented cmd 0x420e"},
      {"GET_THREAD_AREA of entry 5", 25, tracee(), 5, AREA, EINVAL, PTRACE_MSG_GET_THREAD_AREA, 5, nullptr},
      {"ATTACH to process 1", PTRACE_ATTACH, 1, 0, 0, EPERM, NONE, 0, nullptr},
      {"ATTACH to this process", PTRACE_ATTACH, self, 0, 0, EPERM, NONE, 0, nullptr},
      {"ATTACH to a process that is gone", PTRACE_ATTACH, static_cast<std::uint32_t>(endedProcess()), 0, 0, ESRCH,
       NONE, 0, nullptr},
      {"ATTACH to a process no translator runs", PTRACE_ATTACH, static_cast<std::uint32_t>(getppid()), 0, 0, ESRCH,
       PTRACE_MSG_ATTACH, 0, nullptr},
      {"DETACH with signal 65", PTRACE_DETACH, tracee(), 0, 65, EIO, NONE, 0, nullptr},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    recording.sent.clear();
    std::string log;
    const Outcome outcome = ptrace(row.request, row.pid, row.addr, row.data, &log);
    EXPECT_EQ(outcome.error, row.error != 0);
    if (row.error != 0) {
      EXPECT_EQ(outcome.value, row.error);
    }
    if (row.kind == NONE) {
    } else {
      ASSERT_EQ(recording.sent.size(), 1u);
      EXPECT_EQ(recording.sent[0].type, row.kind);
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
    EXPECT_EQ(recording.traceeMap->lookup(static_cast<int>(row.pid)), nullptr);
  }
  // Nothing changed at the debug registers; the image's last word did.
  EXPECT_EQ(recording.image.ss, 0x7bu);
  EXPECT_EQ(recording.image.esp, 0x100fu);
  EXPECT_TRUE(FakeHost::calls.empty());
}

// What the tracer reads lands in its memory in the subject's byte order, and what it
// writes reaches the tracee so.
TEST_F(PtraceCall, RepliesAreStoredAndImagesSentInSubjectByteOrder) {
  std::string log;
  EXPECT_FALSE(ptrace(PTRACE_PEEKDATA, tracee(), 0x8048000, AREA, &log).error);
  EXPECT_EQ(recording.sent.back().firstArgument, 0x8048000u);
  EXPECT_EQ(Bench::load32(AREA), PEEKED);
  EXPECT_FALSE(ptrace(PTRACE_PEEKUSER, tracee(), 64, AREA, &log).error);
  EXPECT_EQ(Bench::load32(AREA), recording.image.ss);
  Bench::store32(AREA, 0x5a5a5a5a);
  EXPECT_FALSE(ptrace(PTRACE_PEEKUSER, tracee(), 272, AREA, &log).error);
  EXPECT_EQ(Bench::load32(AREA), 0u);
  EXPECT_FALSE(ptrace(PTRACE_GETEVENTMSG, tracee(), 0, AREA + 8, &log).error);
  EXPECT_EQ(Bench::load32(AREA + 8), EVENT_MESSAGE);

  EXPECT_FALSE(ptrace(PTRACE_GETREGS, tracee(), 0, AREA + 0x100, &log).error);
  for (std::uint32_t i = 0; i < 17; ++i) EXPECT_EQ(Bench::load32(AREA + 0x100 + 4 * i), 0x1000 + i) << i;
  Bench::store32(AREA + 0x100 + 48, 0x8049002);  // EIP
  EXPECT_FALSE(ptrace(PTRACE_SETREGS, tracee(), 0, AREA + 0x100, &log).error);
  EXPECT_EQ(recording.image.eip, 0x8049002u);
  EXPECT_EQ(recording.image.ebx, 0x1000u);

  Bench::fill(AREA + 0x200, 128, 0xee);
  EXPECT_FALSE(ptrace(PTRACE_GETSIGINFO, tracee(), 0, AREA + 0x200, &log).error);
  EXPECT_EQ(Bench::load32(AREA + 0x200), static_cast<std::uint32_t>(SIGSEGV));
  EXPECT_EQ(Bench::load32(AREA + 0x208), static_cast<std::uint32_t>(SEGV_MAPERR));
  EXPECT_EQ(Bench::load32(AREA + 0x20c), FAULT_ADDRESS);
  Bench::store32(AREA + 0x200, SIGUSR2);
  Bench::store32(AREA + 0x208, SI_USER);
  EXPECT_FALSE(ptrace(PTRACE_SETSIGINFO, tracee(), 0, AREA + 0x200, &log).error);
  siginfo_t sent;
  getMessageData(recording.sent.back(), &sent, sizeof sent);
  EXPECT_EQ(recording.sent.back().type, PTRACE_MSG_SETSIGINFO);
  EXPECT_EQ(sent.si_signo, SIGUSR2);
  EXPECT_EQ(sent.si_code, SI_USER);

  EXPECT_FALSE(ptrace(25, tracee(), 6, AREA + 0x300, &log).error);
  EXPECT_EQ(Bench::loadBytes(AREA + 0x300, 16),
            (std::vector<std::uint8_t>{6, 0, 0, 0, 0x00, 0x10, 0x0e, 0x08, 0xff, 0xff, 0xf, 0, 0x51, 0, 0, 0}));
}

// A poke: the word read and written back from the tracee's translator stopped at host
// level, the flag set, the translator resumed. A word that ends a page is the second half
// of the host word read 4 bytes lower.
TEST_F(PtraceCall, APokeWritesTheWordAtHostLevelWithinItsPage) {
  recording.addTracee(static_cast<int>(tracee()), static_cast<int>(tracee()), 0);
  const std::string process = std::to_string(tracee());
  const struct {
    const char* what;
    std::uint64_t hostAddress;
    std::string wordAddress;
    std::string written;
  } rows[] = {
      {"an aligned word", 0x108049000, "0x108049000", "0x44332211a5a5a5a5"},
      {"the last word of a page", 0x108049ffc, "0x108049ff8", "0xa5a5a5a544332211"},
      {"a word past a page start", 0x10804a002, "0x10804a002", "0x44332211a5a5a5a5"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    FakeHost::reset();
    FakeHost::memoryWord = static_cast<long>(0xa5a5a5a5a5a5a5a5ull);
    recording.pokedHostAddress = row.hostAddress;
    std::string log;
    EXPECT_FALSE(ptrace(PTRACE_POKEDATA, tracee(), 0x8049000, 0x11223344, &log).error);
    EXPECT_EQ(recording.sent.back().type, PTRACE_MSG_POKEDATA);
    EXPECT_EQ(recording.sent.back().firstArgument, 0x8049000u);
    // The host word in the host's (big-endian) order: the subject's bytes 44 33 22 11 where
    // the word lies in it.
    const std::vector<std::string> expected = {"stop " + process, "peek " + row.wordAddress,
                                               "poke " + row.wordAddress + " " + row.written,
                                               "poke " + FakeHost::hex(FLAG_ADDRESS) + " 0x1", "resume " + process};
    EXPECT_EQ(FakeHost::calls, expected);
  }
}

// The tracee map: attach enters a tracee with its start time, detach and a pid now worn by
// another process drop it; a tracee's end during a poke or a detach is ESRCH.
TEST_F(PtraceCall, TheTraceeMapFollowsAttachDetachAndTheTraceesLife) {
  const int pid = static_cast<int>(tracee());
  std::string log;
  EXPECT_FALSE(ptrace(PTRACE_ATTACH, tracee(), 0, 0, &log).error) << log;
  ASSERT_NE(recording.traceeMap->lookup(pid), nullptr);
  EXPECT_EQ(*recording.traceeMap->lookup(pid), pid);
  EXPECT_EQ(FakeHost::calls.front(), "attach " + std::to_string(pid));
  EXPECT_TRUE(ptrace(PTRACE_ATTACH, tracee(), 0, 0, &log).failedWith(EPERM));
  FakeHost::reset();
  EXPECT_FALSE(ptrace(PTRACE_DETACH, tracee(), 0, SIGUSR1, &log).error);
  EXPECT_EQ(recording.sent.back().type, PTRACE_MSG_DETACH);
  EXPECT_EQ(recording.sent.back().firstArgument, static_cast<std::uint32_t>(SIGUSR1));
  EXPECT_EQ(FakeHost::calls, (std::vector<std::string>{"wait " + std::to_string(pid), "detach " + std::to_string(pid)}));
  EXPECT_EQ(recording.traceeMap->lookup(pid), nullptr);

  // A translator that refuses the attach (a process of another user): the entry goes again.
  recording.attachAnswer = EPERM;
  EXPECT_TRUE(ptrace(PTRACE_ATTACH, tracee(), 0, 0, &log).failedWith(EPERM));
  EXPECT_EQ(recording.traceeMap->lookup(pid), nullptr);
  recording.attachAnswer = 0;

  // The pid now names a process of another start time: ESRCH without a request, and the
  // entry dropped.
  {
    ScopedLink<decltype(TranslatedPtraceStatus::hostStartTime)> started{TranslatedPtraceStatus::hostStartTime,
                                                                        &startedAtTwo};
    const struct {
      const char* what;
      std::uint32_t request;
      std::uint32_t data;
    } reused[] = {{"CONT", PTRACE_CONT, 0}, {"KILL", PTRACE_KILL, 0}, {"PEEKDATA", PTRACE_PEEKDATA, AREA}};
    for (const auto& row : reused) {
      SCOPED_TRACE(row.what);
      recording.addTracee(pid, pid, 1);
      recording.sent.clear();
      EXPECT_TRUE(ptrace(row.request, tracee(), 0, row.data, &log).failedWith(ESRCH));
      EXPECT_EQ(recording.traceeMap->lookup(pid), nullptr);
    }
  }

  // The tracee's translator ends during a poke or a detach: ESRCH, and the tracer runs on.
  const int gone = endedProcess();
  const struct {
    const char* what;
    std::uint32_t request;
    int* failure;
  } ended[] = {{"POKEDATA, its stop failing", PTRACE_POKEDATA, &FakeHost::stopError},
               {"POKEDATA, its flag's write failing", PTRACE_POKEDATA, &FakeHost::pokeError},
               {"POKEDATA, its resume failing", PTRACE_POKEDATA, &FakeHost::resumeError},
               {"DETACH, the host detach failing", PTRACE_DETACH, &FakeHost::detachError}};
  for (const auto& row : ended) {
    SCOPED_TRACE(row.what);
    FakeHost::reset();
    *row.failure = ESRCH;
    recording.addTracee(pid, gone, 0);
    EXPECT_TRUE(ptrace(row.request, tracee(), 0x8049000, 0, &log).failedWith(ESRCH));
  }
}

using PtraceCallDeathTest = PtraceCall;

// Host-level failures on a tracee that lives are internal errors.
TEST_F(PtraceCallDeathTest, HostFailuresOnALivingTraceeAreInternalErrors) {
  const int pid = static_cast<int>(tracee());
  recording.addTracee(pid, pid, 0);
  FakeHost::pokeError = EIO;
  EXPECT_EXIT(bench.call(i386call::PTRACE, {PTRACE_POKEDATA, tracee(), 0x8049000, 0}), ::testing::ExitedWithCode(1),
              "Could not poke/continue traced process " + std::to_string(pid) +
                  " \\(poke res -1, err 5; cont res 0 err 0\\)\\.");
  FakeHost::pokeError = 0;
  FakeHost::detachError = EPERM;
  EXPECT_EXIT(bench.call(i386call::PTRACE, {PTRACE_DETACH, tracee(), 0, 0}), ::testing::ExitedWithCode(1),
              "Sent detach to traced process " + std::to_string(pid) + " but couldn't detach \\(res 1\\)\\.");
  recording.forgetTracee(pid);
  ScopedLink<decltype(SyscallLinks::kill)> kill{SyscallLinks::kill, &killFailsOddly};
  EXPECT_EXIT(bench.call(i386call::PTRACE, {PTRACE_ATTACH, tracee(), 0, 0}), ::testing::ExitedWithCode(1),
              "Unexpected error from kill\\(" + std::to_string(pid) + ", 0\\): 22\\.");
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

// A vfork child's TRACEME neither tells its parent, the tracer, which waits in the vfork,
// nor waits for it: the start of the program the child executes tells the tracer.
TEST_F(PtraceCall, AVforkChildsTraceMeIsToldAtItsExec) {
  std::string log;
  bench.context->processRelation = 1;
  const Outcome outcome = ptrace(PTRACE_TRACEME, 0, 0, 0, &log);
  bench.context->processRelation = 0;
  EXPECT_FALSE(outcome.error);
  EXPECT_EQ(recording.tracerId, getppid());
  EXPECT_EQ(recording.flags & PtraceStatus::TRACER_TOLD_AT_EXEC, PtraceStatus::TRACER_TOLD_AT_EXEC);
  recording.tracerId = -1;
  recording.flags = 0;
}

}  // namespace

}  // namespace ptraceCallTest
