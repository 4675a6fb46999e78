#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <vector>

#include <gtest/gtest.h>

#include "fuse/syscalls-linux26-Tppc64/HostVfork.h"

namespace {

// What a child does: writes a byte to a pipe and ends with status 5, or executes a program
// that runs until it is killed.
struct ChildPlan {
  int reportFd;
  bool executes;
  volatile int childWrote;
};

void runChild(void* argument) {
  ChildPlan* plan = static_cast<ChildPlan*>(argument);
  plan->childWrote = 1;
  if (plan->executes) {
    execl("/bin/sleep", "sleep", "600", static_cast<char*>(nullptr));
    _exit(127);
  }
  const char byte = 'c';
  if (write(plan->reportFd, &byte, 1) != 1) _exit(9);
  _exit(5);
}

pid_t seenBeforeWait = 0;
void recordChild(void*, pid_t child) { seenBeforeWait = child; }

// The process's open descriptors, up to its limit (at most 65536).
std::vector<int> openDescriptors() {
  long limit = sysconf(_SC_OPEN_MAX);
  if (limit < 0 || limit > 65536) limit = 65536;
  std::vector<int> open;
  for (int fd = 0; fd < limit; ++fd) {
    if (fcntl(fd, F_GETFD) != -1) open.push_back(fd);
  }
  return open;
}

int exitStatusOf(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

TEST(HostVforkTest, TheParentGoesOnOnlyOnceTheChildHasEnded) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  ChildPlan plan{ends[1], false, 0};
  seenBeforeWait = 0;
  const pid_t pid = HostVfork::start({&runChild, &recordChild, &plan});
  ASSERT_GT(pid, 0);
  // The child's byte is there without waiting.
  ASSERT_EQ(fcntl(ends[0], F_SETFL, O_NONBLOCK), 0);
  char byte = 0;
  EXPECT_EQ(read(ends[0], &byte, 1), 1);
  EXPECT_EQ(byte, 'c');
  EXPECT_EQ(exitStatusOf(pid), 5);
  close(ends[0]);
  close(ends[1]);
  // A child in the parent's memory changes it; a copy does not, and then the parent's side
  // ran with the child's pid before the wait.
  EXPECT_EQ(plan.childWrote, HostVfork::sharesMemory() ? 1 : 0);
  EXPECT_EQ(seenBeforeWait, HostVfork::sharesMemory() ? 0 : pid);
}

TEST(HostVforkTest, TheParentGoesOnOnceTheChildHasExecutedAProgram) {
  ChildPlan plan{-1, true, 0};
  const pid_t pid = HostVfork::start({&runChild, nullptr, &plan});
  ASSERT_GT(pid, 0);
  int status = 0;
  // The program still runs.
  EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0);
  kill(pid, SIGKILL);
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFSIGNALED(status));
}

TEST(HostVforkTest, TheWaitLeavesNoDescriptorOpen) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  const std::vector<int> before = openDescriptors();
  ChildPlan plan{ends[1], false, 0};
  const pid_t pid = HostVfork::start({&runChild, nullptr, &plan});
  ASSERT_GT(pid, 0);
  EXPECT_EQ(exitStatusOf(pid), 5);
  EXPECT_EQ(openDescriptors(), before);
  close(ends[0]);
  close(ends[1]);
}
