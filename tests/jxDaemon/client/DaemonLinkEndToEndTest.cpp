// A translator process's channel against the real daemon. Each test runs as process 1 of
// its own pid and mount namespaces, as the daemon's own end-to-end tests do.
#include <sched.h>
#include <sys/syscall.h>

#include <memory>

#include "../../support/DaemonEndToEnd.h"
#include "ClientTestSupport.h"
#include "jxDaemon/client/DaemonClientLinks.h"
#include "jxDaemon/client/JxdRequestManager.h"
#include "jxDaemon/client/Listener.h"
#include "jxDaemon/client/QuenlarkServerChannel.h"
#include "jxDaemon/common/DaemonLinkSwitches.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/exceptions/common/InterpOnlySignal.h"

namespace {

using namespace daemontest;

class DaemonLinkEndToEndTest : public DaemonEndToEndTest {
 protected:
  static void SetUpTestSuite() { clienttest::installWakeUpAction(); }
  void SetUp() override {
    DaemonEndToEndTest::SetUp();
    JxdRequestManager::reset();
  }
  void TearDown() override {
    delete channel;
    channel = nullptr;
    delete context;
    context = nullptr;
    JxdRequestManager::reset();
    DaemonEndToEndTest::TearDown();
  }
  // This process's channel, its listener running.
  void connect() {
    channel = new QuenlarkServerChannel();
    context = new ThreadContext();
    context->serverChannel = channel;
    channel->createListener(context, 0, -1);
    channel->listener->letStart();
  }
  static pid_t rawPid() { return static_cast<pid_t>(syscall(SYS_getpid)); }

  ScopedDaemonClientLinks links;
  QuenlarkServerChannel* channel = nullptr;
  ThreadContext* context = nullptr;
};

TEST_F(DaemonLinkEndToEndTest, TheDaemonReachesTheSocketAndIsBelieved) {
  ASSERT_EQ(start().status, 0);
  umask(077);
  connect();
  struct stat socketFile;
  ASSERT_EQ(stat(channel->myAddress.sun_path, &socketFile), 0);
  EXPECT_NE(socketFile.st_mode & 0002, 0u);
  EXPECT_EQ(channel->daemonUid, static_cast<std::int64_t>(daemonUid()));

  // Hints stored by a raw request of this client come back through the channel.
  RawClient raw(false);
  raw.stamp = channel->stamp;
  std::uint32_t pairs[] = {2, 1, 1, 4};
  JxCommHeader set = raw.header(SERVICE_PERSISTENT_HINTS, QSMSG_SET_HINTS_R);
  set.putU64(JX_ARGUMENT_WORD0, 77);
  set.putU32(JX_ARGUMENT_WORD1, 2);
  raw.send(set, pairs, sizeof pairs);
  HintMap* hints = nullptr;
  ASSERT_TRUE(eventually([&] {
    delete hints;
    hints = channel->getHints(context, 77);
    return hints->size() == 2;
  }));
  ASSERT_NE(hints->lookup(1), nullptr);
  EXPECT_EQ(*hints->lookup(1), 4u);
  EXPECT_EQ(*hints->lookup(2), 1u);
  delete hints;
}

TEST_F(DaemonLinkEndToEndTest, AStoppedDaemonLeavesTheRequesterWithItsFallback) {
  ASSERT_EQ(start().status, 0);
  connect();
  daemonClientLinks.replyTimeoutMs = [] { return static_cast<std::int32_t>(100); };
  ASSERT_EQ(kill(daemonPid, SIGSTOP), 0);
  std::unique_ptr<HintMap> hints(channel->getHints(context, 1));
  kill(daemonPid, SIGCONT);
  ASSERT_NE(hints, nullptr);
  EXPECT_EQ(hints->size(), 0u);
}

TEST_F(DaemonLinkEndToEndTest, ServicesTheDaemonDoesNotRunGiveTheFallbacks) {
  // A cache directory that is not the daemon's: the block cache does not run.
  ASSERT_EQ(mkdir(cacheDirectory.c_str(), 0700), 0);
  ASSERT_EQ(start().status, 0);
  ASSERT_TRUE(eventually([&] { return log().find("SBC service is not available.\n") != std::string::npos; }));
  connect();
  CacheablePartitionInfo partition{};
  std::unique_ptr<CacheHeader> header(new CacheHeader());
  EXPECT_FALSE(channel->sbcGetHeader(context, 1, &partition, header.get()));
  std::uint32_t version = 12345;
  EXPECT_FALSE(channel->sbcGetNewVersion(context, 1, &partition, &version));
  EXPECT_EQ(version, 12345u);
  EXPECT_EQ(channel->sbcGetNextFreeAddress(context, 1), 0u);
  int fd = 7;
  EXPECT_FALSE(channel->sbcGetCacheFD(context, &fd, &partition, 1, true, 4096));
  EXPECT_EQ(fd, -1);
}

// The block-cache requests of the channel and the daemon's service agree on every layout:
// a cache saved as a translator saves it (a version, a new file, its header) is found,
// handed out again and moves the program's next free address.
TEST_F(DaemonLinkEndToEndTest, TheBlockCacheServesTheChannel) {
  ASSERT_EQ(start().status, 0);
  connect();
  // As the translator's repository does, every request names program inode 0.
  CacheablePartitionInfo partition;
  partition.inode = 42;
  partition.loadAddr = 0x8048000;
  partition.size = 0x21000;
  ASSERT_TRUE(channel->sbcGetNewVersion(context, 0, &partition, &partition.version));
  EXPECT_EQ(partition.version, 0u);
  int created = -1;
  ASSERT_TRUE(channel->sbcGetCacheFD(context, &created, &partition, 0, true, 8192));
  ASSERT_NE(created, -1);
  std::unique_ptr<CacheHeader> header(new CacheHeader());
  std::unique_ptr<char[]> key(makeCacheKey(&partition));
  std::snprintf(header->cacheFileName, sizeof header->cacheFileName, "%s", key.get());
  header->version = partition.version;
  header->chunkCount = 1;
  header->chunks[0] = CacheChunkRecord{0x9000100000ull, 0x100000, 8192};
  header->sizeOfCacheData = 8192;
  header->goodnessValue = 77;
  channel->sbcUpdateHeader(context, 0, &partition, header.get());
  std::unique_ptr<CacheHeader> found(new CacheHeader());
  ASSERT_TRUE(channel->sbcGetHeader(context, 0, &partition, found.get()));
  EXPECT_EQ(std::memcmp(found.get(), header.get(), sizeof *header), 0);
  EXPECT_EQ(channel->sbcGetNextFreeAddress(context, 0), 0x9000200000ull);
  int loaded = -1;
  ASSERT_TRUE(channel->sbcGetCacheFD(context, &loaded, &partition, 0, false, 0));
  struct stat first, second;
  ASSERT_EQ(fstat(created, &first), 0);
  ASSERT_EQ(fstat(loaded, &second), 0);
  EXPECT_EQ(first.st_ino, second.st_ino);
  EXPECT_EQ(second.st_size, 8192);
  close(created);
  close(loaded);
}

QuenlarkServerChannel* leavingChannel = nullptr;

// The CPU-load monitor through the channel: the loads of the host's CPUs, a CPU of this
// process's mask to bind to, and a request that a process leave affinity mode answered
// once that process has ended its watch (here this process itself, whose listener ends
// it as the translator does) or at once when no translator has the pid.
TEST_F(DaemonLinkEndToEndTest, TheCpuLoadMonitorServesTheChannel) {
  ASSERT_EQ(start().status, 0);
  connect();
  leavingChannel = channel;
  daemonClientLinks.notifyOfDisableAffinityModeRequest = [] { leavingChannel->endCpuLoadWatch(); };
  // The first sample is taken a second after the daemon starts.
  CpuLoadList list{0, nullptr};
  ASSERT_TRUE(eventually([&] {
    delete[] list.loads;
    list = channel->getCpuLoadList(context);
    for (std::int32_t cpu = 0; cpu < list.count; ++cpu) {
      if (static_cast<std::int32_t>(list.loads[cpu]) >= 0) return true;
    }
    return false;
  }));
  ASSERT_GT(list.count, 0);
  for (std::int32_t cpu = 0; cpu < list.count; ++cpu) {
    EXPECT_GE(static_cast<std::int32_t>(list.loads[cpu]), -1);
    EXPECT_LE(static_cast<std::int32_t>(list.loads[cpu]), 100);
  }
  delete[] list.loads;
  cpu_set_t mask;
  ASSERT_EQ(sched_getaffinity(0, sizeof mask, &mask), 0);
  const std::int32_t cpu = channel->getCpuAndWatch(context);
  ASSERT_GE(cpu, 0);
  EXPECT_TRUE(CPU_ISSET(cpu, &mask));
  EXPECT_TRUE(channel->requestDisableAffinityMode(context, rawPid()));
  EXPECT_TRUE(channel->requestDisableAffinityMode(context, 0));
}

TEST_F(DaemonLinkEndToEndTest, NoDaemonIsError0011) {
  ASSERT_EQ(mkdir(clientDirectory.c_str(), 03777), 0);
  struct Row {
    const char* name;
    std::function<void()> prepare;
    const char* error;
  } rows[] = {
      {"no socket file", [] {}, "No such file or directory', 2"},
      {"a stale socket file",
       [] {
         int stale = socket(AF_UNIX, SOCK_DGRAM, 0);
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
         ASSERT_EQ(bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
         close(stale);
       },
       "Connection refused', 111"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    row.prepare();
    EXPECT_EXIT(connect(), testing::ExitedWithCode(1),
                std::string("^\\[Brannok Vexa\\]\\[Error: 0011\\] Could not contact the brannok-vexa-daemon \\(error "
                            "\\('") +
                    row.error + "\\)\\)\\. Please check that the brannok-vexa-daemon is running and try again\\.\n$");
  }
}

TEST_F(DaemonLinkEndToEndTest, NoClientDirectoryIsError0020BeforeAnyHello) {
  EXPECT_EXIT(connect(), testing::ExitedWithCode(1),
              "\\[Error: 0020\\] Could not create directory " + clientPrefix +
                  "[0-9]+, which is needed to communicate with brannok-vexa-daemon \\(error \\('No such file or "
                  "directory', 2\\)\\)\\.");
}

}  // namespace
