// The tracer's side of the ptrace emulation: its request queue and what its wait reports,
// the host-level control of traced translators on a recording fake of host ptrace, the
// stand-in's host road with real children, and its messages to tracees.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "SyscallBench.h"
#include "fuse/Slinux/TranslatedPtraceStatus.h"
#include "fuse/syscalls-linux26-Tppc64/HostPtrace.h"
#include "subjectMachineStateManager/common/ThreadContext.h"

namespace {

using Request = PtraceStatus::PtraceRequest;

// The recording fake of host ptrace: each call recorded as text, with scripted answers.
struct FakeHost {
  static inline std::vector<std::string> calls;
  static inline int attachError = 0;
  static inline int siginfoError = 0;
  static inline int contError = 0;
  static inline int optionsError = 0;
  static inline pid_t stopAnswer = 0;  // 0: the pid asked for
  static inline int stopStatus = 0x137f;
  struct Change {
    pid_t pid;
    int status;
    long userSeconds;
  };
  static inline std::deque<Change> changes;

  static void reset() {
    calls.clear();
    attachError = siginfoError = contError = optionsError = 0;
    stopAnswer = 0;
    stopStatus = 0x137f;
    changes.clear();
  }
  static void record(const std::string& text) { calls.push_back(text); }
  static std::string hex(unsigned value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", value);
    return text;
  }
  static int attach(pid_t pid) {
    record("attach " + std::to_string(pid));
    return attachError;
  }
  static int detach(pid_t pid, int) {
    record("detach " + std::to_string(pid));
    return 0;
  }
  static int setOptions(pid_t pid, unsigned long options) {
    record("options " + std::to_string(pid) + " " + hex(static_cast<unsigned>(options)));
    return optionsError;
  }
  static int setSiginfo(pid_t pid, const siginfo_t* info) {
    record("siginfo " + std::to_string(pid) + " " + std::to_string(info->si_signo) + " " +
           hex(static_cast<unsigned>(info->si_code)));
    return siginfoError;
  }
  static int cont(pid_t pid, int signal) {
    record("cont " + std::to_string(pid) + " " + std::to_string(signal));
    return contError;
  }
  static int unused(pid_t) { return ENOSYS; }
  static int peek(pid_t, std::uintptr_t, long*) { return ENOSYS; }
  static int poke(pid_t, std::uintptr_t, long) { return ENOSYS; }
  static pid_t waitForStop(pid_t pid, int* status) {
    record("wait " + std::to_string(pid));
    *status = stopStatus;
    return stopAnswer != 0 ? stopAnswer : pid;
  }
  static pid_t waitForChange(pid_t pid, int* status, struct rusage* usage, bool) {
    for (auto it = changes.begin(); it != changes.end(); ++it) {
      if (it->pid != pid) continue;
      *status = it->status;
      std::memset(usage, 0, sizeof *usage);
      usage->ru_utime.tv_sec = it->userSeconds;
      changes.erase(it);
      return pid;
    }
    return 0;
  }
};

const HostPtrace::Calls fakeCalls = {&FakeHost::attach,   &FakeHost::detach, &FakeHost::setOptions,
                                     &FakeHost::setSiginfo, &FakeHost::cont,  &FakeHost::unused,
                                     &FakeHost::unused,   &FakeHost::peek,   &FakeHost::poke,
                                     &FakeHost::waitForStop, &FakeHost::waitForChange, false};

// A tracer whose messages are recorded instead of sent.
class RecordingTracer : public TranslatedPtraceStatus {
 public:
  int sendPtraceRequest(ThreadContext*, bool* error, void*, int pid, const PtraceMessage* message,
                        PtraceMessage*) override {
    sent.push_back("type " + std::to_string(message->type) + " to " + std::to_string(pid) + " about " +
                   std::to_string(message->targetId));
    *error = failSends;
    return failSends ? ESRCH : 0;
  }
  std::vector<std::string> sent;
  bool failSends = false;
};

Request* request(std::uint32_t kind, int threadId, int processId = 0, int value = 0, int waitStatus = 0) {
  Request* made = new Request();
  made->kind = kind;
  made->threadId = threadId;
  made->processId = processId;
  made->value = value;
  made->waitStatus = waitStatus;
  return made;
}

class PtraceTracerSide : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeHost::reset();
    HostPtrace::replace(&fakeCalls);
  }
  void TearDown() override { HostPtrace::replace(nullptr); }

  syscallbench::Bench bench;
  RecordingTracer tracer;
};

TEST_F(PtraceTracerSide, TheWaitTakesAttachRequestsFirstAndReportsStopsAndEnds) {
  tracer.queueRequest(request(Request::STOPPED, 7, 7, SIGUSR1));
  tracer.queueRequest(request(Request::ATTACH, 9, 9));
  tracer.queueRequest(request(Request::STOPPED, 5, 5, 0x85));
  tracer.queueRequest(request(Request::ENDED, 6, 6, 0, SIGKILL));
  // An attach request answers every pid, before a later stop of that pid.
  Request* first = tracer.getNextPtraceRequest(5);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->kind, Request::ATTACH);
  EXPECT_EQ(first->threadId, 9);
  delete first;
  SyscallReturn result = 0;
  int status = 0;
  struct rusage usage;
  ASSERT_TRUE(tracer.dealWithPtraceRequests(bench.context, 5, &result, &status, &usage));
  EXPECT_EQ(result, 5);
  EXPECT_EQ(status, 0x857f);
  EXPECT_FALSE(tracer.dealWithPtraceRequests(bench.context, 5, &result, &status, &usage));
  ASSERT_TRUE(tracer.dealWithPtraceRequests(bench.context, 6, &result, &status, &usage));
  EXPECT_EQ(result, 6);
  EXPECT_EQ(status, SIGKILL);
  ASSERT_TRUE(tracer.dealWithPtraceRequests(bench.context, -1, &result, &status, &usage));
  EXPECT_EQ(result, 7);
  EXPECT_EQ(status, (SIGUSR1 << 8) | 0x7f);
  EXPECT_EQ(tracer.getNextPtraceRequest(-1), nullptr);
  EXPECT_TRUE(FakeHost::calls.empty());
}

TEST_F(PtraceTracerSide, AnAttachRequestTakesTheTraceeOnAndAcknowledgesIt) {
  tracer.queueRequest(request(Request::ATTACH, 41, 40));
  tracer.queueRequest(request(Request::STOPPED, 41, 40, SIGSTOP));
  SyscallReturn result = 0;
  int status = 0;
  struct rusage usage;
  // The attach is served and reported to nobody; the stop after it is the wait's answer.
  EXPECT_FALSE(tracer.dealWithPtraceRequests(bench.context, 41, &result, &status, &usage));
  EXPECT_EQ(FakeHost::calls, (std::vector<std::string>{"attach 41", "wait 41", "options 41 0x10", "cont 41 0"}));
  ASSERT_NE(tracer.traceeMap->lookup(41), nullptr);
  EXPECT_EQ(*tracer.traceeMap->lookup(41), 40);
  EXPECT_EQ(tracer.sent, (std::vector<std::string>{"type 8 to 40 about 41"}));
  ASSERT_TRUE(tracer.dealWithPtraceRequests(bench.context, 41, &result, &status, &usage));
  EXPECT_EQ(status, 0x137f);
  // Before a suspension every attach request is served at once; a thread already gone is
  // dropped.
  FakeHost::calls.clear();
  FakeHost::attachError = ESRCH;
  pid_t gone = fork();
  if (gone == 0) _exit(0);
  waitpid(gone, nullptr, 0);
  tracer.queueRequest(request(Request::STOPPED, 3, 3, SIGTRAP));
  tracer.queueRequest(request(Request::ATTACH, gone, gone));
  tracer.attachToChildren(bench.context);
  EXPECT_EQ(FakeHost::calls, (std::vector<std::string>{"attach " + std::to_string(gone)}));
  EXPECT_EQ(tracer.traceeMap->lookup(gone), nullptr);
  ASSERT_TRUE(tracer.dealWithPtraceRequests(bench.context, -1, &result, &status, &usage));
  EXPECT_EQ(result, 3);
}

TEST_F(PtraceTracerSide, HostStopsOfTracedTranslatorsAreContinuedAndEndsQueued) {
  tracer.traceeMap->findOrAdd(7) = 7;
  const struct {
    const char* label;
    int hostStatus;
    std::vector<std::string> calls;
  } rows[] = {
      {"a SIGSTOP becomes the restart signal", 0x137f, {"siginfo 7 11 0xff110000", "options 7 0x10", "cont 7 11"}},
      {"the exec trap is swallowed", 0x4057f, {"cont 7 0"}},
      {"a plain trap is passed on", 0x57f, {"cont 7 5"}},
      {"another signal is passed on", 0xa7f, {"cont 7 10"}},
  };
  for (const auto& row : rows) {
    FakeHost::calls.clear();
    EXPECT_TRUE(tracer.dealWithPtracedChildEvents(bench.context, 7, row.hostStatus)) << row.label;
    EXPECT_EQ(FakeHost::calls, row.calls) << row.label;
  }
  FakeHost::calls.clear();
  EXPECT_FALSE(tracer.dealWithPtracedChildEvents(bench.context, 7, 0xffff));
  EXPECT_TRUE(FakeHost::calls.empty());
  // The first trap of a traced vfork's child, before the tracer knows it.
  EXPECT_FALSE(tracer.dealWithPtracedChildEvents(bench.context, 8, 0x137f));
  EXPECT_TRUE(tracer.dealWithPtracedChildEvents(bench.context, 8, 0x57f));
  EXPECT_EQ(FakeHost::calls, (std::vector<std::string>{"options 8 0x10", "cont 8 0"}));
  EXPECT_NE(tracer.traceeMap->lookup(8), nullptr);
  // An end the subject's wait reports: the tracee is forgotten.
  EXPECT_FALSE(tracer.dealWithPtracedChildEvents(bench.context, 7, 0x300));
  EXPECT_EQ(tracer.traceeMap->lookup(7), nullptr);
  // A tracee killed while the tracer waits: its host status queued for the wait, the stop of
  // another continued, and both polled in one round.
  tracer.traceeMap->findOrAdd(12) = 12;
  FakeHost::calls.clear();
  FakeHost::changes = {{8, 0x137f, 0}, {12, SIGKILL, 3}};
  tracer.notifyAllTracees(bench.context);
  EXPECT_EQ(FakeHost::calls, (std::vector<std::string>{"siginfo 8 11 0xff110000", "options 8 0x10", "cont 8 11"}));
  EXPECT_EQ(tracer.traceeMap->lookup(12), nullptr);
  SyscallReturn result = 0;
  int status = 0;
  struct rusage usage;
  ASSERT_TRUE(tracer.dealWithPtraceRequests(bench.context, 12, &result, &status, &usage));
  EXPECT_EQ(result, 12);
  EXPECT_EQ(status, SIGKILL);
  EXPECT_EQ(usage.ru_utime.tv_sec, 3);
}

TEST_F(PtraceTracerSide, AMessageToAThreadGoesToItsProcessOrToTheProcessOfThatId) {
  tracer.traceeMap->findOrAdd(12) = 40;
  PtraceMessage message{};
  message.type = PTRACE_MSG_CONT;
  bool error = false;
  message.targetId = 12;
  tracer.sendPtraceRequestToThread(bench.context, &error, nullptr, 12, &message, nullptr);
  message.targetId = 13;
  tracer.sendPtraceRequestToThread(bench.context, &error, nullptr, 13, &message, nullptr);
  EXPECT_EQ(tracer.sent, (std::vector<std::string>{"type 0 to 40 about 12", "type 0 to 13 about 13"}));
}

// The SIGCONT that resumed the child: its si_code and value.
volatile sig_atomic_t resumeCode = 0;
volatile sig_atomic_t resumeValue = 0;
void noteResume(int, siginfo_t* info, void*) {
  resumeValue = info->si_value.sival_int;
  resumeCode = info->si_code;
}

// The stand-in's host road with real children: a stop seen through waitpid and resumed
// with the SIGCONT that carries the restart signal, and an end by a kill reported with the
// host's status.
TEST_F(PtraceTracerSide, TheStandInSeesAChildsHostStopAndEndThroughWaitpid) {
  HostPtrace::replace(&HostPtrace::standInCalls);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  if (child == 0) {
    close(ready[0]);
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_sigaction = &noteResume;
    action.sa_flags = SA_SIGINFO;
    sigaction(SIGCONT, &action, nullptr);
    kill(getpid(), SIGSTOP);
    // Resumed: tells by which SIGCONT and waits to be killed.
    while (resumeCode == 0) pause();
    const int resume[2] = {resumeCode, resumeValue};
    if (write(ready[1], resume, sizeof resume) != sizeof resume) _exit(2);
    for (;;) pause();
  }
  close(ready[1]);
  TranslatedPtraceStatus status;
  status.traceeMap->findOrAdd(child) = child;
  // The stop: seen once, and the child resumed.
  while (status.pollTracedChild(bench.context, child, true) == 0) {
  }
  int resumed[2] = {0, 0};
  ASSERT_EQ(read(ready[0], resumed, sizeof resumed), static_cast<ssize_t>(sizeof resumed));
  siginfo_t resume{};
  resume.si_signo = SIGCONT;
  resume.si_code = resumed[0];
  resume.si_value.sival_int = resumed[1];
  EXPECT_TRUE(isPtraceRestartSignal(&resume));
  EXPECT_EQ(status.getNextPtraceRequest(-1), nullptr);
  // The kill: its host status queued.
  kill(child, SIGKILL);
  EXPECT_EQ(status.pollTracedChild(bench.context, child, true), child);
  Request* ended = status.getNextPtraceRequest(child);
  ASSERT_NE(ended, nullptr);
  EXPECT_EQ(ended->kind, Request::ENDED);
  EXPECT_TRUE(WIFSIGNALED(ended->waitStatus));
  EXPECT_EQ(WTERMSIG(ended->waitStatus), SIGKILL);
  delete ended;
  EXPECT_EQ(status.traceeMap->lookup(child), nullptr);
  close(ready[0]);
  // Attach, options and a continue of a process it did not stop do nothing at host level.
  EXPECT_EQ(TranslatedPtraceStatus::attachToChildProcess(bench.context, child, false), 0);
}

// A word the stand-in reads and writes in a child, stopped and resumed around it.
volatile long childWord = 0x1122334455667788;

// The stand-in's peek and poke through the child's host memory file, the child stopped by
// SIGSTOP and resumed by the quiet SIGCONT, which the child sees marked as such; a poke
// into a page the child cannot write reaches it too; an address past the child's memory
// and a child that has ended answer errors.
TEST_F(PtraceTracerSide, TheStandInPeeksAndPokesAStoppedChildThroughItsMemoryFile) {
  HostPtrace::replace(&HostPtrace::standInCalls);
  const HostPtrace::Calls& host = HostPtrace::calls();
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  if (child == 0) {
    close(ready[0]);
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_sigaction = &noteResume;
    action.sa_flags = SA_SIGINFO;
    sigaction(SIGCONT, &action, nullptr);
    // SIGCONT is taken only inside sigsuspend: none is lost between a look and the wait.
    sigset_t blocked;
    sigset_t open;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGCONT);
    sigprocmask(SIG_BLOCK, &blocked, &open);
    sigdelset(&open, SIGCONT);
    if (write(ready[1], "r", 1) != 1) _exit(2);
    while (resumeCode == 0) sigsuspend(&open);
    const long seen[3] = {childWord, resumeCode, resumeValue};
    if (write(ready[1], seen, sizeof seen) != sizeof seen) _exit(2);
    _exit(0);
  }
  close(ready[1]);
  char started = 0;
  ASSERT_EQ(read(ready[0], &started, 1), 1);
  EXPECT_EQ(host.stop(child), 0);
  long word = 0;
  const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(&childWord);
  EXPECT_EQ(host.peekWord(child, address, &word), 0);
  EXPECT_EQ(word, 0x1122334455667788);
  EXPECT_EQ(host.pokeWord(child, address, 0x0102030405060708), 0);
  EXPECT_EQ(host.peekWord(child, std::uintptr_t{1} << 60, &word), EIO);
  EXPECT_EQ(host.resume(child), 0);
  long seen[3] = {0, 0, 0};
  ASSERT_EQ(read(ready[0], seen, sizeof seen), static_cast<ssize_t>(sizeof seen));
  EXPECT_EQ(seen[0], 0x0102030405060708);
  siginfo_t resume{};
  resume.si_signo = SIGCONT;
  resume.si_code = static_cast<int>(seen[1]);
  resume.si_value.sival_int = static_cast<int>(seen[2]);
  EXPECT_TRUE(isQuietResumeSignal(&resume));
  EXPECT_FALSE(isPtraceRestartSignal(&resume));
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(host.stop(child), ESRCH);
  EXPECT_EQ(host.peekWord(child, address, &word), ESRCH);
  close(ready[0]);
}

// A tracee that is not a child: its stop seen in its stat file and resumed, and its end,
// with no notice from it, reported as a kill by SIGKILL.
TEST_F(PtraceTracerSide, TheStandInSeesANonChildsStopAndEndInItsStatFile) {
  HostPtrace::replace(&HostPtrace::standInCalls);
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  const pid_t child = fork();
  if (child == 0) {
    // The tracee is the grandchild; the child reaps it.
    const pid_t grandchild = fork();
    if (grandchild == 0) {
      kill(getpid(), SIGSTOP);
      _exit(0);
    }
    if (write(ends[1], &grandchild, sizeof grandchild) != sizeof grandchild) _exit(2);
    int status = 0;
    waitpid(grandchild, &status, 0);
    _exit(WIFEXITED(status) ? 0 : 3);
  }
  close(ends[1]);
  pid_t tracee = 0;
  ASSERT_EQ(read(ends[0], &tracee, sizeof tracee), static_cast<ssize_t>(sizeof tracee));
  close(ends[0]);
  TranslatedPtraceStatus status;
  status.traceeMap->findOrAdd(tracee) = tracee;
  // Polled until its end: the stop on the way is resumed (else the child never ends).
  while (status.traceeMap->lookup(tracee) != nullptr) status.pollTracedChild(bench.context, tracee, false);
  int childStatus = 0;
  ASSERT_EQ(waitpid(child, &childStatus, 0), child);
  EXPECT_TRUE(WIFEXITED(childStatus) && WEXITSTATUS(childStatus) == 0);
  Request* ended = status.getNextPtraceRequest(tracee);
  ASSERT_NE(ended, nullptr);
  EXPECT_EQ(ended->kind, Request::ENDED);
  EXPECT_EQ(ended->waitStatus, SIGKILL);
  delete ended;
}

using PtraceTracerSideDeathTest = PtraceTracerSide;

TEST_F(PtraceTracerSideDeathTest, HostFailuresAndGroupWaitsAreInternalErrors) {
  tracer.queueRequest(request(Request::STOPPED, 5, 5, SIGSTOP));
  EXPECT_EXIT(tracer.getNextPtraceRequest(0), ::testing::ExitedWithCode(1), "Function not implemented\\.");
  EXPECT_EXIT(tracer.getNextPtraceRequest(-3), ::testing::ExitedWithCode(1), "Function not implemented\\.");
  const pid_t self = getpid();
  const std::string selfText = std::to_string(self);
  const struct {
    const char* label;
    int* error;
    std::function<void()> run;
    std::string message;
  } rows[] = {
      {"an attach the host refuses", &FakeHost::attachError,
       [&] {
         tracer.queueRequest(request(Request::ATTACH, self, self));
         tracer.attachToChildren(bench.context);
       },
       "Failed to attach to process, tid " + selfText + ", errno 1\\."},
      {"a continue after the attach", &FakeHost::contError,
       [&] { TranslatedPtraceStatus::attachToChildProcess(bench.context, 77, false); },
       "Failed to continue ptraced process, tid 77, errno 1\\."},
      {"the restart signal's siginfo", &FakeHost::siginfoError,
       [&] { TranslatedPtraceStatus::attachToChildProcess(bench.context, 77, true); },
       "Could not set siginfo for restart signal, error 1"},
      {"a continue after a host stop", &FakeHost::contError,
       [&] {
         tracer.traceeMap->findOrAdd(77) = 77;
         tracer.dealWithPtracedChildEvents(bench.context, 77, 0x57f);
       },
       "Could not continue traced process 77, error 1"},
      {"a continue of a vforked child", &FakeHost::contError,
       [&] { tracer.dealWithPtracedChildEvents(bench.context, 78, 0x57f); },
       "Could not continue traced \\(vforked\\) process 78, error 1"},
  };
  for (const auto& row : rows) {
    EXPECT_EXIT(
        {
          *row.error = EPERM;
          row.run();
        },
        ::testing::ExitedWithCode(1), row.message)
        << row.label;
  }
  EXPECT_EXIT(
      {
        FakeHost::stopAnswer = 99;
        TranslatedPtraceStatus::waitForChildToStop(77);
      },
      ::testing::ExitedWithCode(1), "wait returned 99, errno 0, expected 77, status 0x137f");
  EXPECT_EXIT(
      {
        tracer.failSends = true;
        tracer.queueRequest(request(Request::ATTACH, 79, 79));
        tracer.attachToChildren(bench.context);
      },
      ::testing::ExitedWithCode(1), "Sent attach to process 79 but couldn't communicate! \\(res 3\\)\\.");
}

}  // namespace
