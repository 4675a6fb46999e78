/*
 * Exercises the client's channel to the daemon from set-up to exit, with a stub socket in the
 * daemon's place. The set-up tests check the socket's path, permissions and descriptor number, the
 * hello, a handed-over socket, a fork, the goodbye and the timeout events. The sending tests
 * replace the sendmsg hook with a scripted one to fix the outcome of each attempt, or send to a
 * bound peer socket. Cases that end the process run in death tests, whose children keep changed
 * limits, hooks and descriptors away from the test process.
 */
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>

#include <thread>

#include "ClientTestSupport.h"

namespace clienttest {
namespace {

using ChannelSetUpTest = ClientTest;

TEST_F(ChannelSetUpTest, InitialiseBindsForEveryUserAndHidesTheSocket) {
  bindStub();
  rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit limit = saved;
  limit.rlim_cur = 1024;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
  // A mask that strips all rights of group and others. The checks below show that the socket and
  // its directory get their modes regardless, and that the caller's mask is put back.
  mode_t oldMask = umask(077);
  makeChannel(false);
  // One call both reads the mask left by the set-up and restores the original.
  mode_t maskAfter = umask(oldMask);
  setrlimit(RLIMIT_NOFILE, &saved);

  EXPECT_EQ(maskAfter, 077u);
  // The socket takes the highest number under the soft limit: 1024 - 1 = 1023.
  EXPECT_EQ(channel->ctrlFD, 1023);
  // Without close-on-exec the socket stays open across an exec.
  EXPECT_EQ(fcntl(channel->ctrlFD, F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_EQ(channel->maxPieceSize, 106496);
  struct stat socketFile;
  ASSERT_EQ(stat(channel->myAddress.sun_path, &socketFile), 0);
  EXPECT_TRUE(S_ISSOCK(socketFile.st_mode));
  // On Linux, sending to a socket file needs write permission on it, so a daemon or peer of
  // another user depends on this bit.
  EXPECT_NE(socketFile.st_mode & 0002, 0u) << std::oct << socketFile.st_mode;
  EXPECT_EQ(std::string(channel->myAddress.sun_path), directory + "/" + std::to_string(rawPid()) + "/s");
  struct stat ownDirectory;
  ASSERT_EQ(stat((directory + "/" + std::to_string(rawPid())).c_str(), &ownDirectory), 0);
  EXPECT_EQ(ownDirectory.st_mode & 0777, 0755u);
  int passCredentials = 0;
  socklen_t length = sizeof passCredentials;
  ASSERT_EQ(getsockopt(channel->ctrlFD, SOL_SOCKET, SO_PASSCRED, &passCredentials, &length), 0);
  // With this option the kernel attaches the sender's pid and user to received datagrams.
  EXPECT_EQ(passCredentials, 1);

  // The hello.
  Datagram hello = stubReceive(5000, false);
  ASSERT_TRUE(hello.received);
  ASSERT_EQ(hello.bytes.size(), 88u);
  EXPECT_EQ(hello.header.apiVersion, 4u);
  EXPECT_EQ(hello.header.service, 1000u);
  EXPECT_EQ(hello.header.type, 1);
  EXPECT_EQ(hello.header.senderPid, rawPid());
  EXPECT_EQ(hello.header.stampSeconds, channel->stamp.seconds);
  EXPECT_EQ(hello.header.stampNanoseconds, channel->stamp.nanoseconds);
  EXPECT_GE(channel->stamp.seconds, 0);
  EXPECT_EQ(hello.header.requestID, 0u);
  EXPECT_EQ(hello.header.descriptor, -1);
  // The hello does not count as traffic; notifyExit relies on this flag to decide about a goodbye.
  EXPECT_FALSE(channel->sentBeyondHello);
}

TEST_F(ChannelSetUpTest, StaleSocketFileIsUnlinkedAndBoundAgain) {
  bindStub();
  std::string own = directory + "/" + std::to_string(rawPid());
  ASSERT_EQ(mkdir(own.c_str(), 0755), 0);
  sockaddr_un stale = clientAddress(rawPid());
  int old = socket(AF_UNIX, SOCK_DGRAM, 0);
  ASSERT_EQ(bind(old, reinterpret_cast<sockaddr*>(&stale), sizeof stale), 0);
  // Closing a bound socket leaves its file behind, so a plain bind to the same path would fail
  // with an address in use.
  close(old);
  makeChannel(false);
  sockaddr_un bound{};
  socklen_t length = sizeof bound;
  ASSERT_EQ(getsockname(channel->ctrlFD, reinterpret_cast<sockaddr*>(&bound), &length), 0);
  EXPECT_STREQ(bound.sun_path, stale.sun_path);
}

TEST_F(ChannelSetUpTest, SecondBindFailureIsError0021) {
  bindStub();
  // A directory where the socket goes cannot be unlinked (made in the death test's child,
  // whose pid names it).
  EXPECT_EXIT(
      {
        std::string own = directory + "/" + std::to_string(rawPid());
        mkdir(own.c_str(), 0755);
        mkdir((own + "/s").c_str(), 0755);
        makeChannel(false);
      },
      testing::ExitedWithCode(1),
      "\\[Error: 0021\\] Could not create socket " + directory + "/[0-9]+/s" +
          ", which is needed to communicate with brannok-vexa-daemon \\(error \\('Address already in use', "
          "98\\)\\)\\.");
}

TEST_F(ChannelSetUpTest, NoDaemonIsError0011) {
  // An abstract name nobody holds.
  EXPECT_EXIT(makeChannel(false), testing::ExitedWithCode(1),
              "\\[Brannok Vexa\\]\\[Error: 0011\\] Could not contact the brannok-vexa-daemon \\(error \\('Connection "
              "refused', 111\\)\\)\\. Please check that the brannok-vexa-daemon is running and try again\\.");
}

// A socket that is already bound is taken over as it is, and a stamp marked as fixed appears
// unchanged in the hello.
TEST_F(ChannelSetUpTest, HandedOverSocketAndFixedStampAreKept) {
  bindStub();
  std::string own = directory + "/" + std::to_string(rawPid());
  ASSERT_EQ(mkdir(own.c_str(), 0755), 0);
  sockaddr_un address = clientAddress(rawPid());
  static int handed = -1;
  handed = socket(AF_UNIX, SOCK_DGRAM, 0);
  ASSERT_EQ(bind(handed, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  daemonClientLinks.takeHandedOverSocket = [] {
    int fd = handed;
    handed = -1;  // taken once
    return fd;
  };
  int expected = handed;
  // Counted with the handed-over socket already open, so an equal count afterwards means that
  // set-up neither opened another descriptor for good nor closed this one.
  int before = openDescriptorCount();
  channel = new QuenlarkServerChannel();
  context = new ThreadContext();
  context->serverChannel = channel;
  channel->stamp = ChannelStamp{12345, 678};
  // Stamp and mark must be set before initialise, which sends the hello carrying the stamp.
  channel->stampFixed = true;
  channel->initialise(context, false);
  EXPECT_EQ(channel->ctrlFD, expected);
  // Shows that the hook really was asked for the socket.
  EXPECT_EQ(handed, -1);
  EXPECT_EQ(openDescriptorCount(), before);
  Datagram hello = stubReceive(5000, false);
  ASSERT_TRUE(hello.received);
  EXPECT_EQ(hello.header.stampSeconds, 12345);
  EXPECT_EQ(hello.header.stampNanoseconds, 678);
}

TEST_F(ChannelSetUpTest, ProtectSocketFdMovesOnlyTheClientSocket) {
  bindStub();
  makeChannel();
  rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit limit = saved;
  limit.rlim_cur = 512;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
  int old = channel->ctrlFD;
  // 5 is not the channel's descriptor, so nothing moves; with the channel's own number, the socket
  // goes to the top of the lowered limit, 512 - 1 = 511, and the old number is closed.
  channel->protectSocketFd(5);
  EXPECT_EQ(channel->ctrlFD, old);
  channel->protectSocketFd(old);
  setrlimit(RLIMIT_NOFILE, &saved);
  EXPECT_EQ(channel->ctrlFD, 511);
  EXPECT_EQ(fcntl(old, F_GETFD), -1);
  EXPECT_EQ(fcntl(511, F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_EQ(channel->listener->state, Listener::RUNNING);
  // The listener reads the moved socket.
  std::thread replier([&] {
    Datagram request = stubReceive();
    stubReply(request.header, QSMSG_CPU_AND_WATCH_A, nullptr, 0, -1, 0xffffffffu,
              [](JxCommHeader* reply) { reply->putU32(JX_ARGUMENT_WORD0, 3); });
  });
  EXPECT_EQ(channel->getCpuAndWatch(context), 3);
  replier.join();
}

TEST_F(ChannelSetUpTest, ProtectSocketFdWithoutAFreeSlotEnds) {
  bindStub();
  makeChannel(false);
  EXPECT_EXIT(
      {
        rlimit limit{};
        getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_cur = static_cast<rlim_t>(channel->ctrlFD) + 1;
        setrlimit(RLIMIT_NOFILE, &limit);
        for (int fd = 3; fd < channel->ctrlFD; ++fd) {
          // Fills every gap below the channel's descriptor with a duplicate of 0. As the limit is
          // set to that descriptor plus 1, no number is left to move to.
          if (fcntl(fd, F_GETFD) == -1) dup2(0, fd);
        }
        channel->protectSocketFd(channel->ctrlFD);
      },
      testing::ExitedWithCode(1), "protectSocketFd could not find an alternative ctrlFD\\.");
}

TEST_F(ChannelSetUpTest, ForkedChildHasItsOwnSocketStampHelloAndListener) {
  bindStub();
  makeChannel();
  // Takes the parent's hello off the stub first, so that the next one received is the child's.
  Datagram parentHello = stubReceive(5000, false);
  ASSERT_TRUE(parentHello.received);
  ChannelStamp parentStamp = channel->stamp;
  pid_t child = forkFromNewThread([&] {
    channel->handleFork(context);
    channel->listener->letStart();
    // These fields can be seen only inside the child, so their check comes back as its exit
    // status: 0 if all hold, otherwise 3.
    bool fine = channel->myPid == rawPid() && channel->parentPid == parentHello.header.senderPid &&
                channel->listener->state == Listener::RUNNING && channel->listener->listenerThreadId > 0;
    return fine ? 0 : 3;
  });
  Datagram childHello = stubReceive(10000, false);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  ASSERT_TRUE(childHello.received);
  EXPECT_EQ(childHello.header.service, 1000u);
  EXPECT_EQ(childHello.header.senderPid, child);
  EXPECT_EQ(childHello.credentials.pid, child);
  // Parent and child must have different stamps; either part differing is enough.
  EXPECT_TRUE(childHello.header.stampSeconds != parentStamp.seconds ||
              childHello.header.stampNanoseconds != parentStamp.nanoseconds);
  struct stat childDirectory;
  EXPECT_EQ(stat((directory + "/" + std::to_string(child)).c_str(), &childDirectory), 0);
}

TEST_F(ChannelSetUpTest, NotifyExitSaysGoodbyeOnlyAfterMoreThanTheHello) {
  bindStub();
  for (bool sentMore : {false, true}) {
    SCOPED_TRACE(sentMore ? "after a request" : "after the hello only");
    makeChannel(false);
    // Reads the hello now, since it would otherwise be taken for the goodbye below.
    ASSERT_EQ(stubReceive(5000, false).header.service, 1000u);
    if (sentMore) {
      channel->endCpuLoadWatch();
      ASSERT_EQ(stubReceive().header.type, QSMSG_END_CPU_LOAD_WATCH);
    }
    std::string own = directory + "/" + std::to_string(rawPid());
    channel->notifyExit(context);
    struct stat entry;
    // Both the socket file and its directory must be gone, whether or not a goodbye is sent.
    EXPECT_NE(lstat((own + "/s").c_str(), &entry), 0);
    EXPECT_NE(lstat(own.c_str(), &entry), 0);
    // In the first round nothing should come, so this waits the full 300 ms.
    Datagram goodbye = stubReceive(300, false);
    EXPECT_EQ(goodbye.received, sentMore);
    if (sentMore) {
      EXPECT_EQ(goodbye.header.service, 1001u);
      EXPECT_EQ(goodbye.header.type, 0);
    }
    delete channel;
    channel = nullptr;
    delete context;
    context = nullptr;
  }
}

// Records what its channel asks of it.
struct TestEvent : TimeoutEvent {
  TestEvent(std::vector<std::string>* log, const char* name) : log(log), name(name) {}
  void fire() override { log->push_back(std::string("fire ") + name); }
  // Only logs, since the test's events live on its stack.
  void release() override { log->push_back(std::string("release ") + name); }
  std::vector<std::string>* log;
  const char* name;
};

TEST_F(ChannelSetUpTest, TimeoutEventsFireWhenDueAndBoundTheListenersWait) {
  std::vector<std::string> log;
  TestEvent late(&log, "late"), due(&log, "due"), cancelled(&log, "cancelled");
  // Never initialised: the timeout events need neither a socket nor a listener.
  QuenlarkServerChannel timer;
  // -1 stands for a wait without limit; with no events the caller's wait comes back as it was.
  EXPECT_EQ(timer.processTimeoutEvents(-1), -1);
  EXPECT_EQ(timer.processTimeoutEvents(250), 250);
  timeval now;
  gettimeofday(&now, nullptr);
  late.dueSeconds = now.tv_sec + 10;
  late.dueMicroseconds = now.tv_usec;
  due.dueSeconds = now.tv_sec - 1;
  // The longest overdue event, but cancelled: it must be released without firing.
  cancelled.dueSeconds = now.tv_sec - 2;
  cancelled.cancelled = true;
  timer.addTimeoutEvent(&late);
  timer.addTimeoutEvent(&due);
  timer.addTimeoutEvent(&cancelled);
  std::int64_t wait = timer.processTimeoutEvents(-1);
  EXPECT_GT(wait, 9000);
  // Just under 10 seconds remain. The upper bound of 10001 leaves room for a part of a millisecond
  // being rounded up.
  EXPECT_LE(wait, 10001);
  EXPECT_EQ(late.millisecondsLeft, wait);
  // The shorter of the caller's wait and the time to the next event wins: 500 against nearly
  // 10000.
  EXPECT_EQ(timer.processTimeoutEvents(500), 500);
  // The order follows the due times, not the order of adding: cancelled was due 2 seconds ago, due
  // 1 second ago. The second call adds nothing, so a released event is not handled again.
  EXPECT_EQ(log, (std::vector<std::string>{"release cancelled", "fire due", "release due"}));
  EXPECT_EQ(due.millisecondsLeft, 0);
}

// --- Sending through the sendmsg seam.

using ChannelSendTest = ClientTest;

TEST_F(ChannelSendTest, RetriesAndStatuses) {
  bindStub();
  makeChannel();
  // A row lists the result of each attempt in turn, with 0 for success. The sixth EAGAIN or
  // ENOBUFS ends the attempts, while EINTR is retried without counting: 3 EINTR, 5 EAGAIN and the
  // success make 9 calls.
  struct Row {
    const char* name;
    std::vector<int> errors;
    bool deferral;
    SendStatus status;
    std::size_t calls;
  } rows[] = {
      {"six EAGAIN", {EAGAIN, EAGAIN, EAGAIN, EAGAIN, EAGAIN, EAGAIN}, false, SEND_NOT_SENT, 6},
      {"six EAGAIN, deferred", {EAGAIN, EAGAIN, EAGAIN, EAGAIN, EAGAIN, EAGAIN}, true, SEND_QUEUED, 6},
      {"five EAGAIN then sent", {EAGAIN, EAGAIN, EAGAIN, EAGAIN, EAGAIN, 0}, false, SEND_SENT, 6},
      {"EINTR is not counted", {EINTR, EAGAIN, EINTR, EAGAIN, EAGAIN, EINTR, EAGAIN, EAGAIN, 0}, false, SEND_SENT, 9},
      {"ENOBUFS counts", {ENOBUFS, ENOBUFS, ENOBUFS, ENOBUFS, ENOBUFS, ENOBUFS}, false, SEND_NOT_SENT, 6},
      {"ENOENT", {ENOENT}, false, SEND_NO_RECEIVER, 1},
      {"ECONNREFUSED", {ECONNREFUSED}, false, SEND_NO_RECEIVER, 1},
      {"EBADF", {EBADF}, false, SEND_NO_RECEIVER, 1},
  };
  channel->listener->suspend();  // keeps the queued message where the test sees it
  // Put back after each row, so that the scripted call is in place only during the send under
  // test.
  auto hostSend = daemonClientLinks.sendmsgCall;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SendScript::errors = row.errors;
    SendScript::calls = 0;
    daemonClientLinks.sendmsgCall = &SendScript::send;
    JxCommHeader header;
    encodeMessage(&header, QSMSG_END_CPU_LOAD_WATCH, MessageOrigin{1, {0, 0}, 0}, nullptr);
    OutboundMessage message(&header);
    message.setDestination(&channel->serverAddress);
    testing::internal::CaptureStderr();
    SendStatus status = channel->sendMessage(&message, MSG_DONTWAIT, row.deferral, false, nullptr);
    std::string err = testing::internal::GetCapturedStderr();
    daemonClientLinks.sendmsgCall = hostSend;
    EXPECT_EQ(status, row.status);
    EXPECT_EQ(SendScript::calls, row.calls);
    // Shares its status with a missing receiver, but is also reported with the descriptor's
    // number.
    if (row.errors[0] == EBADF) {
      EXPECT_NE(err.find("sendMessage failed. Socket not bound? fd=" + std::to_string(channel->ctrlFD)),
                std::string::npos)
          << err;
    }
  }
  // Only the row that allowed deferral left a message; a send that failed without it queues
  // nothing.
  EXPECT_EQ(channel->listener->pendingSendCount(), 1u);
  channel->listener->resume();
  EXPECT_TRUE(eventually([&] { return channel->listener->pendingSendCount() == 0; }));
  // The resumed listener sent the queued message through the real call, and it reached the stub.
  EXPECT_EQ(stubReceive().header.type, QSMSG_END_CPU_LOAD_WATCH);
}

TEST_F(ChannelSendTest, MessageTooLongAndOtherErrorsEnd) {
  bindStub();
  makeChannel(false);
  struct Row {
    int error;
    std::string text;
  } rows[] = {{EMSGSIZE, "sendMessage failed\\. No packet splitting"},
              {EPERM, "sendMessage failed \\(errno =1 fd =" + std::to_string(channel->ctrlFD) + "\\)"}};
  for (const Row& row : rows) {
    // Scripted before the death test forks, so the child inherits it; the hook itself is replaced
    // in the child alone.
    SendScript::errors = {row.error};
    SendScript::calls = 0;
    EXPECT_EXIT(
        {
          daemonClientLinks.sendmsgCall = &SendScript::send;
          channel->endCpuLoadWatch();
        },
        testing::ExitedWithCode(1), row.text);
  }
}

TEST_F(ChannelSendTest, PeerPacketsCarryCredentialsWatchTheirPeerOnceAndSplit) {
  bindStub();
  makeChannel();
  int peer = bindPeer(4242);

  JxdRequestHolder* holder = JxdRequestManager::allocateAndNoteRequest(4242);
  std::vector<unsigned char> block(328, 0x5a);
  // Sends twice under one request: both packets must arrive, but the daemon is asked to watch the
  // peer a single time.
  for (int round = 0; round < 2; ++round) {
    JxCommHeader header;
    header.initialise(SERVICE_PEER_DATA, QSMSG_DATA_REQ, 1, channel->stamp, holder->requestID);
    header.putU32(JX_ARGUMENT_WORD0, 4242);
    OutboundMessage message(&header);
    message.addPayload(block.data(), static_cast<std::uint32_t>(block.size()));
    ASSERT_EQ(channel->sendPacketToPeer(&message, false, false, context, holder), SEND_SENT);
    Datagram arrived = receiveDatagram(peer, 5000);
    ASSERT_TRUE(arrived.received);
    EXPECT_EQ(arrived.bytes.size(), 416u);
    // The header was made with sender pid 1; sending replaces it with the pid recorded at
    // initialisation.
    EXPECT_EQ(arrived.header.senderPid, channel->initialisedPid);
    EXPECT_EQ(arrived.credentials.pid, rawPid());
  }
  // The flag belongs to the peer's request list, and while it is set no further watch request is
  // needed.
  EXPECT_TRUE(JxdRequestManager::processListOf(holder)->watched);
  Datagram watch = stubReceive();
  EXPECT_EQ(watch.header.type, QSMSG_WATCH_PROCESS_R);
  EXPECT_EQ(watch.header.getU32(JX_ARGUMENT_WORD0), 4242u);
  EXPECT_FALSE(stubReceive(300).received);  // once

  // At or above the piece limit: in pieces.
  channel->maxPieceSize = 200;
  JxCommHeader header;
  header.initialise(SERVICE_PEER_DATA, QSMSG_DATA_REQ, 1, channel->stamp, holder->requestID);
  header.putU32(JX_ARGUMENT_WORD0, 4242);
  OutboundMessage message(&header);
  message.addPayload(block.data(), static_cast<std::uint32_t>(block.size()));
  ASSERT_EQ(channel->sendPacketToPeer(&message, false, false, nullptr), SEND_SENT);
  std::vector<std::uint32_t> offsets;
  for (int piece = 0; piece < 2; ++piece) {
    Datagram arrived = receiveDatagram(peer, 5000);
    ASSERT_TRUE(arrived.received);
    EXPECT_EQ(arrived.header.pieceCount, 2u);
    EXPECT_EQ(arrived.header.totalLength, 416u);
    EXPECT_EQ(arrived.credentials.pid, rawPid());
    offsets.push_back(arrived.header.pieceOffset);
  }
  EXPECT_EQ(offsets, (std::vector<std::uint32_t>{88, 288}));
  // The holder has been locked since its allocation, as no wait was made on it; it is unlocked
  // before it is deleted.
  releaseStaticLockNoContext(&holder->lock);
  JxdRequestManager::releaseAndDelete(holder);
  close(peer);
}

}  // namespace
}  // namespace clienttest
