/*
 * Runs the process monitor service against a real ClientManager inside the test process. A watch
 * request is handed straight to handleWork, which records the pair of pids in the client records;
 * deleting the watched record with attemptDelete then sends a datagram to the socket bound at the
 * watcher's path. The manager reaches the monitor through the slots array, and the monitor holds a
 * pointer back to the manager. Tests read client records between lock and unlock, and count the
 * notices by reading the watcher's socket until a timeout passes in silence.
 */
#include <atomic>
#include <thread>

#include "../../support/TestDatagram.h"
#include "DaemonTestSupport.h"
#include "jxDaemon/server/ClientManager.h"
#include "jxDaemon/server/services/ProcessMonitor.h"

using namespace daemontest;

namespace {

// Receives one datagram with the sender's credentials.
struct Received {
  JxCommHeader header{};
  std::size_t size = 0;
  ucred credentials{};
};
bool receiveWithCredentials(int fd, Received* received, int timeoutMs) {
  TestDatagram datagram = receiveTestDatagram(fd, timeoutMs, 256);
  // A descriptor passed with the datagram belongs to the receiver, so it is closed before anything
  // else, or it would stay open for the rest of the run.
  if (datagram.descriptor != -1) close(datagram.descriptor);
  if (!datagram.received) return false;
  received->size = datagram.bytes.size();
  // The smaller of the two sizes bounds the copy. A short datagram leaves the rest of the header
  // as it was, so a caller that reuses a Received must check size as well.
  std::memcpy(&received->header, datagram.bytes.data(), std::min(datagram.bytes.size(), sizeof received->header));
  received->credentials = datagram.credentials;
  return true;
}

class ProcessMonitorTest : public DaemonFixture {
 protected:
  void SetUp() override {
    DaemonFixture::SetUp();
    // The manager was constructed with the address of this array, so filling the slot now is
    // enough for it to find the monitor. It must happen before the first watch or deletion.
    slots[SERVICE_PROCESS_MONITOR] = &monitor;
  }
  void TearDown() override {
    watcherSocket.reset();
    DaemonFixture::TearDown();
  }

  // A watcher with a bound socket that receives credentials.
  void bindWatcher(pid_t pid) {
    watcherSocket = std::make_unique<ClientSocket>(clientSocketPath(pid));
    int on = 1;
    // Without SO_PASSCRED the kernel hands over no sender credentials, and the checks of the
    // notice's pid and uid would have nothing to compare.
    setsockopt(watcherSocket->fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on);
  }

  // watcher asks to be told of watched's end; the request is handled as the service
  // thread handles it.
  void watch(pid_t watcher, pid_t watched, std::int32_t type = QSMSG_WATCH_PROCESS_R) {
    JxCommHeader header = request(SERVICE_PROCESS_MONITOR, type, ChannelStamp{5, 5}, 0);
    header.putU32(JX_ARGUMENT_WORD0, static_cast<std::uint32_t>(watched));
    DaemonService::WorkQueueNode node;
    // The sender address is left empty, yet the notice arrives at the socket bound for the
    // watcher's pid. Delivery therefore does not rest on the address the request came from.
    node.message = messageFrom(header, sockaddr_un{}, watcher);
    node.message.client = clients.registerClient(watcher, ClientKey{5, 5});
    monitor.handleWork(&node);
    // This gives back the reference that came with registerClient, so the helper leaves none
    // behind on the watcher's record when a test goes on to delete it.
    node.message.client->dropReference();
    releaseMessage(&node.message);
  }

  bool noticeArrives(Received* received, int timeoutMs = 2000) {
    return receiveWithCredentials(watcherSocket->fd, received, timeoutMs);
  }

  // Declaration order matters here: clients takes the array and monitor takes the address of
  // clients, so each must be constructed after the one it points to.
  DaemonService* slots[DAEMON_SERVICE_SLOTS] = {};
  ClientManager clients{slots};
  ProcessMonitor monitor{&clients};
  std::unique_ptr<ClientSocket> watcherSocket;
};

// Pid 6002 is never registered by the test. The watch alone creates its record, with the unknown
// key and no references, and that record can be deleted at once. The notice answers no single
// request: it carries stamp -1/-1 and request id 0, although the watch went out with stamp 5/5.
TEST_F(ProcessMonitorTest, DeletingTheWatchedRecordSendsOneNotice) {
  bindWatcher(6001);
  watch(6001, 6002);
  clients.lock();
  ClientData* target = clients.findLocked(6002);
  ASSERT_NE(target, nullptr);
  EXPECT_EQ(target->key, unknownClientKey);
  EXPECT_EQ(target->referenceCount(), 0);
  clients.unlock();
  ASSERT_TRUE(clients.attemptDelete(6002, nullptr, false, false));
  Received notice;
  ASSERT_TRUE(noticeArrives(&notice));
  EXPECT_EQ(notice.size, JX_HEADER_SIZE);
  EXPECT_EQ(notice.header.apiVersion, JX_API_VERSION);
  EXPECT_EQ(notice.header.service, static_cast<std::uint32_t>(SERVICE_PROCESS_MONITOR));
  EXPECT_EQ(notice.header.type, QSMSG_WATCH_PROCESS_A);
  EXPECT_EQ(notice.header.stampSeconds, -1);
  EXPECT_EQ(notice.header.stampNanoseconds, -1);
  EXPECT_EQ(notice.header.requestID, 0u);
  EXPECT_EQ(notice.header.senderPid, getpid());
  EXPECT_EQ(notice.header.getI32(JX_ARGUMENT_WORD0), 6002);
  EXPECT_EQ(notice.header.getU32(JX_ARGUMENT_WORD0 + 4), 0u);
  EXPECT_EQ(notice.header.descriptor, -1);
  // The daemon code runs in this process, so the kernel reports the test's own pid as the sender.
  EXPECT_EQ(notice.credentials.pid, getpid());
  EXPECT_EQ(notice.credentials.uid, geteuid());
  EXPECT_FALSE(noticeArrives(&notice, 300));
}

TEST_F(ProcessMonitorTest, WatchOutcomes) {
  struct Row {
    const char* name;
    int watches;
    bool watcherDeletedFirst;
    bool targetDeparting;
    std::int32_t type;
    int notices;
  } rows[] = {
      {"repeated watch", 3, false, false, QSMSG_WATCH_PROCESS_R, 1},
      {"watcher deleted first", 1, true, false, QSMSG_WATCH_PROCESS_R, 0},
      {"target already departing", 1, false, true, QSMSG_WATCH_PROCESS_R, 1},
      {"wrong type", 1, false, false, 13, 0},
  };
  pid_t watcher = 6100;
  for (const Row& row : rows) {
    // Each row gets a fresh pair of pids, such as 6101 watching 6151, so records and sockets left
    // by one row cannot affect the next.
    ++watcher;
    const pid_t target = watcher + 50;
    bindWatcher(watcher);
    if (row.targetDeparting) {
      ClientData* record = clients.registerClient(target);
      record->departed = 1;
      record->dropReference();
    }
    for (int i = 0; i < row.watches; ++i) watch(watcher, target, row.type);
    // A watch on a departed target is answered at once. The flag and the watcher list are then
    // reset so that the deletion below sends nothing, which leaves the watch itself as the source
    // of the one notice expected.
    if (row.targetDeparting) {
      clients.lock();
      clients.findLocked(target)->departed = 0;  // let it be deleted quietly below
      clients.findLocked(target)->watchers.clear();
      clients.unlock();
    }
    if (row.watcherDeletedFirst) {
      ASSERT_TRUE(clients.attemptDelete(watcher, nullptr, false, false));
      clients.lock();
      EXPECT_TRUE(clients.findLocked(target)->watchers.empty()) << row.name;
      clients.unlock();
    }
    ASSERT_TRUE(clients.attemptDelete(target, nullptr, false, false)) << row.name;
    int notices = 0;
    Received notice;
    while (noticeArrives(&notice, 300)) {
      EXPECT_EQ(notice.header.getI32(JX_ARGUMENT_WORD0), target) << row.name;
      ++notices;
    }
    EXPECT_EQ(notices, row.notices) << row.name;
  }
  EXPECT_NE(log().find("Ignored incorrect message type 13\n"), std::string::npos);
}

TEST_F(ProcessMonitorTest, WatchesAndDeparturesFromTwoThreadsLoseNoNotice) {
  const pid_t watcher = 6500;
  bindWatcher(watcher);
  constexpr int rounds = 300;
  std::atomic<int> watched{0};
  std::atomic<int> notices{0};
  std::atomic<bool> done{false};
  // The reader empties the socket while the other threads work, since a full socket would cost
  // notices. It looks at done only after 50 ms without a datagram.
  std::thread reader([&] {
    Received notice;
    for (;;) {
      if (noticeArrives(&notice, 50)) {
        ++notices;
      } else if (done) {
        break;
      }
    }
  });
  std::thread watching([&] {
    for (int i = 0; i < rounds; ++i) {
      watch(watcher, 7000 + i);
      watched = i + 1;
    }
  });
  // Departures of each target, also while its watch is being recorded; each target is
  // deleted until its watch has been recorded and its record is gone.
  for (int i = 0; i < rounds; ++i) {
    for (;;) {
      // This is read before the deletion on purpose. If it were read after the lookup, a watch
      // recorded in between would end the loop with its record still present and its notice never
      // sent.
      bool recorded = watched.load() > i;
      clients.attemptDelete(7000 + i, nullptr, false, false);
      clients.lock();
      bool gone = clients.findLocked(7000 + i) == nullptr;
      clients.unlock();
      if (recorded && gone) break;
      std::this_thread::yield();
    }
  }
  // All watches are finished before done is set, and the reader has ended before the loop below
  // reads the same socket, so a late notice is counted once.
  watching.join();
  done = true;
  reader.join();
  Received late;
  while (noticeArrives(&late, 300)) ++notices;
  EXPECT_EQ(notices.load(), rounds);
}

// Once its notice is sent, an ended process leaves its watcher's list: a watcher that
// lives on does not collect the pids of everything it ever watched.
TEST_F(ProcessMonitorTest, NoticesPruneTheWatchersList) {
  const pid_t watcher = 6600;
  bindWatcher(watcher);
  for (pid_t target = 6601; target <= 6650; ++target) watch(watcher, target);
  watch(watcher, watcher);  // a process may watch itself
  auto watching = [&] {
    clients.lock();
    std::size_t count = clients.findLocked(watcher)->watching.size();
    clients.unlock();
    return count;
  };
  // Fifty targets, 6601 to 6650, and the watcher itself make 51. After the fifty deletions only
  // the entry for itself is left.
  EXPECT_EQ(watching(), 51u);
  Received notice;
  for (pid_t target = 6601; target <= 6650; ++target) {
    ASSERT_TRUE(clients.attemptDelete(target, nullptr, false, false));
    ASSERT_TRUE(noticeArrives(&notice));
    EXPECT_EQ(notice.header.getI32(JX_ARGUMENT_WORD0), target);
  }
  EXPECT_EQ(watching(), 1u);
  // The watcher's own record is being deleted here, and its notice still has to reach its socket.
  ASSERT_TRUE(clients.attemptDelete(watcher, nullptr, false, false));
  ASSERT_TRUE(noticeArrives(&notice));
  EXPECT_EQ(notice.header.getI32(JX_ARGUMENT_WORD0), watcher);
}

// A watcher that does not read holds up the deletion of records once at most: after a
// notice found its socket full, later notices get one attempt until one is taken.
TEST_F(ProcessMonitorTest, AWatcherThatDoesNotReadIsNotWaitedForAgain) {
  const pid_t watcher = 6700;
  bindWatcher(watcher);
  for (pid_t target = 6701; target <= 6760; ++target) watch(watcher, target);
  auto unread = [&] {
    clients.lock();
    bool flag = clients.findLocked(watcher)->noticesUnread.load();
    clients.unlock();
    return flag;
  };
  // Nothing is read during these sixty deletions, so the socket fills up. Each deletion must
  // succeed all the same, whether or not its notice could be delivered.
  for (pid_t target = 6701; target <= 6760; ++target) ASSERT_TRUE(clients.attemptDelete(target, nullptr, false, false));
  EXPECT_TRUE(unread());
  Received notice;
  int received = 0;
  while (noticeArrives(&notice, 200)) ++received;
  EXPECT_GT(received, 0);
  EXPECT_LT(received, 60);
  // Draining the socket does not clear the flag by itself. It takes one more notice that the
  // socket accepts, here the one for 6761.
  watch(watcher, 6761);
  ASSERT_TRUE(clients.attemptDelete(6761, nullptr, false, false));
  ASSERT_TRUE(noticeArrives(&notice));
  EXPECT_EQ(notice.header.getI32(JX_ARGUMENT_WORD0), 6761);
  EXPECT_FALSE(unread());
}

}  // namespace
