/*
 * Checks the thread-signal helpers both against counting fakes and against the real kernel. The
 * fixture swaps the tkill system call and the back-off primitives for functions that only count,
 * so the retry loop of tkillWithRetries runs without real signals or pauses and is judged by how
 * often it called each. The counters are file-wide because the replaced hooks are plain function
 * pointers, which carry no state. The remaining tests use the real system calls, and fork a child
 * wherever a signal is meant to kill.
 */
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include <gtest/gtest.h>

#include "utilities/common/LockBackoff.h"
#include "utilities/common/ThreadSignals.h"
#include "utilities/common/UtilitiesLinks.h"

namespace {
int tkillCalls = 0;
// A negative count is never used up, so the fake then refuses every call; a positive one drops by
// one per refusal.
int refusalsLeft = 0;
int refusalErrno = EAGAIN;
int yields = 0, sleeps = 0;

int refusingTkill(int, int) {
  tkillCalls += 1;
  if (refusalsLeft == 0) return 0;
  if (refusalsLeft > 0) refusalsLeft -= 1;
  errno = refusalErrno;
  return -1;
}

class TkillSeam : public ::testing::Test {
 protected:
  void SetUp() override {
    // These hooks are global to the process, so TearDown has to put them back or later tests would
    // use the fakes.
    savedTkill = UtilitiesLinks::tkillSystemCall;
    savedPrimitives = LockBackoff::primitives;
    savedYields = NUMBER_OF_SPINLOCK_YIELDS_BEFORE_SLEEPING;
    UtilitiesLinks::tkillSystemCall = &refusingTkill;
    LockBackoff::primitives = {+[] { yields += 1; }, +[](long) { sleeps += 1; }};
    // The expected yields and sleeps in the case table hold only for this threshold.
    NUMBER_OF_SPINLOCK_YIELDS_BEFORE_SLEEPING = 5;
    tkillCalls = yields = sleeps = 0;
  }
  void TearDown() override {
    UtilitiesLinks::tkillSystemCall = savedTkill;
    LockBackoff::primitives = savedPrimitives;
    NUMBER_OF_SPINLOCK_YIELDS_BEFORE_SLEEPING = savedYields;
  }
  int (*savedTkill)(int, int) = nullptr;
  LockBackoff::Primitives savedPrimitives{};
  std::int32_t savedYields = 0;
};
}  // namespace

TEST_F(TkillSeam, RetriesOnlyOnEagainWithTheLockBackoff) {
  struct Case {
    int refusals;
    int error;
    int result;
    int calls;
    int yields;
    int sleeps;
  };
  const Case cases[] = {
      {0, EAGAIN, 0, 1, 0, 0},               // accepted at once
      {3, EAGAIN, 0, 4, 3, 0},               // three refusals, three back-off pauses
      {16, EAGAIN, 0, 17, 16, 2},            // 5 yields, then a sleep after every 10 more
      {1, ESRCH, -1, 1, 0, 0},               // other errors are not retried
      {-1, EAGAIN, -1, 10001, 10000, 1000},  // gives up after 10000 retries
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.refusals);
    // SetUp runs once per test, not per case, so the counters are cleared here as well.
    tkillCalls = yields = sleeps = 0;
    refusalsLeft = c.refusals;
    refusalErrno = c.error;
    EXPECT_EQ(tkillWithRetries(1234, SIGUSR1), c.result);
    EXPECT_EQ(tkillCalls, c.calls);
    EXPECT_EQ(yields, c.yields);
    EXPECT_EQ(sleeps, c.sleeps);
  }
}

TEST(ThreadSignals, ThreadIdIsTheKernelsAndTkillReachesTheThread) {
  EXPECT_EQ(getThreadId(), static_cast<int>(syscall(SYS_gettid)));
  // Signal 0 delivers nothing and only checks that the thread exists.
  EXPECT_EQ(tkillThread(getThreadId(), 0), 0);
  EXPECT_EQ(tkillThread(-5, 0), -1);
  EXPECT_EQ(errno, EINVAL);
}

TEST(ThreadSignals, RaiseWithDefaultActionKillsEvenWhenBlockedOrIgnored) {
  // Setup 0 keeps the default action, 1 ignores the signal, and 2 blocks it and installs a
  // handler.
  for (int setup = 0; setup < 3; ++setup) {
    SCOPED_TRACE(setup);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (setup == 1) signal(SIGUSR1, SIG_IGN);
      if (setup == 2) {
        sigset_t blocked;
        sigemptyset(&blocked);
        sigaddset(&blocked, SIGUSR1);
        sigprocmask(SIG_BLOCK, &blocked, nullptr);
        signal(
            SIGUSR1, +[](int) { _exit(3); });
      }
      raiseWithDefaultAction(SIGUSR1);
      // Reached only if the signal did not kill the child; a normal exit then makes WIFSIGNALED
      // false in the parent, as does the handler's _exit(3).
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status));
    if (WIFSIGNALED(status)) {
      EXPECT_EQ(WTERMSIG(status), SIGUSR1);
    }
  }
}
