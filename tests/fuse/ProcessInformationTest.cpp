// Process information: on a fixture /proc tree (status files, task directories, exe
// links) with a scripted tgkill, and live against the host's /proc.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "SyscallBench.h"
#include "WorldFixture.h"
#include "fuse/common/Fuse.h"
#include "fuse/syscalls-Slinux/ProcessInformation.h"
#include "fuse/syscalls-Slinux/SyscallLinks.h"

namespace {

// tgkill(tgid, tid, 0) succeeds for the pairs in `live`; every call is recorded.
std::set<std::pair<int, int>> live;
// A vector keeps the order of the calls and any repeats, so a test can compare the exact sequence
// of probes. SetUp empties it together with live.
std::vector<std::pair<int, int>> probes;
// The signal argument is ignored. A pair missing from live fails with ESRCH, as the kernel reports
// a thread that doesn't exist in the given group.
int scriptedTgkill(std::int32_t tgid, std::int32_t tid, int) {
  probes.emplace_back(tgid, tid);
  if (live.count({tgid, tid}) != 0) return 0;
  errno = ESRCH;
  return -1;
}
// Both ids of the unreadable-status test, leader 7 and thread 9, lie below this limit.
long smallPidMax() { return 20; }

// Writes the same number as Tgid and Pid, so the text describes a group leader. Tests that need
// the two to differ write their own text.
std::string status(const std::string& state, int tgid, int ppid) {
  return "Name:\tx\nUmask:\t0022\nState:\t" + state + "\nTgid:\t" + std::to_string(tgid) + "\nNgid:\t0\nPid:\t" +
         std::to_string(tgid) + "\nPPid:\t" + std::to_string(ppid) + "\nTracerPid:\t0\n";
}

// The fixture tree P: P/self/exe and P/<pid>/{status, task/<tids>, exe}; the translator's
// executable is P/translator, another program P/other.
class ProcFixture : public WorldFixture {
 protected:
  // The links replaced here are process-wide, so the old values are kept for TearDown. The base
  // SetUp runs first because the paths below are built on root.
  void SetUp() override {
    WorldFixture::SetUp();
    proc = root + "/proc";
    makeDirectory("proc/self");
    writeFile("proc/translator", "");
    writeFile("proc/other", "");
    // This link makes P/translator the program of the current process. A fixture process whose exe
    // leads to the same file counts as running the translator; one linked to P/other doesn't.
    makeLink(proc + "/translator", "proc/self/exe");
    savedDirectory = SyscallLinks::procDirectory;
    // The link keeps a pointer into the string's own buffer, so proc must not change while the
    // link is installed.
    SyscallLinks::procDirectory = proc.c_str();
    savedTgkill = SyscallLinks::tgkill;
    SyscallLinks::tgkill = &scriptedTgkill;
    savedPidMax = SyscallLinks::readPidMax;
    SyscallLinks::readPidMax = &smallPidMax;
    live.clear();
    probes.clear();
    own = getpid();
  }
  // The links go back before the base class tears down its tree, so none of them points at the
  // fixture by then.
  void TearDown() override {
    SyscallLinks::procDirectory = savedDirectory;
    SyscallLinks::tgkill = savedTgkill;
    SyscallLinks::readPidMax = savedPidMax;
    WorldFixture::TearDown();
  }

  void writeFile(const std::string& relative, const std::string& text) {
    FILE* file = std::fopen((root + "/" + relative).c_str(), "w");
    // A failed ASSERT returns only from this helper. The test that called it is marked as failed
    // but goes on running.
    ASSERT_NE(file, nullptr) << relative;
    std::fputs(text.c_str(), file);
    std::fclose(file);
  }
  // A process directory: its status, its threads (none: no task directory) and its exe.
  void process(int pid, const std::string& statusText, int threads, const char* exe = "other") {
    const std::string directory = "proc/" + std::to_string(pid);
    makeDirectory(directory);
    // Empty text creates no status file, which leaves the name free for a test to put a directory
    // there.
    if (!statusText.empty()) writeFile(directory + "/status", statusText);
    if (threads > 0) makeDirectory(directory + "/task");
    // Thread ids count up from the pid: process 200 with two threads gets task/200 and task/201.
    for (int i = 0; i < threads; ++i) makeDirectory(directory + "/task/" + std::to_string(pid + i));
    makeLink(proc + "/" + exe, directory + "/exe");
  }

  std::string proc;
  int own = 0;
  const char* savedDirectory = nullptr;
  int (*savedTgkill)(std::int32_t, std::int32_t, int) = nullptr;
  long (*savedPidMax)() = nullptr;
};

TEST_F(ProcFixture, InitIsKnownWithoutLooking) {
  // With no directory to read and no probe recorded, the answer for pid 1 can only come from the
  // number itself. TearDown undoes this second change of the link.
  SyscallLinks::procDirectory = "/nonexistent";
  ProcessInformation information(1, 0);
  information.determineProcessKind();
  EXPECT_EQ(information.kind, ProcessInformation::INIT_PROCESS);
  EXPECT_TRUE(probes.empty());
}

// The status file's lines are found by their labels in every layout.
TEST_F(ProcFixture, StatusLayouts) {
  const std::vector<std::pair<const char*, std::string>> layouts = {
      {"with SleepAVG", "Name:\tx\nState:\tS (sleeping)\nSleepAVG:\t98%\nTgid:\t40\nPid:\t50\nPPid:\t1\nTracerPid:\t0\n"},
      {"without SleepAVG", "Name:\tx\nState:\tS (sleeping)\nTgid:\t40\nPid:\t50\nPPid:\t1\nTracerPid:\t0\n"},
      {"with Umask and Ngid",
       "Name:\tx\nUmask:\t0022\nState:\tS (sleeping)\nTgid:\t40\nNgid:\t0\nPid:\t50\nPPid:\t1\nTracerPid:\t0\n"},
  };
  int pid = 50;
  for (const auto& layout : layouts) {
    SCOPED_TRACE(layout.first);
    // Each layout gets a fresh directory, 51 to 53. The texts give Tgid 40 and Pid 50, so a thread
    // group of 40 shows that the value came from the Tgid line and not from a neighbouring label
    // or the directory name.
    process(++pid, layout.second, 0);
    ProcessInformation information(pid, 0);
    information.determineProcessKind();
    EXPECT_EQ(information.threadGroup, 40);
    EXPECT_EQ(information.state, ProcessInformation::SLEEPING);
    EXPECT_EQ(information.kind, ProcessInformation::OTHER_PROCESS);
  }
}

TEST_F(ProcFixture, MissingAndUnreadableStatus) {
  {
    ProcessInformation information(60, 0);
    information.determineProcessKind();
    EXPECT_EQ(information.kind, ProcessInformation::UNKNOWN);
    EXPECT_EQ(information.state, ProcessInformation::DEAD);
    // With no status file, one probe of the pid as its own leader is made. It fails because live
    // is empty, so the process is reported as dead and of unknown kind.
    EXPECT_EQ(probes, (std::vector<std::pair<int, int>>{{60, 60}}));
  }
  {
    // A thread whose status cannot be read: found through its leader.
    process(9, "", 0);
    // A directory in place of the file exists but can't be read as text. The group then has to
    // come from tgkill, which succeeds only for the pair (7, 9), so 7 is the leader found.
    makeDirectory("proc/9/status");
    live = {{7, 9}};
    ProcessInformation information(9, 0);
    information.determineProcessKind();
    EXPECT_EQ(information.threadGroup, 7);
    EXPECT_EQ(information.kind, ProcessInformation::OTHER_PROCESS);
  }
}

TEST_F(ProcFixture, HelperProcessesAreCountedAsTheirTranslator) {
  // Process 100 has one thread, runs the translator and has the two-threaded translator 200 as its
  // parent, so it is counted as 200. The other processes each change one of these conditions, or
  // have this process as the parent.
  process(200, status("S (sleeping)", 200, 1), 2, "translator");
  process(100, status("S (sleeping)", 100, 200), 1, "translator");
  process(110, status("S (sleeping)", 110, own), 1, "translator");
  process(own, status("R (running)", own, 1), 2, "translator");
  process(120, status("S (sleeping)", 120, 1), 0, "translator");
  process(130, status("S (sleeping)", 130, 200), 2, "translator");
  process(140, status("S (sleeping)", 140, 200), 1, "other");

  syscallbench::Bench bench;
  struct Case {
    const char* name;
    int pid;
    bool registered;
    int expected;
  };
  const Case cases[] = {
      {"a helper of a two-threaded translator", 100, false, 200},
      {"a helper of this process without a context for it", 110, false, 110},
      {"a helper of this process with one", 110, true, own},
      {"no task directory", 120, false, 120},
      {"two threads", 130, false, 130},
      {"another program", 140, false, 140},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.registered) {
      bench.registerWithThreadManager();
      // For a child of this process the file tree isn't enough: 110 is counted as own only when
      // the thread manager holds a context under its id, and otherwise stays 110.
      bench.threadManager->contexts.findOrAdd(static_cast<std::uint32_t>(c.pid)) = bench.context;
    }
    ProcessInformation information(c.pid, 0);
    EXPECT_EQ(information.readTaskAndExe(c.pid, own), c.expected);
    // The entry is taken out again so that the cases after this one run without it.
    if (c.registered) bench.threadManager->contexts.doDeleteFirst(static_cast<std::uint32_t>(c.pid));
  }
}

TEST_F(ProcFixture, AProcessMadeByCloneAsksTheThreadManager) {
  process(150, status("S (sleeping)", 150, 1), 0);
  process(160, status("S (sleeping)", 160, 1), 0);
  // Both processes answer the probe and have the same kind of status, so the registered context is
  // what separates them: 150 becomes THIS_PROCESS and 160 OTHER_PROCESS.
  live = {{150, 150}, {160, 160}};
  syscallbench::Bench bench;
  bench.registerWithThreadManager();
  bench.threadManager->contexts.findOrAdd(150) = bench.context;
  ProcessInformation registered(150, 2);
  registered.determineProcessKind();
  bench.threadManager->contexts.doDeleteFirst(150);
  EXPECT_EQ(registered.kind, ProcessInformation::THIS_PROCESS);
  ProcessInformation other(160, 2);
  other.determineProcessKind();
  EXPECT_EQ(other.kind, ProcessInformation::OTHER_PROCESS);
}

TEST_F(ProcFixture, StatesAsLettersAndTexts) {
  struct Case {
    std::string line;  // "" for a status file without a readable state
    char letter;
    const char* text;
  };
  const Case cases[] = {
      {"R (running)", 'R', "R (running)"},   {"S (sleeping)", 'S', "S (sleeping)"},
      {"T (stopped)", 'T', "T (stopped)"},   {"Z (zombie)", 'Z', "Z (zombie)"},
      {"D (disk sleep)", 'D', "D (disk sleep)"}, {"X (dead)", 'X', "X (dead)"},
      {"t (tracing stop)", 't', "t (tracing stop)"}, {"", 'X', "X (dead)"},
  };
  int pid = 300;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // Only the directory and exe link are made here; the status is added next, as a file for a
    // case with a state line and as a directory for the empty one. The unreadable status must come
    // out as dead, with letter X.
    process(++pid, "", 0);
    if (c.line.empty())
      makeDirectory("proc/" + std::to_string(pid) + "/status");
    else
      writeFile("proc/" + std::to_string(pid) + "/status", status(c.line, pid, 1));
    ProcessInformation information(pid, 0);
    // The state is asked for on a fresh object, without a call to determineProcessKind first. Case
    // matters in the letters: 'T' is stopped and 't' is a tracing stop.
    EXPECT_EQ(information.getStateAsChar(), c.letter);
    EXPECT_STREQ(information.getStateAsString(), c.text);
  }
}

// Against the host: this process and its threads, its parent, a reaped child and the
// daemon listener thread.
TEST(ProcessInformationLive, TheHostsProcesses) {
  // Both variables are shared with the second thread, so they are atomic. A nonzero id tells this
  // thread that the other is running, and done tells the other to finish.
  std::atomic<int> secondTid{0};
  std::atomic<bool> done{false};
  std::thread second([&] {
    secondTid = static_cast<int>(syscall(SYS_gettid));
    while (!done) usleep(1000);
  });
  while (secondTid == 0) usleep(1000);

  const pid_t child = fork();
  // After a fork in a threaded process the child has only the calling thread. It leaves through
  // _exit at once, which skips exit handlers and the rest of the test run.
  if (child == 0) _exit(0);
  ASSERT_GT(child, 0);
  int childStatus = 0;
  // Waiting removes the child's zombie entry. Until then /proc would still list it, and it would
  // not count as gone.
  ASSERT_EQ(waitpid(child, &childStatus, 0), child);

  struct Case {
    const char* name;
    int pid;
    int kind;
  };
  const Case cases[] = {
      {"own pid", getpid(), ProcessInformation::THIS_PROCESS},
      {"a second thread", secondTid, ProcessInformation::THIS_PROCESS},
      {"the parent", getppid(), ProcessInformation::OTHER_PROCESS},
      {"a reaped child", child, ProcessInformation::UNKNOWN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProcessInformation information(c.pid, 0);
    information.determineProcessKind();
    EXPECT_EQ(information.kind, c.kind);
  }
  ProcessInformation reaped(child, 0);
  reaped.determineProcessKind();
  EXPECT_EQ(reaped.state, ProcessInformation::DEAD);

  Fuse fuse;
  BaseFuse* saved = theFuse;
  // The same thread was THIS_PROCESS in the loop above. Once a Fuse names it as the listener, it
  // is expected to be UNKNOWN.
  theFuse = &fuse;
  fuse.listenerThreadId = static_cast<std::uint32_t>(secondTid.load());
  ProcessInformation listener(secondTid, 0);
  listener.determineProcessKind();
  // The global is restored before the check and before the local Fuse goes out of scope, so it
  // never points at a destroyed object.
  theFuse = saved;
  EXPECT_EQ(listener.kind, ProcessInformation::UNKNOWN);

  // The flag must be set before the join, or the thread would sleep in its loop forever. The join
  // must come before the end of the function because the thread uses the two atomics by reference.
  done = true;
  second.join();
}

}  // namespace
