// The subject's default and ignore dispositions: the chain's subject slot, the deaths,
// stops and core files of the default actions, and the reaping of ignored children. Each
// death or stop runs in a child whose parent checks how it ended.
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <climits>
#include <fstream>
#include <sstream>
#include <string>

#include "ChainWalkingMechanism.h"
#include "SignalCallFixture.h"
#include "errorManager/jx/common/LogFileHandler.h"
#include "fuse/vocabulary/CoreDumper.h"
#include "fuse/vocabulary/FuseLinks.h"
#include "fuse/vocabulary/ProcessEmulationSwitches.h"
#include "interactiveTools/common/DebugManagerSwitches.h"
#include "interactiveTools/crashCatch/SubjectCoreDumper.h"
#include "subjectMachineStateManager/common/CommonThreadManager.h"
#include "subjectMachineStateManager/common/MachineStateLinks.h"
#include "subjectMachineStateManager/common/SignalManagerAboveOS.h"
#include "subjectMachineStateManager/exceptions/common/ExceptionMechanism.h"
#include "utilities/common/ScopedLink.h"
#include "utilities/common/UtilitiesLinks.h"
#include "utilities/memoryManager/common/RangeMemoryManager.h"

namespace {

using namespace signalcalls;
using syscallbench::Bench;

siginfo_t infoOf(int signal, int code = SI_TKILL) {
  siginfo_t info;
  std::memset(&info, 0, sizeof info);
  info.si_signo = signal;
  info.si_code = code;
  return info;
}

// The recording handler on a signal's target slot: it counts its calls and passes the
// signal on, so the subject slot resolves it.
int recorded = 0;
HandleResponse recordAndPassOn(siginfo_t*, ExceptionState*, ThreadContext*) {
  ++recorded;
  return PASS_ON;
}

void dispatchToMechanism(int signal, siginfo_t* info, ExceptionState* state) {
  dispatchToCurrentContext(theExceptionMechanism, signal, info, state);
}

class Dispositions : public SignalCallTest {
 protected:
  // In a child: the signal manager, a walking mechanism and the process emulation's
  // handlers as start-up installs them; then the subject's SIG_DFL for the signal, with
  // the recording handler on its target slot.
  void takeDefaultThroughTheChain(int signal) {
    bench.registerWithThreadManager();
    theSignalManager = new SignalManagerAboveOS();
    theExceptionMechanism = new ChainWalkingMechanism();
    MachineStateLinks::hostSignalDispatch = &dispatchToMechanism;
    fuse.registerDefaultHandlers(context());
    SignalManagerAboveOS::addHandler(context(), handlerValue(&recordAndPassOn), TARGET_SIGNAL, signal, false);
    Bench::fill(AREA, 20, 0);
    if (call(RT_SIGACTION, {static_cast<std::uint32_t>(signal), AREA, 0, 8}).error) _exit(90);
  }
};

TEST_F(Dispositions, TheIgnoringSignalsAreConsumed) {
  const struct {
    int signal;
    HandleResponse answer;
  } rows[] = {{SIGCHLD, REQUIRE_RESTART}, {SIGCONT, REQUIRE_RESTART}, {SIGURG, REQUIRE_RESTART},
              {SIGWINCH, REQUIRE_RESTART}};
  for (const auto& row : rows) {
    siginfo_t info = infoOf(row.signal, SEGV_MAPERR);
    EXPECT_EQ(Fuse::sigHandlerDFL(&info, nullptr, context()), row.answer) << row.signal;
  }
}

TEST_F(Dispositions, TheSubjectSlotTakesTheProcessEmulationsDispositionsOnceRegistered) {
  inChild([&] {
    theSignalManager = new SignalManagerAboveOS();
    fuse.registerDefaultHandlers(context());
    EXPECT_EQ(MachineStateLinks::subjectDefaultAction, &Fuse::sigHandlerDFL);
    EXPECT_EQ(MachineStateLinks::subjectIgnoreAction, &Fuse::sigHandlerIGN);
  });
}

TEST_F(Dispositions, TerminatingSignalsEndTheProcessByThemselvesSilently) {
  // 33 is one of the two the host C library keeps for itself.
  for (int signal : {SIGTERM, 34, 33}) {
    const testsupport::ChildEnd end = testsupport::runChild(
        [&] {
          takeDefaultThroughTheChain(signal);
          syscall(SYS_tkill, syscall(SYS_gettid), signal);
          _exit(recorded == 0 ? 91 : 92);
        },
        true);
    EXPECT_EQ(end.status, 128 + signal) << signal;
    EXPECT_EQ(end.errorText, "") << signal;
  }
}

TEST_F(Dispositions, AStopSignalStopsTheProcessAndItsActionStaysForTheNextOne) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A group of its own beside its parent's: the host discards a stop signal's default
    // action in a group without a parent outside it in the session (an orphaned group), as
    // the test's own group may be.
    setpgid(0, 0);
    takeDefaultThroughTheChain(SIGTSTP);
    syscall(SYS_tkill, syscall(SYS_gettid), SIGTSTP);
    syscall(SYS_tkill, syscall(SYS_gettid), SIGTSTP);
    _exit(recorded);
  }
  int status = 0;
  for (int stop = 0; stop < 2; ++stop) {
    ASSERT_EQ(waitpid(child, &status, WUNTRACED), child);
    ASSERT_TRUE(WIFSTOPPED(status)) << stop << ": " << status;
    EXPECT_EQ(WSTOPSIG(status), SIGTSTP);
    kill(child, SIGCONT);
  }
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 2);
}

using DispositionsDeathTest = Dispositions;

int refuseToSend(int, int) {
  errno = EPERM;
  return -1;
}

TEST_F(DispositionsDeathTest, AReRaiseThatFailsIsAnInternalError) {
  ScopedLink<decltype(UtilitiesLinks::tkillSystemCall)> refuse(UtilitiesLinks::tkillSystemCall, &refuseToSend);
  siginfo_t info = infoOf(SIGTERM);
  EXPECT_EXIT(Fuse::sigHandlerDFL(&info, nullptr, context()), ::testing::ExitedWithCode(1),
              "failed to raise signal 15\\.");
}

// The subject's core files. The kernel's core pattern and core_uses_pid are files of the
// test's own, bound over them in a private mount namespace of the child (root only).

std::string directory;

// A writer that makes an image and writes a small file, saying on standard error what it
// saw: the name, and whether memoryMapLock was held and the block store dropped.
class FakeDumper : public CoreDumper {
 public:
  explicit FakeDumper(ThreadContext* context) : context(context) {}
  bool prepare(ThreadContext*, const siginfo_t*, std::uint64_t) override { return true; }
  bool writeToFile(const char* name) override {
    std::fprintf(stderr, "wrote %s%s%s\n", name, memoryMapLock == context->threadId ? " locked" : "",
                 context->currentPartition == nullptr && context->restartRequested != 0 ? " dropped" : "");
    std::ofstream(name) << "fake core";
    return true;
  }

 private:
  ThreadContext* context;
};

ThreadContext* dumperContext = nullptr;
CoreDumper* newFakeDumper() { return new FakeDumper(dumperContext); }
CoreDumper* newSubjectDumper() { return new SubjectCoreDumper(); }
bool notDumpable() { return false; }

// The re-raise: the core limit it finds goes to standard error; then the signal is sent,
// or, with stayAlive, the child ends with 7 (no core of the host's is wanted).
bool stayAlive = false;
int reportLimitThenSend(int tid, int signal) {
  struct rlimit limit;
  getrlimit(RLIMIT_CORE, &limit);
  std::fprintf(stderr, "limit %s%s\n", limit.rlim_cur == 0 ? "0" : "kept",
               limit.rlim_max == RLIM_INFINITY ? " hard kept" : "");
  std::fflush(stderr);
  if (stayAlive) _exit(7);
  return static_cast<int>(syscall(SYS_tkill, tid, signal));
}

void writeFile(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> filesIn(const std::string& path) {
  std::vector<std::string> names;
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) return names;
  while (dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  return names;
}

class CoreFiles : public Dispositions {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "binding over /proc/sys/kernel needs root";
    Dispositions::SetUp();
    char pattern[] = "/tmp/vexaCoreXXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    directory = pattern;
    ASSERT_EQ(mkdir((directory + "/work").c_str(), 0755), 0);
    dumperContext = context();
  }
  void TearDown() override {
    if (!directory.empty()) {
      for (const std::string& dir : {directory + "/work", directory})
        for (const std::string& name : filesIn(dir)) unlink((dir + "/" + name).c_str());
      rmdir((directory + "/work").c_str());
      rmdir(directory.c_str());
      directory.clear();
    }
    Dispositions::TearDown();
  }

  // In the child: the pattern and core_uses_pid 0 in place, the soft core limit as asked
  // (the hard one unlimited), the working directory inside the test's directory.
  static void prepareChild(const std::string& pattern, rlim_t softLimit) {
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) _exit(80);
    writeFile(directory + "/core_pattern", pattern);
    writeFile(directory + "/core_uses_pid", "0\n");
    if (mount((directory + "/core_pattern").c_str(), "/proc/sys/kernel/core_pattern", nullptr, MS_BIND, nullptr) != 0 ||
        mount((directory + "/core_uses_pid").c_str(), "/proc/sys/kernel/core_uses_pid", nullptr, MS_BIND, nullptr) !=
            0) {
      _exit(81);
    }
    const struct rlimit limit = {softLimit, RLIM_INFINITY};
    if (setrlimit(RLIMIT_CORE, &limit) != 0) _exit(82);
    if (chdir((directory + "/work").c_str()) != 0) _exit(83);
  }
};

// The subject's own faults take the road of the other core-dumping signals: no crash
// report, the core, then the signal.
TEST_F(CoreFiles, ADumpingSignalWritesTheSubjectsCoreAndEndsByTheSignalWithoutTheHostsCore) {
  for (int signal : {SIGQUIT, SIGSEGV, SIGBUS, 0x0e000000 | SIGSEGV}) {
    const int number = signal & 0xff;
    const testsupport::ChildEnd end = testsupport::runChild(
        [&] {
          prepareChild("core\n", RLIM_INFINITY);
          ScopedLink<decltype(FuseLinks::newSubjectCoreDumper)> dumper(FuseLinks::newSubjectCoreDumper, &newFakeDumper);
          ScopedLink<decltype(UtilitiesLinks::tkillSystemCall)> send(UtilitiesLinks::tkillSystemCall,
                                                                     &reportLimitThenSend);
          char buffer[8 + 4096];
          int named = number;
          const char* name = fuse.getCoreFileName(buffer, context(), &named);
          std::fprintf(stderr, "expected %s\n", name != nullptr ? name : "(none)");
          context()->currentPartition = reinterpret_cast<Partition*>(std::uintptr_t{0x1000});
          context()->restartRequested = 0;
          siginfo_t info = infoOf(signal, number == SIGQUIT ? SI_USER : SEGV_MAPERR);
          Fuse::sigHandlerDFL(&info, nullptr, context());
          _exit(93);
        },
        true);
    const std::string core = directory + "/work/core";
    EXPECT_EQ(end.status, 128 + number) << signal << ": " << end.errorText;
    EXPECT_NE(
        end.errorText.find("expected " + core + "\nwrote " + core + " locked dropped\n(core dumped)\nlimit 0 hard kept\n"),
        std::string::npos)
        << end.errorText;
    EXPECT_EQ(readFile(core), "fake core") << signal;
    // Nothing of the host's or the platform's own.
    EXPECT_EQ(filesIn(directory + "/work"), std::vector<std::string>{"core"}) << signal;
    unlink(core.c_str());
  }
}

TEST_F(CoreFiles, WhatIsWrittenAndSaidFollowsTheDumperThePatternAndTheLimits) {
  const struct {
    const char* what;
    const char* pattern;
    rlim_t softLimit;
    CoreDumper* (*dumper)();
    bool (*dumpable)();
    bool nativeCores;  // ALLOW_NATIVE_COREDUMPS
    const char* said;
    const char* limit;
    const char* contents;  // how the file starts, or null for none
  } rows[] = {
      {"native cores allowed", "core\n", RLIM_INFINITY, &newFakeDumper, nullptr, true, "(core dumped)\n",
       "limit kept hard kept\n", "fake core"},
      {"the subject's writer", "core\n", RLIM_INFINITY, &newSubjectDumper, nullptr, false, "(core dumped)\n",
       "limit 0 hard kept\n", "\177ELF\001\001\001"},
      {"a pattern for a program", "|/bin/false\n", RLIM_INFINITY, &newFakeDumper, nullptr, false,
       "(core dump failed!)\n", "limit 0 hard kept\n", nullptr},
      {"a soft limit of 0", "core\n", 0, &newFakeDumper, nullptr, false, "", "limit 0 hard kept\n", nullptr},
      // Nothing is attempted, and the host writes no core of the translator either.
      {"a process that may not dump", "core\n", RLIM_INFINITY, &newFakeDumper, &notDumpable, false, "",
       "limit 0 hard kept\n", nullptr},
  };
  for (const auto& row : rows) {
    const testsupport::ChildEnd end = testsupport::runChild(
        [&] {
          prepareChild(row.pattern, row.softLimit);
          ScopedLink<decltype(FuseLinks::newSubjectCoreDumper)> dumper(FuseLinks::newSubjectCoreDumper, row.dumper);
          ScopedLink<decltype(FuseLinks::isSuidDumpable)> dumpable(
              FuseLinks::isSuidDumpable, row.dumpable != nullptr ? row.dumpable : FuseLinks::isSuidDumpable);
          ALLOW_NATIVE_COREDUMPS = row.nativeCores;
          ScopedLink<decltype(UtilitiesLinks::tkillSystemCall)> send(UtilitiesLinks::tkillSystemCall,
                                                                     &reportLimitThenSend);
          stayAlive = true;
          siginfo_t info = infoOf(SIGQUIT);
          Fuse::sigHandlerDFL(&info, nullptr, context());
          _exit(93);
        },
        true);
    EXPECT_EQ(end.status, 7) << row.what << ": " << end.errorText;
    // What is said comes right before the re-raise.
    EXPECT_NE(end.errorText.find(std::string(row.said) + row.limit), std::string::npos)
        << row.what << ": " << end.errorText;
    if (*row.said == '\0') {
      EXPECT_EQ(end.errorText.find("(core"), std::string::npos) << row.what;
    }
    const std::string written = readFile(directory + "/work/core");
    if (row.contents != nullptr) {
      EXPECT_EQ(written.rfind(row.contents, 0), 0u) << row.what;
    } else {
      EXPECT_EQ(written, "") << row.what;
    }
    unlink((directory + "/work/core").c_str());
  }
}

// Ignored children.

TEST_F(Dispositions, WithTheHostIgnoringSigchldAChildIsReapedAtOnce) {
  inChild([&] {
    Bench::store32(AREA, 1);  // SIG_IGN
    Bench::fill(AREA + 4, 16, 0);
    ASSERT_FALSE(call(RT_SIGACTION, {SIGCHLD, AREA, 0, 8}).error);
    EXPECT_EQ(hostActionOf(SIGCHLD).handler, reinterpret_cast<void*>(SIG_IGN));
    const pid_t child = fork();
    if (child == 0) _exit(0);
    EXPECT_EQ(waitpid(child, nullptr, 0), -1);
    EXPECT_EQ(errno, ECHILD);
  });
}

// Waits until the child has ended, leaving it to be reaped.
void awaitEnd(pid_t child) {
  siginfo_t info;
  std::memset(&info, 0, sizeof info);
  waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT);
}

bool stillZombie(pid_t child) {
  siginfo_t info;
  std::memset(&info, 0, sizeof info);
  return waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT | WNOHANG) == 0 && info.si_pid == child;
}

TEST_F(Dispositions, IgnoringSigchldReapsTheChildItNamesOnly) {
  const pid_t first = fork();
  if (first == 0) _exit(0);
  const pid_t second = fork();
  if (second == 0) _exit(0);
  awaitEnd(first);
  awaitEnd(second);
  siginfo_t info = infoOf(SIGCHLD, CLD_EXITED);
  info.si_pid = first;
  EXPECT_EQ(Fuse::sigHandlerIGN(&info, nullptr, context()), REQUIRE_RESTART);
  EXPECT_FALSE(stillZombie(first));
  EXPECT_TRUE(stillZombie(second));
  EXPECT_EQ(waitpid(second, nullptr, 0), second);
}

TEST_F(Dispositions, OnlyWaitFailuresOtherThanNoChildAreLogged) {
  inChild([&] {
    char name[] = "/tmp/vexaLogXXXXXX";
    const int log = mkstemp(name);
    ASSERT_GE(log, 0);
    unlink(name);
    logFileHandler.fd = log;
    siginfo_t info = infoOf(SIGCHLD, CLD_EXITED);
    info.si_pid = 1;  // not a child: ECHILD
    EXPECT_EQ(Fuse::sigHandlerIGN(&info, nullptr, context()), REQUIRE_RESTART);
    info.si_pid = INT_MIN;  // refused by the kernel: ESRCH
    EXPECT_EQ(Fuse::sigHandlerIGN(&info, nullptr, context()), REQUIRE_RESTART);
    std::string text(4096, '\0');
    text.resize(static_cast<std::size_t>(pread(log, &text[0], text.size(), 0)));
    EXPECT_NE(text.find("Error in waitpid: 3."), std::string::npos) << text;
    EXPECT_EQ(text.find("Error in waitpid: 10."), std::string::npos) << text;
  });
}

}  // namespace
