/*
 * Checks the queries that tell whether a pid is gone, a zombie or a live translator client, using
 * real child processes held in a known state and a temporary client directory. The helpers make a
 * reaped, a sleeping or a zombie child. The directory tests point JxdSwitches::serverPath at their
 * own directory and must call makeDaemonPaths after each change, since the queries work from the
 * paths it builds.
 */
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "jxDaemon/common/DaemonLinkSwitches.h"
#include "jxDaemon/common/DaemonPaths.h"
#include "jxDaemon/common/linux26/ProcessQueries.h"

namespace {

// A child that has ended and been reaped: its pid names no process.
pid_t reapedChildPid() {
  pid_t child = fork();
  if (child == 0) _exit(0);
  waitpid(child, nullptr, 0);
  return child;
}

// A child that sleeps (after taking `name`, when given) until it is killed.
pid_t sleepingChild(const char* name) {
  // The child writes its byte only after taking the name, and the parent's read blocks until then,
  // so a caller never sees the child under its old name.
  int ready[2];
  if (pipe(ready) != 0) return -1;
  pid_t child = fork();
  if (child == 0) {
    if (name != nullptr) prctl(PR_SET_NAME, name, 0, 0, 0);
    char byte = 1;
    if (write(ready[1], &byte, 1) != 1) _exit(2);
    for (;;) pause();
  }
  char byte;
  if (read(ready[0], &byte, 1) != 1) child = -1;
  close(ready[0]);
  close(ready[1]);
  return child;
}

// Waits until `child` has ended without reaping it.
void waitUntilZombie(pid_t child) {
  siginfo_t info;
  // WNOWAIT leaves the child a zombie, so its state can still be read; the caller must reap it
  // with waitpid afterwards.
  waitid(P_PID, child, &info, WEXITED | WNOWAIT);
}

TEST(ProcessHasGone, OnlyAMissingProcessHasGone) {
  EXPECT_FALSE(processHasGone(getpid()));
  EXPECT_TRUE(processHasGone(reapedChildPid()));
  // A process we may not signal (EPERM) still exists.
  pid_t child = fork();
  // Giving up root makes signalling process 1 fail with EPERM. Exit status 2 means that setuid
  // failed, 1 that process 1 was taken for gone, and 0 is the pass.
  if (child == 0) {
    if (setuid(65534) != 0) _exit(2);
    _exit(processHasGone(1) ? 1 : 0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(IsZombieProcess, ReadsTheStateOfAChild) {
  pid_t sleeper = sleepingChild(nullptr);
  ASSERT_GT(sleeper, 0);
  EXPECT_FALSE(isZombieProcess(sleeper));
  kill(sleeper, SIGKILL);
  waitUntilZombie(sleeper);
  EXPECT_TRUE(isZombieProcess(sleeper));
  waitpid(sleeper, nullptr, 0);
  EXPECT_TRUE(isZombieProcess(sleeper));  // no /proc entry
}

TEST(IsZombieProcess, ANameThatLooksLikeAStateIsNotTheState) {
  // The stat entry in /proc puts the name in parentheses before the state letter, so a parser that
  // stops at the first closing parenthesis would read this name's Z as the state.
  pid_t sleeper = sleepingChild("a) Z b");
  ASSERT_GT(sleeper, 0);
  EXPECT_FALSE(isZombieProcess(sleeper));
  kill(sleeper, SIGKILL);
  waitUntilZombie(sleeper);
  EXPECT_TRUE(isZombieProcess(sleeper));
  waitpid(sleeper, nullptr, 0);
}

// A client directory holding entries for a live pid, a reaped pid and a dot entry.
class TranslatorClientsTest : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vexa-clients-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    directory = pattern;
    livePid = getpid();
    gonePid = reapedChildPid();
    for (std::string name : {std::to_string(livePid), std::to_string(gonePid), std::string(".x")}) {
      ASSERT_EQ(mkdir((directory + "/" + name).c_str(), 0755), 0);
    }
    serverPath = directory;
    // The switch points into the fixture's own string, so TearDown clears it before that string is
    // destroyed.
    JxdSwitches::serverPath = &serverPath[0];
    ASSERT_EQ(makeDaemonPaths(), 1);
  }
  void TearDown() override {
    JxdSwitches::serverPath = nullptr;
    std::string command = "rm -rf " + directory;
    EXPECT_EQ(std::system(command.c_str()), 0);
  }
  std::string directory;
  std::string serverPath;
  pid_t livePid;
  pid_t gonePid;
};

TEST_F(TranslatorClientsTest, OnlyLiveClientsCount) {
  EXPECT_TRUE(isLiveTranslatorClient(livePid));
  EXPECT_FALSE(isLiveTranslatorClient(gonePid));
  EXPECT_FALSE(isLiveTranslatorClient(1));  // alive, but no entry
  // With true the pid is taken from a full socket path, between the client prefix and the next
  // slash; with false the text is the bare directory name.
  EXPECT_EQ(pidFromClientName((std::string(daemonPaths.clientPrefix) + "4242/s").c_str(), true), 4242);
  EXPECT_EQ(pidFromClientName("77", false), 77);

  std::unique_ptr<Lite_Array<int>> clients(listLiveTranslatorClients(4242));
  ASSERT_EQ(clients->used, 1u);
  EXPECT_EQ((*clients)[0], livePid);
  EXPECT_EQ(clients->capacity, 200u);
}

TEST_F(TranslatorClientsTest, AnUnreadableDirectoryHoldsNoClient) {
  std::string missing = directory + "/missing";
  JxdSwitches::serverPath = &missing[0];
  ASSERT_EQ(makeDaemonPaths(), 1);
  EXPECT_FALSE(isLiveTranslatorClient(livePid));
  std::unique_ptr<Lite_Array<int>> clients(listLiveTranslatorClients(4242));
  ASSERT_EQ(clients->used, 1u);
  // With no directory to read, the pid passed in comes back as the only entry; in the readable
  // directory above, 4242 was not listed.
  EXPECT_EQ((*clients)[0], 4242);
}

}  // namespace
