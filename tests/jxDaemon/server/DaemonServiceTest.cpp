/*
 * Drives a service's queue and its periodic work without a thread, by calling workOnce from the
 * test. Messages go in through addToWorkQueue, and a recording subclass notes which ones reach
 * handleWork. Time comes from a FakeClock, which moves only when a wait finds nothing queued, so
 * the number of idle periods is exact. The last test measures a real socket instead.
 */
#include "DaemonTestSupport.h"
#include "jxDaemon/server/ClientManager.h"
#include "jxDaemon/server/services/DaemonService.h"

using namespace daemontest;

namespace {

class RecordingService : public DaemonService {
 public:
  RecordingService() : DaemonService(true) {}
  const char* getName() override { return "Recording"; }
  void handleWork(WorkQueueNode* node) override {
    handled.push_back(node->message.header()->getI32(JX_ARGUMENT_WORD0));
  }
  void periodicWork() override { ++periodic; }
  std::vector<int> handled;
  int periodic = 0;
};

// The number travels in argument word 0, where RecordingService reads it. A client is needed only
// by tests that look at reference counts.
Message numbered(int number, ClientData* client = nullptr) {
  JxCommHeader header = request(5, 55, ChannelStamp{1, 2}, 0);
  header.putU32(JX_ARGUMENT_WORD0, static_cast<std::uint32_t>(number));
  Message message = messageFrom(header, sockaddr_un{}, 1);
  message.client = client;
  return message;
}

class DaemonServiceTest : public DaemonFixture {
 protected:
  void SetUp() override {
    DaemonFixture::SetUp();
    service.clock = &clock;
  }
  // Declared before the service that points to it, so it is destroyed after it.
  FakeClock clock;
  RecordingService service;
};

TEST_F(DaemonServiceTest, RequestsAreHandledInArrivalOrderAndTheirReferencesTakenBack) {
  DaemonService* slots[DAEMON_SERVICE_SLOTS] = {};
  ClientManager clients(slots);
  ClientData* client = clients.registerClient(3001, ClientKey{1, 2});
  // Registering gives the first reference and this loop four more, one for each of the five
  // messages. Each handled message takes one back, so the count must end at 0.
  for (int i = 1; i < 5; ++i) client->addReference();
  for (int number : {5, 3, 9, 1, 7}) {
    Message message = numbered(number, client);
    service.addToWorkQueue(&message);
    EXPECT_EQ(message.buffer, nullptr);  // the queue owns the buffer now
  }
  clock.limitSeconds = 2000;
  timespec deadline = service.nextDeadline();
  for (int i = 0; i < 5; ++i) EXPECT_EQ(service.workOnce(&deadline), 0);
  EXPECT_EQ(service.handled, (std::vector<int>{5, 3, 9, 1, 7}));
  EXPECT_EQ(client->referenceCount(), 0);
  EXPECT_EQ(service.periodic, 0);
}

TEST_F(DaemonServiceTest, PeriodicWorkRunsOncePerIdlePeriod) {
  struct Row {
    std::uint32_t periodMs;
    long idleMs;
    int calls;
  } rows[] = {{5000, 12000, 2}, {1000, 3500, 3}, {1500, 3000, 2}, {5000, 4999, 0}, {250, 1000, 4}};
  // For 5000 ms over 12000 ms the deadlines are 1005, 1010 and 1015 with a limit of 1012, which
  // makes two calls. A deadline exactly at the limit still counts: 1500 ms over 3000 ms ends at
  // 1003 and also makes two.
  for (const Row& row : rows) {
    RecordingService idle;
    FakeClock fake;
    idle.clock = &fake;
    idle.periodMs = row.periodMs;
    fake.current = timespec{1000, 0};
    fake.limitSeconds = 1000 + row.idleMs / 1000;
    long restMs = row.idleMs % 1000;
    // The limit is whole seconds; express a fractional idle time through the start.
    fake.current.tv_nsec = restMs == 0 ? 0 : (1000 - restMs) * 1000000L;
    // For 3500 ms the limit is 1003 and the start 999.5. One-second periods then end at 1000.5,
    // 1001.5 and 1002.5, and 1003.5 is past the limit: three calls.
    if (restMs != 0) fake.current.tv_sec -= 1;
    timespec deadline = idle.nextDeadline();
    while (!fake.exhausted) idle.workOnce(&deadline);
    EXPECT_EQ(idle.periodic, row.calls) << row.periodMs << " ms over " << row.idleMs << " ms";
  }
}

TEST_F(DaemonServiceTest, PostedCountIsTakenAfterTheDeadlineAndOnlyATimeOutRenewsIt) {
  service.periodMs = 5000;
  timespec deadline = service.nextDeadline();
  const timespec first = deadline;
  clock.current.tv_sec += 20;  // long past the deadline
  Message message = numbered(4);
  service.addToWorkQueue(&message);
  clock.limitSeconds = 5000;
  // The deadline of 1005 is long past at 1020, yet the queued message wins over the time-out.
  // Otherwise a busy service would do periodic work in place of requests.
  EXPECT_EQ(service.workOnce(&deadline), 0);
  EXPECT_EQ(service.handled, std::vector<int>{4});
  EXPECT_EQ(service.periodic, 0);
  EXPECT_EQ(deadline.tv_sec, first.tv_sec);
  // Nothing queued: the wait times out, periodicWork runs and the deadline moves on.
  EXPECT_EQ(service.workOnce(&deadline), ETIMEDOUT);
  EXPECT_EQ(service.periodic, 1);
  // The fake wait set the clock to the old deadline, 1005, so the new one is 1010.
  EXPECT_EQ(deadline.tv_sec, clock.current.tv_sec + 5);
}

TEST_F(DaemonServiceTest, MaximumPacketSizeIsHalfTheSendBuffer) {
  int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
  DaemonUtils::findMaximumPacketSize(fd);
  close(fd);
  // Half of 212992, the usual Linux default for a socket's send buffer. The test therefore depends
  // on that system setting.
  EXPECT_EQ(DaemonUtils::maximumPacketSize, 106496u);
}

}  // namespace
