/*
 * Passes hand-made messages to handleMessage, the daemon's entry for received requests, and
 * watches the replies, the log, the client records and the service queues. No service thread runs:
 * a request stays queued until the test calls work() for its slot, so counts can be checked in
 * between. A single socket receives the replies for all the process ids the tests pretend to be,
 * since replies go to the message's address. Tests that queue requests also handle them, which
 * gives the clients' references back.
 */
#include "DaemonTestSupport.h"
#include "ErrorReplyCases.h"
#include "jxDaemon/server/ClientManager.h"
#include "jxDaemon/server/DaemonMainLoop.h"
#include "jxDaemon/server/services/DaemonService.h"
#include "jxDaemon/server/services/ServiceSlots.h"

using namespace daemontest;

namespace {

// Client 9001 has a security type, every other client has none.
long contextOf9001(pid_t pid, char* buffer, std::size_t size, int* error) {
  // The type is the third field between colons: typeA for client 9001. The other text has no
  // colons and so yields an empty type.
  const char* text = pid == 9001 ? "system_u:system_r:typeA:s0" : "unconfined";
  // The text is copied without a terminating zero; the returned length alone tells the caller
  // where it ends.
  std::size_t length = std::min(size, std::strlen(text));
  std::memcpy(buffer, text, length);
  *error = 0;
  return static_cast<long>(length);
}

class HandleMessageTest : public DaemonFixture {
 protected:
  void SetUp() override {
    DaemonFixture::SetUp();
    securityContextReader = contextOf9001;
    // No store: the block cache's slot answers as unavailable (the service has tests of
    // its own).
    savedStorageSize = JxdSwitches::storageMaxSize;
    JxdSwitches::storageMaxSize = 0;
    // Must come after the storage switch is set, as the services are built according to it.
    createServices();
    client = std::make_unique<ClientSocket>(clientSocketPath(getpid()));
  }
  void TearDown() override {
    // The services go first, while the daemon socket, which the base class closes, is still open.
    deleteServices();
    JxdSwitches::storageMaxSize = savedStorageSize;
    client.reset();
    DaemonFixture::TearDown();
  }

  // The pid goes into the credentials, which stand for what the kernel reports about the sender.
  // The header's own senderPid remains the test process unless the test sets it, so the two can
  // differ.
  void send(JxCommHeader header, pid_t pid) {
    Message message = messageFrom(header, client->address, pid);
    handleMessage(&message);
  }
  // The pointer is used after the lock is released, which works because no other thread deletes
  // records here. Look the record up again after a goodbye, which may have deleted it.
  ClientData* record(pid_t pid) {
    clientManager().lock();
    ClientData* found = clientManager().findLocked(pid);
    clientManager().unlock();
    return found;
  }
  // Lets service slot handle what is queued to it.
  void work(unsigned slot) {
    // Call this only with a request queued: on an empty queue workOnce waits until the deadline
    // and does not return 0.
    timespec deadline = daemonServices[slot]->nextDeadline();
    EXPECT_EQ(daemonServices[slot]->workOnce(&deadline), 0);
  }

  std::unique_ptr<ClientSocket> client;
  std::uint64_t savedStorageSize = 0;
};

TEST_F(HandleMessageTest, ErrorRepliesEchoTheRequest) {
  for (const ErrorReplyCase& row : errorReplyCases) {
    const std::string logged = errorReplyLogLine(row, 9100, 41);
    JxCommHeader header = request(row.service, 41, ChannelStamp{21, 22}, 7);
    header.apiVersion = row.apiVersion;
    // An argument the daemon has no use for in a refusal; it must come back unchanged.
    header.putU64(JX_ARGUMENT_WORD2, 0x0102030405060708ull);
    header.senderPid = 9100;
    send(header, 9100);
    std::vector<unsigned char> datagram = client->receive();
    ASSERT_EQ(datagram.size(), JX_HEADER_SIZE) << row.service;
    JxCommHeader reply = headerOf(datagram);
    EXPECT_EQ(reply.type, row.code) << row.service;
    EXPECT_EQ(reply.apiVersion, row.apiVersion);
    EXPECT_EQ(reply.service, row.service);
    // The one echoed field that changes: the request said 9100, and the reply names the daemon,
    // here the test process itself.
    EXPECT_EQ(reply.senderPid, getpid());
    EXPECT_EQ(reply.requestID, 7u);
    EXPECT_EQ(reply.stampSeconds, 21);
    EXPECT_EQ(reply.stampNanoseconds, 22);
    EXPECT_EQ(reply.getU64(JX_ARGUMENT_WORD2), 0x0102030405060708ull);
    EXPECT_NE(log().find(logged), std::string::npos) << logged;
    // A refused service request takes its reference back.
    if (ClientData* found = record(9100)) {
      EXPECT_EQ(found->referenceCount(), 0) << row.service;
    }
  }
}

TEST_F(HandleMessageTest, ServiceRequestsAreQueuedAndCountedUntilHandled) {
  JxCommHeader header = request(SERVICE_PERSISTENT_HINTS, QSMSG_GET_HINTS_R, ChannelStamp{1, 1}, 3);
  send(header, 9200);
  send(header, 9200);
  ASSERT_NE(record(9200), nullptr);
  // Each queued request holds one reference, which keeps the record in use until the service is
  // done with it.
  EXPECT_EQ(record(9200)->referenceCount(), 2);
  work(SERVICE_PERSISTENT_HINTS);
  EXPECT_EQ(record(9200)->referenceCount(), 1);
  work(SERVICE_PERSISTENT_HINTS);
  EXPECT_EQ(record(9200)->referenceCount(), 0);
  EXPECT_EQ(headerOf(client->receive()).type, QSMSG_GET_HINTS_A);
  EXPECT_EQ(headerOf(client->receive()).requestID, 3u);
}

TEST_F(HandleMessageTest, GoodbyeDeletesOnlyTheSendersOwnRecord) {
  JxCommHeader hints = request(SERVICE_PERSISTENT_HINTS, QSMSG_SET_HINTS_R, ChannelStamp{1, 1}, 0);
  // This request serves only to create the record for 9300. Its count of hints is 0, so nothing is
  // stored and no reply is sent, which the last check relies on. Handling it gives back the
  // reference before the goodbye.
  send(hints, 9300);
  work(SERVICE_PERSISTENT_HINTS);
  JxCommHeader goodbye = request(SERVICE_GOODBYE, QSMSG_GOODBYE, ChannelStamp{1, 1}, 0);
  // The header now names 9301 while the credentials still say 9300. The credentials decide, so one
  // client cannot remove another's record.
  goodbye.senderPid = 9301;
  send(goodbye, 9300);
  EXPECT_NE(record(9300), nullptr);
  EXPECT_NE(log().find("client attempt to delete another client - pids don't match"), std::string::npos);
  goodbye.senderPid = 9300;
  send(goodbye, 9300);
  EXPECT_EQ(record(9300), nullptr);
  EXPECT_TRUE(client->receive(200).empty());  // neither gets a reply
}

TEST_F(HandleMessageTest, SecurityTypeIsKeptPerClient) {
  JxCommHeader header = request(SERVICE_PROCESS_MONITOR, 13, ChannelStamp{1, 1}, 0);
  send(header, 9001);
  send(header, 9002);
  send(header, 9001);
  EXPECT_STREQ(record(9001)->securityType, "typeA");
  // The flag is 0 for a client with a security type and 1 for one without.
  EXPECT_EQ(record(9001)->sbcIgnored, 0);
  EXPECT_STREQ(record(9002)->securityType, "");
  EXPECT_EQ(record(9002)->sbcIgnored, 1);
  // A hello with the record's stamp renews the type; one with another stamp does not.
  JxCommHeader hello = request(SERVICE_HELLO, QSMSG_HELLO_R, ChannelStamp{1, 1}, 0);
  // Built by hand rather than with send(), because the credentials must carry a security type.
  Message message = messageFrom(hello, client->address, 9002);
  std::strcpy(message.credentials.securityType, "later");
  handleMessage(&message);
  EXPECT_STREQ(record(9002)->securityType, "later");
  // The record of 9001 has stamp 1, 1. A hello with 2, 2 does not belong to that record and must
  // leave its type alone.
  hello = request(SERVICE_HELLO, QSMSG_HELLO_R, ChannelStamp{2, 2}, 0);
  message = messageFrom(hello, client->address, 9001);
  std::strcpy(message.credentials.securityType, "stranger");
  handleMessage(&message);
  EXPECT_STREQ(record(9001)->securityType, "typeA");
  // The three process monitor requests are still queued; the hellos did not go to that service.
  for (int i = 0; i < 3; ++i) work(SERVICE_PROCESS_MONITOR);
}

// One client may have at most MAX_REQUESTS_QUEUED_PER_CLIENT requests waiting; beyond
// that its requests get the error reply -2 until the service has caught up.
TEST_F(HandleMessageTest, RequestsBeyondAClientsShareAreRefused) {
  JxCommHeader header = request(SERVICE_PERSISTENT_HINTS, QSMSG_GET_HINTS_R, ChannelStamp{1, 1}, 5);
  DaemonService* hints = daemonServices[SERVICE_PERSISTENT_HINTS];
  // With a share of 128 this sends 148 requests: 128 are queued and the other 20 refused. A
  // refused request must not keep a reference, so the count stays at 128 too.
  for (unsigned i = 0; i < MAX_REQUESTS_QUEUED_PER_CLIENT + 20; ++i) send(header, 9400);
  EXPECT_EQ(hints->queuedRequests(), MAX_REQUESTS_QUEUED_PER_CLIENT);
  EXPECT_EQ(record(9400)->referenceCount(), static_cast<int>(MAX_REQUESTS_QUEUED_PER_CLIENT));
  JxCommHeader refusal = headerOf(client->receive());
  EXPECT_EQ(refusal.type, JX_ERROR_SERVICE_UNAVAILABLE);
  EXPECT_EQ(refusal.requestID, 5u);
  EXPECT_EQ(refusal.service, static_cast<std::uint32_t>(SERVICE_PERSISTENT_HINTS));
  // The share is written out as a number here, so a change of the constant must be made in this
  // text as well.
  const std::string refused = "Client 9400 has 128 requests waiting; further requests are refused\n";
  std::string text = log();
  ASSERT_NE(text.find(refused), std::string::npos) << text;
  // A second search, starting just behind the first hit, must find nothing: the 20 refusals give a
  // single line, so a flooding client cannot also fill the log.
  EXPECT_EQ(text.find(refused, text.find(refused) + 1), std::string::npos) << "logged once per run";
  // Another client is still served, and the first again once its requests are handled.
  send(header, 9401);
  EXPECT_EQ(hints->queuedRequests(), MAX_REQUESTS_QUEUED_PER_CLIENT + 1);
  // Takes the oldest request, which is one of client 9400. The queue goes from 129 to 128, and the
  // next request of 9400 fits its share again and brings it back to 129.
  work(SERVICE_PERSISTENT_HINTS);
  send(header, 9400);
  EXPECT_EQ(hints->queuedRequests(), MAX_REQUESTS_QUEUED_PER_CLIENT + 1);
  while (hints->queuedRequests() != 0) work(SERVICE_PERSISTENT_HINTS);
  EXPECT_EQ(record(9400)->referenceCount(), 0);
  EXPECT_EQ(record(9401)->referenceCount(), 0);
}

// A service's queue holds at most MAX_QUEUED_REQUESTS messages and MAX_QUEUED_BYTES
// bytes, whoever sends them.
TEST_F(HandleMessageTest, AServicesQueueIsBounded) {
  DaemonService* monitor = daemonServices[SERVICE_PROCESS_MONITOR];
  JxCommHeader header = request(SERVICE_PROCESS_MONITOR, 13, ChannelStamp{1, 1}, 0);
  pid_t pid = 20000;
  for (std::size_t i = 0; i < DaemonService::MAX_QUEUED_REQUESTS + 10; ++i) {
    // A new sender after every 100 requests keeps each below its own share of 128, so the refusals
    // come from the queue's bound.
    if (i % 100 == 0) ++pid;
    send(header, pid);
  }
  EXPECT_EQ(monitor->queuedRequests(), DaemonService::MAX_QUEUED_REQUESTS);
  EXPECT_NE(log().find("The queue of service Process Monitor is full; requests are refused\n"), std::string::npos);
  EXPECT_EQ(headerOf(client->receive()).type, JX_ERROR_SERVICE_UNAVAILABLE);
  while (monitor->queuedRequests() != 0) work(SERVICE_PROCESS_MONITOR);

  // Bytes: messages of 64 KiB from several clients fill it long before its count does.
  std::vector<unsigned char> payload(65536 - JX_HEADER_SIZE, 0);
  std::size_t queued = 0;
  for (int i = 0; i < 200; ++i) {
    // Header and payload together make exactly 65536 bytes. Two senders with 100 messages each
    // again stay below the share per client.
    Message message = messageFrom(header, client->address, 21000 + i / 100, payload.data(), payload.size());
    handleMessage(&message);
    queued = monitor->queuedRequests();
  }
  EXPECT_EQ(queued, DaemonService::MAX_QUEUED_BYTES / 65536);
  // The bound is a multiple of 64 KiB, so the queue can be filled to the last byte; a message that
  // just reaches the bound is still accepted.
  EXPECT_EQ(monitor->queuedBytes(), DaemonService::MAX_QUEUED_BYTES);
  while (monitor->queuedRequests() != 0) work(SERVICE_PROCESS_MONITOR);
  // Handling a message must give its bytes back, or the service would refuse requests for good
  // after enough traffic.
  EXPECT_EQ(monitor->queuedBytes(), 0u);
}

// A descriptor that comes with a request that uses none is closed before the request
// waits at its service.
TEST_F(HandleMessageTest, DescriptorsOfRequestsThatUseNoneAreClosedAtOnce) {
  int passed = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(passed, 0);
  JxCommHeader header = request(SERVICE_PERSISTENT_HINTS, QSMSG_GET_HINTS_R, ChannelStamp{1, 1}, 0);
  Message message = messageFrom(header, client->address, 9500);
  // Set after messageFrom, which writes -1 into this field.
  message.header()->descriptor = passed;
  handleMessage(&message);
  // Checked right after handleMessage, before another open could reuse the number and before the
  // service has run, so the closing cannot be the work of the service.
  EXPECT_EQ(fcntl(passed, F_GETFD), -1);
  EXPECT_EQ(errno, EBADF);
  work(SERVICE_PERSISTENT_HINTS);
}

}  // namespace
