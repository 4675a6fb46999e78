// Datagrams from outside that must neither be believed nor end the process.
#include <sys/wait.h>

#include <atomic>

#include "ClientTestSupport.h"
#include "jxDaemon/client/PassthroughPacketHandler.h"

namespace clienttest {
namespace {

// Runs a channel with a live listener against a stub in the same process. The stub must be bound
// before the channel is made, because the listener's start contacts the daemon. The reply timeout
// is cut from the base fixture's 2000 ms to 300 ms after that, so tests that expect ETIMEDOUT
// finish soon.
class DaemonLinkMendsTest : public ClientTest {
 protected:
  void SetUp() override {
    ClientTest::SetUp();
    bindStub();
    makeChannel();
    daemonClientLinks.replyTimeoutMs = [] { return static_cast<std::int32_t>(300); };
  }
  // A socket of some local user, bound to a name of its own.
  int otherSocket() {
    // This socket has the same pid and uid as the stub; only its bound address differs from the
    // daemon's.
    int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s/forger", directory.c_str());
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    return fd;
  }
  void sendBytes(int fd, const void* data, std::size_t size, int descriptor = -1) {
    sockaddr_un address = clientAddress(channel->myPid);
    ASSERT_EQ(sendDatagram(fd, address, data, size, descriptor), static_cast<ssize_t>(size)) << std::strerror(errno);
  }
  JxCommHeader daemonHeader(std::uint32_t service, std::int32_t type, JxdRequestID id) {
    JxCommHeader header;
    header.initialise(service, type, getpid(), DAEMON_STAMP, id);
    return header;
  }
  bool drained() {
    // An empty queue shows that the listener has taken the datagrams, not that it has finished
    // handling the last one.
    return eventually([this] { return channel->pendingDatagramSize() == 0; });
  }
  // The daemon's proper reply still reaches a requester.
  void expectRepliesStillArrive() {
    // No request is sent: the stub answers a freshly noted ID, and the wait returns 0 once the
    // listener matches it. As datagrams queued on one socket keep their order, a reply that
    // arrives also shows that the listener got past those sent before it.
    JxdRequestHolder* holder = JxdRequestManager::allocateAndNoteRequest(0);
    JxCommHeader reply = daemonHeader(SERVICE_CPU_LOAD_MONITOR, QSMSG_CPU_AND_WATCH_A, holder->requestID);
    sendBytes(stub, &reply, sizeof reply);
    EXPECT_EQ(channel->blockAwaitingReplyWithTimeout(context, holder, false), 0);
    EXPECT_NE(holder->reply, nullptr);
    JxdRequestManager::releaseAndDelete(holder);
  }
};

TEST_F(DaemonLinkMendsTest, ForgedReplyFromAnotherSocketIsDroppedAndItsDescriptorClosed) {
  int forger = otherSocket();
  // Capturing holds a descriptor open itself, so both descriptor counts are taken while it is
  // active.
  testing::internal::CaptureStderr();
  int before = openDescriptorCount();
  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);
  JxdRequestHolder* holder = JxdRequestManager::allocateAndNoteRequest(0);
  // The forgery names a request that is really waiting and has a well-formed header, so nothing
  // but the sending socket gives it away.
  JxCommHeader forged = daemonHeader(SERVICE_BLOCK_CACHE, QSMSG_SBC_GET_CACHE_FD_A, holder->requestID);
  forged.putU8(JX_ARGUMENT_WORD0, 1);
  sendBytes(forger, &forged, sizeof forged, pipeEnds[0]);
  close(pipeEnds[0]);
  close(pipeEnds[1]);
  EXPECT_EQ(channel->blockAwaitingReplyWithTimeout(context, holder, false), ETIMEDOUT);
  int after = openDescriptorCount();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(holder->reply, nullptr);
  // The test closes both of its pipe ends, so the counts match only if the copy that arrived with
  // the forgery was closed too.
  EXPECT_EQ(after, before);
  EXPECT_NE(
      err.find("Ignored a message not from the daemon: service 2, type 18, sender pid " + std::to_string(getpid())),
      std::string::npos)
      << err;
  JxdRequestManager::releaseAndDelete(holder);
  close(forger);
}

TEST_F(DaemonLinkMendsTest, AnotherUserHoldingTheDaemonsNameIsNotTheDaemon) {
  JxdRequestHolder* holder = JxdRequestManager::allocateAndNoteRequest(0);
  JxdRequestID id = holder->requestID;
  ASSERT_EQ(chmod(directory.c_str(), 0755), 0);  // the other user reaches the socket
  // Frees the daemon's abstract name so that the child can bind it.
  close(stub);
  stub = -1;
  pid_t child = fork();
  // The child sends from the daemon's own address under the right request ID, but as uid 65534, so
  // the address alone would pass it. It binds before it changes user; exit status 2, 3 or 4 tells
  // which step failed.
  if (child == 0) {
    int fake = socket(AF_UNIX, SOCK_DGRAM, 0);
    if (bind(fake, reinterpret_cast<const sockaddr*>(&daemonAddress), sizeof daemonAddress) != 0) _exit(2);
    if (setresuid(65534, 65534, 65534) != 0) _exit(3);
    JxCommHeader forged;
    forged.initialise(SERVICE_CPU_LOAD_MONITOR, QSMSG_CPU_AND_WATCH_A, getpid(), DAEMON_STAMP, id);
    sockaddr_un address = clientAddress(channel->myPid);
    _exit(sendDatagram(fake, address, &forged, sizeof forged) == sizeof forged ? 0 : 4);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(channel->blockAwaitingReplyWithTimeout(context, holder, false), ETIMEDOUT);
  EXPECT_EQ(holder->reply, nullptr);
  JxdRequestManager::releaseAndDelete(holder);
}

// Raised from the link callbacks while the test's thread reads it, hence atomic.
std::atomic<int> notices{0};

TEST_F(DaemonLinkMendsTest, ForgedNoticesChangeNothing) {
  int forger = otherSocket();
  notices = 0;
  daemonClientLinks.notifyOfHighLoadAlert = [] { ++notices; };
  daemonClientLinks.notifyOfDisableAffinityModeRequest = [] { ++notices; };
  // The request is noted against 4711, the pid that the forged departure names, so believing that
  // notice would settle the request and set replied.
  JxdRequestHolder* holder = JxdRequestManager::allocateAndNoteRequest(4711);
  JxCommHeader departed = daemonHeader(SERVICE_PROCESS_MONITOR, QSMSG_WATCH_PROCESS_A, 0);
  departed.putU32(JX_ARGUMENT_WORD0, 4711);
  JxCommHeader alert = daemonHeader(SERVICE_CPU_LOAD_MONITOR, QSMSG_ALERT_HIGH_CPU_LOAD, 0);
  JxCommHeader affinity = daemonHeader(SERVICE_CPU_LOAD_MONITOR, QSMSG_DISABLE_AFFINITY_MODE_R, 0);
  testing::internal::CaptureStderr();
  for (const JxCommHeader& notice : {departed, alert, affinity}) sendBytes(forger, &notice, sizeof notice);
  EXPECT_TRUE(drained());
  // The full timeout also gives the listener time to act on the last notice before the counter is
  // read.
  EXPECT_EQ(channel->blockAwaitingReplyWithTimeout(context, holder, false), ETIMEDOUT);
  testing::internal::GetCapturedStderr();
  EXPECT_FALSE(holder->replied);
  EXPECT_EQ(notices, 0);
  JxdRequestManager::releaseAndDelete(holder);
  close(forger);
}

TEST_F(DaemonLinkMendsTest, PeerRequestsForAnotherProcessOrAnEmptySlotAreDropped) {
  // Word 0 holds the destination pid and word 1 the handler slot. Each header is copied from the
  // one before with one thing changed: first a wrong pid, then the right pid with slot 4, then
  // slot 7, neither of which has a handler.
  JxCommHeader wrongProcess;
  wrongProcess.initialise(SERVICE_PEER_DATA, QSMSG_DATA_REQ, 4242, ChannelStamp{1, 2}, 5);
  wrongProcess.putU32(JX_ARGUMENT_WORD0, static_cast<std::uint32_t>(channel->myPid) + 1);
  JxCommHeader emptySlot = wrongProcess;
  emptySlot.putU32(JX_ARGUMENT_WORD0, static_cast<std::uint32_t>(channel->myPid));
  emptySlot.putU32(JX_ARGUMENT_WORD1, 4);
  JxCommHeader handlerSeven = emptySlot;
  handlerSeven.putU32(JX_ARGUMENT_WORD1, 7);
  testing::internal::CaptureStderr();
  sendBytes(stub, &wrongProcess, sizeof wrongProcess);
  sendBytes(stub, &emptySlot, sizeof emptySlot);
  sendBytes(stub, &handlerSeven, sizeof handlerSeven);
  EXPECT_TRUE(drained());
  expectRepliesStillArrive();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("We should never get packets arriving in the wrong process."), std::string::npos) << err;
  EXPECT_NE(err.find("handlerID (4) in packet doesn't have a handler registered"), std::string::npos) << err;
  EXPECT_NE(err.find("handlerID (7) in packet doesn't have a handler registered"), std::string::npos) << err;
}

// A piece of a peer request for this process: total bytes in all, this piece's payload
// (filled with fill) at offset.
std::vector<unsigned char> pieceFor(pid_t destination, ChannelStamp stamp, JxdRequestID id, std::uint32_t total,
                                    std::uint32_t offset, std::size_t length, unsigned char fill) {
  // Offsets count from the start of the whole message, header included, so the first payload byte
  // is at 88. With total 400, offset 88 and length 100 the datagram is 188 bytes and announces
  // 400. The piece index is 1 whatever the offset, so two halves built here can be told apart only
  // by their offsets.
  JxCommHeader header;
  header.initialise(SERVICE_PEER_DATA, QSMSG_DATA_REQ, 4242, stamp, id);
  header.putU32(JX_ARGUMENT_WORD0, static_cast<std::uint32_t>(destination));
  header.pieceCount = 2;
  header.pieceIndex = 1;
  header.totalLength = total;
  header.pieceOffset = offset;
  std::vector<unsigned char> bytes(88 + length, fill);
  std::memcpy(bytes.data(), &header, 88);
  return bytes;
}

TEST_F(DaemonLinkMendsTest, PiecesThatDoNotFitTheirMessageAreDropped) {
  // Each row sends one 100-byte piece that breaks one rule: a total under the 88-byte header, a
  // total beyond the limit, an offset inside the header, or an end past the total (390 + 100 = 490
  // against 400). The last row's piece is well formed, but its allocation fails.
  struct Row {
    const char* name;
    std::uint32_t totalLength;
    std::uint32_t pieceOffset;
    bool failAllocation;
    const char* record;
  } rows[] = {
      {"total below a header", 40, 88, false, "announcing 40 bytes, more than any message"},
      {"a total of 2^31 bytes", 1u << 31, 88, false, "announcing 2147483648 bytes, more than any message"},
      {"offset inside the header", 400, 10, false, "offset 10): outside its message"},
      {"offset past the end", 400, 390, false, "offset 390): outside its message"},
      {"no room for the whole", 400, 88, true, "No room for the 400 bytes"},
  };
  auto hostAllocation = ReceivedMessage::allocateBuffer;
  JxdRequestID id = 1000;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    testing::internal::CaptureStderr();
    // A new ID for each row keeps anything left from one row from joining the next.
    std::vector<unsigned char> bytes =
        pieceFor(channel->myPid, ChannelStamp{1, 2}, ++id, row.totalLength, row.pieceOffset, 100, 0xee);
    if (row.failAllocation) {
      // Until the piece has been received: the datagram's own buffer comes first.
      channel->listener->suspend();
      sendBytes(stub, bytes.data(), bytes.size());
      // Static, so that the lambda can use it without a capture.
      static std::atomic<int> allocations;
      allocations = 0;
      ReceivedMessage::allocateBuffer = [](std::size_t bytes) -> void* {
        if (++allocations == 2) return nullptr;
        // Rounds up to whole 8-byte words and adds one: 188 bytes give 24 + 1 words, or 200 bytes.
        return new (std::nothrow) std::uint64_t[(bytes + 7) / 8 + 1];
      };
      channel->listener->resume();
      EXPECT_TRUE(drained());
      // The hook may be put back only after the second allocation was asked for, or the refusal
      // could be missed; the reply check that follows needs working allocations.
      EXPECT_TRUE(eventually([] { return allocations >= 2; }));
      ReceivedMessage::allocateBuffer = hostAllocation;
    } else {
      sendBytes(stub, bytes.data(), bytes.size());
      EXPECT_TRUE(drained());
    }
    expectRepliesStillArrive();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(channel->listener->partialMessageCount(), 0u);
    EXPECT_NE(err.find(row.record), std::string::npos) << err;
  }
  EXPECT_EQ(channel->listener->state, Listener::RUNNING);
}

// Keeps what its handler got.
struct PieceRecorder : PassthroughPacketHandler {
  // Copies the bytes before raising the count, so a test that sees the new count can read seen.
  void handlePacket(ThreadContext*, ReceivedMessage* message) override {
    seen.assign(message->buffer, message->buffer + message->size);
    ++calls;
  }
  static inline std::vector<unsigned char> seen;
  static inline std::atomic<int> calls{0};
};

// Pieces of two 150-byte halves: a message is handled once, whole and with its own bytes,
// whatever else comes between its pieces.
TEST_F(DaemonLinkMendsTest, PiecesRepeatedOrOfAnotherSenderLeaveAMessageWhole) {
  channel->listener->registerPacketHandler(new PieceRecorder(), 0, "recorder");
  const ChannelStamp own{1, 2};
  const ChannelStamp other{9, 9};
  struct Sent {
    ChannelStamp stamp;
    int half;
    unsigned char fill;
  };
  // In the first row the repeated half covers bytes already held and is dropped, then the second
  // half completes the message. In the second row the other stamp opens a partial message of its
  // own, which never gets its second half and so is the one left over.
  struct Row {
    const char* name;
    std::vector<Sent> sent;
    std::size_t partialsLeft;
    const char* record;
  } rows[] = {
      {"the same piece twice", {{own, 0, 0x11}, {own, 0, 0x33}, {own, 1, 0x22}}, 0, "its bytes came before"},
      {"a piece of another sender with the same request ID",
       {{own, 0, 0x11}, {other, 0, 0x33}, {own, 1, 0x22}},
       1,
       nullptr},
  };
  JxdRequestID id = 2000;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    PieceRecorder::calls = 0;
    testing::internal::CaptureStderr();
    ++id;
    for (const Sent& sent : row.sent) {
      // The halves start at 88 and 238, and the whole is 388 bytes.
      std::vector<unsigned char> bytes =
          pieceFor(channel->myPid, sent.stamp, id, 88 + 300, 88 + 150 * sent.half, 150, sent.fill);
      sendBytes(stub, bytes.data(), bytes.size());
    }
    ASSERT_TRUE(eventually([] { return PieceRecorder::calls == 1; }));
    expectRepliesStillArrive();
    std::string err = testing::internal::GetCapturedStderr();
    // Checked again after a later reply has come through, to catch a second delivery of the same
    // message.
    EXPECT_EQ(PieceRecorder::calls, 1);
    ASSERT_EQ(PieceRecorder::seen.size(), 388u);
    // Bytes 88 to 237 must come from the first piece and 238 to 387 from the last; a 0x33 would
    // mean that the repeat or the other sender had overwritten them.
    EXPECT_EQ(PieceRecorder::seen[88], 0x11);
    EXPECT_EQ(PieceRecorder::seen[88 + 149], 0x11);
    EXPECT_EQ(PieceRecorder::seen[88 + 150], 0x22);
    EXPECT_EQ(PieceRecorder::seen[387], 0x22);
    EXPECT_EQ(channel->listener->partialMessageCount(), row.partialsLeft);
    if (row.record != nullptr) EXPECT_NE(err.find(row.record), std::string::npos) << err;
  }
}

// Stands in for the monotonic clock, so the idle time passes without waiting; atomic because the
// listener reads it while the test sets it.
std::atomic<std::int64_t> clockMs{0};

// A message left incomplete is dropped once no piece came for the idle time, and at once
// when the daemon reports that its sender has ended (the listener asked it to).
TEST_F(DaemonLinkMendsTest, AMessageLeftIncompleteIsDropped) {
  clockMs = 1000;
  daemonClientLinks.monotonicMs = [] { return clockMs.load(); };
  testing::internal::CaptureStderr();
  std::vector<unsigned char> half = pieceFor(channel->myPid, ChannelStamp{1, 2}, 3001, 88 + 300, 88, 150, 0x11);
  sendBytes(stub, half.data(), half.size());
  ASSERT_TRUE(eventually([this] { return channel->listener->partialMessageCount() == 1; }));
  // The piece came at 1000 and the limit is 30000 ms, so at 30999 the message is kept and at 31000
  // it is dropped. The reply sent after each change wakes the listener to look at the new time.
  clockMs = 1000 + Listener::PARTIAL_IDLE_MS - 1;
  expectRepliesStillArrive();
  EXPECT_EQ(channel->listener->partialMessageCount(), 1u);
  clockMs = 1000 + Listener::PARTIAL_IDLE_MS;
  expectRepliesStillArrive();  // the listener looks again
  EXPECT_TRUE(eventually([this] { return channel->listener->partialMessageCount() == 0; }));

  // Another process's piece: the listener watches the sender.
  const sockaddr_un address = clientAddress(channel->myPid);
  // The piece has to come from a process other than this one for the listener to ask for a watch.
  pid_t sender = forkFromNewThread([&] {
    int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
    std::vector<unsigned char> bytes = pieceFor(channel->myPid, ChannelStamp{5, 6}, 3002, 88 + 300, 88, 150, 0x11);
    return sendDatagram(fd, address, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) ? 0 : 1;
  });
  int status = 0;
  ASSERT_EQ(waitpid(sender, &status, 0), sender);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  Datagram watch = stubReceive();
  ASSERT_TRUE(watch.received);
  EXPECT_EQ(watch.header.service, static_cast<std::uint32_t>(SERVICE_PROCESS_MONITOR));
  EXPECT_EQ(watch.header.type, QSMSG_WATCH_PROCESS_R);
  // The piece's header claims pid 4242, yet the watch names the child that really sent it.
  EXPECT_EQ(watch.header.getI32(JX_ARGUMENT_WORD0), sender);
  // The child has already ended and been reaped, but the partial message stays until the daemon's
  // notice arrives.
  EXPECT_EQ(channel->listener->partialMessageCount(), 1u);
  // The same kind of notice that is ignored from a forger is acted on here, because it comes from
  // the stub's socket.
  JxCommHeader departed = daemonHeader(SERVICE_PROCESS_MONITOR, QSMSG_WATCH_PROCESS_A, 0);
  departed.putU32(JX_ARGUMENT_WORD0, static_cast<std::uint32_t>(sender));
  sendBytes(stub, &departed, sizeof departed);
  EXPECT_TRUE(eventually([this] { return channel->listener->partialMessageCount() == 0; }));
  expectRepliesStillArrive();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("(request 3001): no piece for 30000 ms"), std::string::npos) << err;
  EXPECT_NE(err.find("Dropped an incomplete message from pid " + std::to_string(sender) +
                     " (request 3002): the sender has ended"),
            std::string::npos)
      << err;
}

}  // namespace
}  // namespace clienttest
