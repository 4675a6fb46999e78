// The daemon link across vfork and fork, with the real daemon and real child processes.
// Each test runs as process 1 of its own pid and mount namespaces.
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "../jxDaemon/client/ClientTestSupport.h"
#include "../support/DaemonEndToEnd.h"
#include "fuse/common/Fuse.h"
#include "fuse/syscalls-linux26-Tppc64/HostVfork.h"
#include "jxDaemon/client/DaemonClientLinks.h"
#include "jxDaemon/client/Listener.h"
#include "jxDaemon/client/QuenlarkServerChannel.h"
#include "subjectMachineStateManager/common/ThreadContext.h"

namespace {

using namespace daemontest;

bool threadExists(std::uint32_t tid) { return syscall(SYS_tkill, static_cast<int>(tid), 0) == 0; }

bool closesOnExec(int fd) { return (fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0; }

class DaemonHandOverTest : public DaemonEndToEndTest {
 protected:
  static void SetUpTestSuite() { clienttest::installWakeUpAction(); }
  void SetUp() override {
    DaemonEndToEndTest::SetUp();
    savedFuse = theFuse;
    theFuse = &fuse;
  }
  void TearDown() override {
    theFuse = savedFuse;
    DaemonEndToEndTest::TearDown();
  }
  // The first thread's channel with its listener running, recorded as the start records it.
  void connect() {
    channel = clienttest::connectFirstThread(&context);
    fuse.listenerThreadId = static_cast<std::uint32_t>(channel->listener->listenerThreadId);
    fuse.listenerContext = channel->listener->context;
  }

  ScopedDaemonClientLinks links;
  Fuse fuse;
  BaseFuse* savedFuse = nullptr;
  QuenlarkServerChannel* channel = nullptr;
  ThreadContext* context = nullptr;
};

struct VforkPair {
  ThreadContext* parent;
  ThreadContext* child;
};

// The vfork child: its own listener, then the failed-execve path's new one. The exit status
// carries a bit for every check that failed.
[[noreturn]] void vforkChild(void* argument) {
  VforkPair* pair = static_cast<VforkPair*>(argument);
  Fuse::reconnectDaemonAfterVfork(pair->parent, pair->child, 50);
  QuenlarkServerChannel* own = pair->child->serverChannel;
  int failures = 0;
  if (own->listener == nullptr || own->listener->pollTimeout != 50) failures |= 1;
  const std::uint32_t first = theFuse->listenerThreadId;
  if (own->listener == nullptr || first != static_cast<std::uint32_t>(own->listener->listenerThreadId) ||
      !threadExists(first))
    failures |= 2;
  if (own->myPid != static_cast<pid_t>(syscall(SYS_getpid))) failures |= 4;
  Fuse::restartDaemonListener(pair->child);
  if (theFuse->listenerThreadId == first || !threadExists(theFuse->listenerThreadId)) failures |= 8;
  if (theFuse->listenerContext != own->listener->context) failures |= 16;
  _exit(failures);
}

TEST_F(DaemonHandOverTest, AVforkChildRunsItsOwnListenerAndTheParentTakesItsOwnBack) {
  ASSERT_EQ(start().status, 0);
  connect();
  const std::uint32_t parentListener = fuse.listenerThreadId;
  ThreadContext* child = new ThreadContext();
  child->initialise();
  Fuse::createServerChannelForChild(context, child);
  ASSERT_NE(child->serverChannel, nullptr);
  ASSERT_NE(child->serverChannel, channel);
  EXPECT_FALSE(closesOnExec(channel->ctrlFD)) << "the child's execve keeps the parent's connection";

  // Made from the newest thread: the emulator numbers a forked child's threads after it.
  VforkPair pair{context, child};
  pid_t pid = -1;
  std::thread vforker([&] {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    pid = HostVfork::start({&vforkChild, nullptr, &pair});
  });
  vforker.join();
  ASSERT_GT(pid, 0);
  int status = -1;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0) << "failed checks in the child (bits)";

  // The child's listener lived in the child only: nothing of it is stopped here.
  Fuse::cycleDaemonListenerForVfork(context, child->serverChannel);
  EXPECT_EQ(fuse.listenerThreadId, parentListener);
  EXPECT_EQ(fuse.listenerContext, channel->listener->context);
  EXPECT_TRUE(threadExists(parentListener));
  EXPECT_TRUE(closesOnExec(channel->ctrlFD));

  // A listener without a context of its own is named -2.
  ThreadContext* listenerContext = channel->listener->context;
  channel->listener->context = nullptr;
  Fuse::cycleDaemonListenerForVfork(context, nullptr);
  EXPECT_EQ(fuse.listenerThreadId, static_cast<std::uint32_t>(-2));
  EXPECT_EQ(fuse.listenerContext, nullptr);
  channel->listener->context = listenerContext;
}

TEST_F(DaemonHandOverTest, AForkedChildTakesOverItsChannelWithAListenerOfItsOwn) {
  ASSERT_EQ(start().status, 0);
  connect();
  const std::uint32_t parentListener = fuse.listenerThreadId;
  pid_t forked = clienttest::forkFromNewThread([&] {
    Fuse::reconnectDaemonAfterFork(context);
    int failures = 0;
    if (fuse.listenerThreadId == parentListener) failures |= 1;
    if (!threadExists(fuse.listenerThreadId)) failures |= 2;
    if (channel->myPid != static_cast<pid_t>(syscall(SYS_getpid))) failures |= 4;
    if (fuse.listenerContext != channel->listener->context) failures |= 8;
    return failures;
  });
  int status = -1;
  ASSERT_EQ(waitpid(forked, &status, 0), forked);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0) << "failed checks in the child (bits)";
  EXPECT_EQ(fuse.listenerThreadId, parentListener);
}

}  // namespace
